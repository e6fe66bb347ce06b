/*
 * Hands the shared logger's messages to spdlog's default logger, fields appended as " name=value",
 * once install_spdlog_sink() is called.
 */
#include <spdlog/spdlog.h>

#include "tressavo/common/log.hpp"
#include "tressavo/common/log_spdlog.hpp"

namespace tressavo::common {
namespace {

void spdlog_sink(LogLevel level, std::string_view message, std::span<const LogField> fields) {
  std::string line(message);
  for (const auto& f : fields) line.append(" ").append(f.name).append("=").append(f.value);
  // The line goes in as an argument, so braces in it are printed, not parsed as a format.
  switch (level) {
    case LogLevel::debug: spdlog::debug("{}", line); break;
    case LogLevel::info: spdlog::info("{}", line); break;
    case LogLevel::warn: spdlog::warn("{}", line); break;
    case LogLevel::error: spdlog::error("{}", line); break;
  }
}

}  // namespace

void install_spdlog_sink() { set_log_sink(&spdlog_sink); }

}  // namespace tressavo::common

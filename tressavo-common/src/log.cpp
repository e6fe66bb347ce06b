/*
 * Passes each log call to one process-wide sink, kept in an atomic pointer so it can be replaced
 * while other threads log; the initial one writes warnings and errors to stderr.
 */
#include "tressavo/common/log.hpp"

#include <atomic>
#include <cstdio>
#include <vector>

namespace tressavo::common {
namespace {

void stderr_sink(LogLevel level, std::string_view message, std::span<const LogField> fields) {
  if (level < LogLevel::warn) return;
  std::string line(level == LogLevel::warn ? "WARN " : "ERROR ");
  line.append(message);
  for (const auto& f : fields) {
    line.append(" ").append(f.name).append("=").append(f.value);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::atomic<LogSink> current_sink{&stderr_sink};

}  // namespace

// Null restores the stderr sink, so log() can call the pointer unchecked.
void set_log_sink(LogSink sink) { current_sink.store(sink ? sink : &stderr_sink); }

void log(LogLevel level, std::string_view message, std::initializer_list<LogField> fields) {
  current_sink.load()(level, message, std::span<const LogField>(fields.begin(), fields.size()));
}

}  // namespace tressavo::common

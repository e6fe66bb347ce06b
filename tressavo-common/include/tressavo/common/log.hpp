#pragma once
// One global structured logger: a message plus named fields. The sink is swappable so that
// the program routes records to spdlog, tests capture them and fuzz builds stay silent.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tressavo::common {

enum class LogLevel { debug, info, warn, error };

struct LogField {
  std::string_view name;
  std::string value;
};

using LogSink = void (*)(LogLevel, std::string_view message, std::span<const LogField> fields);

// Installs the sink for every later record; nullptr restores the default (stderr, warn and up).
void set_log_sink(LogSink sink);

void log(LogLevel level, std::string_view message, std::initializer_list<LogField> fields = {});

inline void log_debug(std::string_view m, std::initializer_list<LogField> f = {}) { log(LogLevel::debug, m, f); }
inline void log_info(std::string_view m, std::initializer_list<LogField> f = {}) { log(LogLevel::info, m, f); }
inline void log_warn(std::string_view m, std::initializer_list<LogField> f = {}) { log(LogLevel::warn, m, f); }
inline void log_error(std::string_view m, std::initializer_list<LogField> f = {}) { log(LogLevel::error, m, f); }

}  // namespace tressavo::common

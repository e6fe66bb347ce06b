/*
 * Routes the log records of one test into a vector of text lines, held in a function-local static
 * because the sink is a static function with no object to write to.
 */
#pragma once
// Collects log records of one test: "message: field=value ..." lines.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/log.hpp"

namespace velmora::account::test {

inline std::vector<std::string>& captured_log() {
  static std::vector<std::string> lines;
  return lines;
}

class LogCapture {
 public:
  LogCapture() {
    // Earlier captures leave their lines behind, so they are cleared before the sink starts adding
    // new ones.
    captured_log().clear();
    tressavo::common::set_log_sink(&sink);
  }
  ~LogCapture() { tressavo::common::set_log_sink(nullptr); }
  const std::vector<std::string>& lines() const { return captured_log(); }

 private:
  static void sink(tressavo::common::LogLevel, std::string_view message,
                   std::span<const tressavo::common::LogField> fields) {
    std::string line(message);
    for (const auto& f : fields) line.append(" ").append(f.name).append("=").append(f.value);
    captured_log().push_back(std::move(line));
  }
};

}  // namespace velmora::account::test

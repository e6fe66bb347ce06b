/*
 * Routes log calls to a sink that flattens message and fields into one line, then checks the order
 * of the fields and that a null sink ends the capture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tressavo/common/log.hpp"

namespace tressavo::common {
namespace {

// Global because the sink is a plain function with no state of its own.
std::vector<std::string> captured;

void capture(LogLevel, std::string_view message, std::span<const LogField> fields) {
  std::string line(message);
  for (const auto& f : fields) line.append(" ").append(f.name).append("=").append(f.value);
  captured.push_back(line);
}

TEST(Log, SinkReceivesMessageAndFieldsInOrder) {
  captured.clear();
  set_log_sink(&capture);
  log_info("page load", {{"ms", "12"}, {"event", "first"}});
  set_log_sink(nullptr);
  log_debug("not captured after reset");
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0], "page load ms=12 event=first");
}

}  // namespace
}  // namespace tressavo::common

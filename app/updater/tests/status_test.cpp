/*
 * Pins the exact text of the status events and the answers built from the default settings.
 * Statuses are compared as whole JSON strings, so a change in key order, escaping or null handling
 * fails here. The settings test expands the target placeholder in the default addresses.
 */
#include <gtest/gtest.h>

#include "tressavo/app/updater/update_status.hpp"
#include "tressavo/app/updater/updater.hpp"

namespace tressavo::app::updater {
namespace {

TEST(UpdateStatusJson, KeepsKeyOrderAndWritesAbsentValuesAsNull) {
  struct Case {
    UpdateStatus status;
    const char* json;
  };
  // An absent value is written as null but an empty one as "". The byte 0xff is replaced by
  // U+FFFD, the bytes ef bf bd; its literal ends before "b" because a hex escape would otherwise
  // take that letter as another digit.
  const Case cases[] = {
      {initial_update_status(),
       R"({"state":"idle","currentVersion":"0.1.11","version":null,"notes":null})"},
      {{"checking", "0.1.11", std::nullopt, std::nullopt},
       R"({"state":"checking","currentVersion":"0.1.11","version":null,"notes":null})"},
      {{"available", "0.1.11", "0.2.0", "Faster \"search\"\nand more"},
       R"({"state":"available","currentVersion":"0.1.11","version":"0.2.0","notes":"Faster \"search\"\nand more"})"},
      {{"installing", "0.1.11", "0.2.0", ""},
       R"({"state":"installing","currentVersion":"0.1.11","version":"0.2.0","notes":""})"},
      // Notes come from the feed: bytes that are not UTF-8 must not break the event.
      {{"available", "0.1.11", "0.2.0",
        std::string("a\xff"
                    "b")},
       "{\"state\":\"available\",\"currentVersion\":\"0.1.11\",\"version\":\"0.2.0\",\"notes\":"
       "\"a\xef\xbf\xbd"
       "b\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_update_status(c.status), c.json);
}

TEST(UpdateStatusJson, StatusCommandWithoutUpdaterAnswersTheInitialStatus) {
  EXPECT_EQ(shell_update_status(nullptr),
            R"({"state":"idle","currentVersion":"0.1.11","version":null,"notes":null})");
}

TEST(UpdaterSettingsTest, TargetIsLinuxInEveryPlace) {
  EXPECT_EQ(expand_target("https://h/tressavo/updates/{{target}}/latest.json"),
            "https://h/tressavo/updates/linux/latest.json");
  // Every occurrence is replaced, not just the first.
  EXPECT_EQ(expand_target("{{target}}/{{target}}"), "linux/linux");
  EXPECT_EQ(expand_target("no placeholder"), "no placeholder");
  const auto s = default_updater_settings();
  EXPECT_EQ(expand_target(s.endpoint),
            "https://updates.velmora.net/tressavo/updates/linux/latest.json");
  EXPECT_EQ(expand_target(s.release_folder),
            "https://updates.velmora.net/tressavo/updates/linux/releases/");
  // 21,600 seconds are six hours.
  EXPECT_EQ(s.check_interval, std::chrono::seconds(21'600));
}

}  // namespace
}  // namespace tressavo::app::updater

/*
 * Pins the small pure conversions of the shell: a text to a bench mode, a core notification to a
 * `Note`, user names to a device label, a mention count to a tooltip, and a language row to the
 * tray menu. Nearly all tests run a table of inputs and compare whole results, so a changed text,
 * field or order fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "tressavo/app/platform/shell_state.hpp"
#include "tressavo/app/shell/core_event.hpp"
#include "tressavo/app/shell/setup.hpp"
#include "tressavo/app/shell/shell_handlers.hpp"
#include "tressavo/app/shell/shell_texts.hpp"

namespace tressavo::app::shell {
namespace {

using platform::BenchMode;

TEST(BenchModeFrom, ExactTextsOnly) {
  struct Case {
    const char* text;
    BenchMode mode;
  };
  // Matching is exact: a capital, a leading space or a trailing newline turns the mode off, just
  // as null and the empty text do.
  const Case cases[] = {
      {"cold", BenchMode::cold},  {"warm", BenchMode::warm}, {"memory", BenchMode::memory},
      {"Cold", BenchMode::off},   {"WARM", BenchMode::off},  {" cold", BenchMode::off},
      {"cold\n", BenchMode::off}, {"", BenchMode::off},      {"off", BenchMode::off},
      {nullptr, BenchMode::off},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::bench_mode_from(c.text), c.mode) << (c.text ? c.text : "(unset)");
}

TEST(NoteFrom, CarriesTheNotificationButNotTheMentionFlag) {
  core::front::Notification n;
  // Parsed from upper-case hex, while the expected note holds lower case: this pins the spelling
  // the ids are written with.
  n.account_id = *common::Uuid::parse("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B");
  n.channel_id = *common::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c");
  n.company_name = "Velmora";
  n.channel_label = "#general";
  n.seq = 42;
  n.author = "Ada";
  n.body = "hello";
  n.mentions_me = true;
  n.sound = true;
  struct Case {
    std::optional<std::uint64_t> root;
    bool reminder;
  };
  for (const Case c : {Case{std::nullopt, false}, Case{7, true}}) {
    n.thread_root_seq = c.root;
    n.reminder = c.reminder;
    // Filled by position, so the values follow the declaration order of the members. Two swapped
    // strings would still compile and show up only as a mismatch here.
    const Note want{"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
                    "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c",
                    42,
                    c.root,
                    "Velmora",
                    "#general",
                    "Ada",
                    "hello",
                    true,
                    c.reminder};
    EXPECT_EQ(note_from(n), want);
  }
}

TEST(DeviceLabel, UserThenUsernameAnEmptyUserStays) {
  struct Case {
    const char* user;
    const char* username;
    const char* label;
  };
  // Null and malformed UTF-8 both pass the choice on to the second name, but an empty first name
  // counts as set: it ends the search and leaves the label without a name, even with "bob" at
  // hand.
  const Case cases[] = {
      {"alice", nullptr, "velmora Tressavo (Linux, alice)"},
      {"alice", "bob", "velmora Tressavo (Linux, alice)"},
      {nullptr, "bob", "velmora Tressavo (Linux, bob)"},
      {"", "bob", "velmora Tressavo (Linux)"},
      {nullptr, nullptr, "velmora Tressavo (Linux)"},
      {"\xff\xfe", "bob", "velmora Tressavo (Linux, bob)"},  // not valid UTF-8: next variable
      {"\xff", "\xfe", "velmora Tressavo (Linux)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_label(c.user, c.username), c.label)
        << (c.user ? c.user : "-") << "/" << (c.username ? c.username : "-");
  }
}

TEST(ShellTexts, TooltipByRowAndCount) {
  struct Case {
    std::uint8_t language;
    std::uint32_t count;
    const char* text;
  };
  // 21 guards against choosing the singular by the last digit: English uses it for 1 alone. The
  // largest 32-bit count must print in full.
  const Case cases[] = {
      {0, 0, "velmora Tressavo"},
      {1, 0, "velmora Tressavo"},
      {0, 1, "velmora Tressavo: 1 vermelding"},
      {0, 3, "velmora Tressavo: 3 vermeldingen"},
      {1, 1, "velmora Tressavo: 1 mention"},
      {1, 21, "velmora Tressavo: 21 mentions"},
      {40, 2, "velmora Tressavo: 2 mentions"},  // out of range reads English
      {1, 4294967295u, "velmora Tressavo: 4294967295 mentions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tooltip_text(shell_text_row(c.language), c.count), c.text)
        << int(c.language) << " " << c.count;
  }
}

TEST(TrayMenu, ItemsInOrderWithSeparatorBeforeQuit) {
  const auto menu = build_tray_menu(1);
  ASSERT_EQ(menu.size(), 5u);
  const char* ids[] = {"open", "preferences", "check-update", "", "quit"};
  const char* texts[] = {"Open velmora Tressavo", "Preferences", "Check for updates", "", "Quit"};
  // Index 3 is the separator, the one entry with neither id nor text.
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].id, ids[i]);
    EXPECT_EQ(menu[i].text, texts[i]);
    EXPECT_EQ(menu[i].separator, i == 3);
  }
  EXPECT_EQ(build_tray_menu(0)[0].text, "velmora Tressavo openen");
}

}  // namespace
}  // namespace tressavo::app::shell

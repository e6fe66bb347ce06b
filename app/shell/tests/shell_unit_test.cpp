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
  const Case cases[] = {
      {"cold", BenchMode::cold},  {"warm", BenchMode::warm}, {"memory", BenchMode::memory},
      {"Cold", BenchMode::off},   {"WARM", BenchMode::off},  {" cold", BenchMode::off},
      {"cold\n", BenchMode::off}, {"", BenchMode::off},      {"off", BenchMode::off},
      {nullptr, BenchMode::off},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::bench_mode_from(c.text), c.mode) << (c.text ? c.text : "(unset)");
}

TEST(WriteCoreEvent, TypeFirstThenTheCoresMembers) {
  struct Case {
    const char* type;
    const char* data;
    const char* json;
  };
  const Case cases[] = {
      {"sidebarChanged", R"({"accountId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"})",
       R"({"type":"sidebarChanged","accountId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"})"},
      {"preferencesChanged", "{}", R"({"type":"preferencesChanged"})"},
      {"preferencesChanged", " { } ", R"({"type":"preferencesChanged"})"},
      {"allChanged", R"({"total":{"unread":false,"mentions":0}})",
       R"({"type":"allChanged","total":{"unread":false,"mentions":0}})"},
      {"typing", R"({"typing":{"accountId":"a","channelId":"c","users":[]}})",
       R"({"type":"typing","typing":{"accountId":"a","channelId":"c","users":[]}})"},
      // Not an object: the event is dropped.
      {"sidebarChanged", R"(["accountId"])", ""},
      {"sidebarChanged", "", ""},
      {"sidebarChanged", "{", ""},
      // A type that would need escaping is not one of the core's kinds.
      {"side\"bar", "{}", ""},
      {"", "{}", ""},
  };
  for (const auto& c : cases) {
    ShellCoreEvent e;
    e.type = c.type;
    e.data = c.data;
    EXPECT_EQ(write_core_event(e), c.json) << c.type << " " << c.data;
  }
}

TEST(DeviceLabel, UserThenUsernameAnEmptyUserStays) {
  struct Case {
    const char* user;
    const char* username;
    const char* label;
  };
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
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].id, ids[i]);
    EXPECT_EQ(menu[i].text, texts[i]);
    EXPECT_EQ(menu[i].separator, i == 3);
  }
  EXPECT_EQ(build_tray_menu(0)[0].text, "velmora Tressavo openen");
}

}  // namespace
}  // namespace tressavo::app::shell

/*
 * Runs the shell commands against a plain state struct and recorded surfaces, so no window, tray
 * or real clock is needed. A test sets the state, calls a command with the recorder's surfaces,
 * then compares the changed state with the recorded calls, exit codes and printed lines. The
 * measuring tests move the recorder's clock by hand, which makes the expected milliseconds exact.
 * The last two tests cover commands without that state: launch at login, on a temporary folder,
 * and refused external links.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/app/platform/shell_commands.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace {

using namespace tressavo::app::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The commands accept this file's own state type, so they are templates over it; the enumerators
// and the field names of TestShell must keep the names those templates use.
enum class TestBench : std::uint8_t { off = 0, cold = 1, warm = 2, memory = 3 };

// The fields of the shell's state these commands use.
struct TestShell {
  Clock::time_point started;
  TestBench bench = TestBench::off;
  std::optional<std::uint64_t> ui_ready_ms;
  std::mutex shown_at_mutex;
  std::optional<Clock::time_point> shown_at;
  std::uint32_t badge = 0;
  std::uint8_t language = 0;
};

// Surfaces that record what they were asked, with a clock the test moves and the measuring
// lines captured in a memory file.
struct SurfaceRecorder {
  // Starts well after the clock's epoch, so the earlier moments the tests subtract from it stay
  // positive.
  Clock::time_point now = Clock::time_point{} + 10s;
  std::vector<std::string> calls;
  std::vector<int> exits;
  int warm_starts = 0;
  char* buffer = nullptr;
  std::size_t size = 0;
  // open_memstream keeps the addresses of buffer and size and updates both on a flush or close.
  // They are declared before out because their own initialisers would otherwise run later and wipe
  // what the stream had stored.
  std::FILE* out = open_memstream(&buffer, &size);
  ShellSurfaces surfaces;

  // The callbacks capture this, so a recorder must stay where it was built. Without a tray,
  // rebuild_tray_menu stays empty, which the command has to check before calling it.
  explicit SurfaceRecorder(bool with_tray = true) {
    surfaces.relabel_check_update = [this](std::string_view t) {
      calls.push_back("menu:" + std::string(t));
    };
    if (with_tray)
      surfaces.rebuild_tray_menu = [this](std::size_t row) {
        calls.push_back("tray:" + std::to_string(row));
      };
    surfaces.update_badge = [this](std::uint32_t n) {
      calls.push_back("badge:" + std::to_string(n));
    };
    surfaces.exit_application = [this](int code) { exits.push_back(code); };
    surfaces.start_warm_reshow = [this] { ++warm_starts; };
    surfaces.now = [this] { return now; };
    surfaces.out = out;
  }
  ~SurfaceRecorder() {
    // Closing comes first, because it may still write to the buffer or move it; the memory then
    // belongs to the caller and is freed.
    std::fclose(out);
    std::free(buffer);
  }
  std::string printed() {
    // Without the flush, buffer and size may not yet cover the last lines written.
    std::fflush(out);
    return std::string(buffer, size);
  }
};

TEST(ShellLocale, ChoosesTheRowAndRelabelsEverySurface) {
  struct Case {
    std::string locale;
    std::uint8_t row;
    std::string menu_text;
  };
  // An unknown language falls back to row 1, English. The last row shows that a leading space, the
  // underscore form and the charset suffix do not hinder the match.
  const Case cases[] = {
      {"de-AT", 7, "Nach Aktualisierungen suchen"},
      {"xx", 1, "Check for updates"},
      {" no_NO.UTF-8", 22, "Sjekk etter oppdateringer"},
  };
  for (const Case& c : cases) {
    TestShell shell;
    shell.badge = 4;
    SurfaceRecorder rec;
    shell_set_locale(shell, c.locale, rec.surfaces);
    EXPECT_EQ(shell.language, c.row) << c.locale;
    // The order of the calls is compared too. The badge text holds 4, the count stored in the
    // state beforehand, so the command sends the stored count again.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"menu:" + c.menu_text,
                                                   "tray:" + std::to_string(c.row), "badge:4"}));
  }
  // Without a tray the language is stored and the badge set again all the same.
  TestShell shell;
  SurfaceRecorder rec(false);
  shell_set_locale(shell, "fr", rec.surfaces);
  EXPECT_EQ(shell.language, 12);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"menu:Vérifier les mises à jour", "badge:0"}));
}

TEST(ShellReady, PrintsTheMeasuringLinesOnceByMode) {
  struct Case {
    TestBench bench;
    std::optional<double> ui_ms;
    std::string printed;
    std::vector<int> exits;
    int warm_starts;
  };
  // The page's time is rounded, 1234.6 to 1235, and a missing one prints -1. Cold mode ends the
  // program with code 0, warm mode starts the reshow instead, and memory mode only prints.
  const Case cases[] = {
      {TestBench::off, 1234.6, "", {}, 0},
      {TestBench::cold, 1234.6, "TRESSAVO_UI_MS=1235\nTRESSAVO_COLD_MS=1500\n", {0}, 0},
      {TestBench::cold, std::nullopt, "TRESSAVO_UI_MS=-1\nTRESSAVO_COLD_MS=1500\n", {0}, 0},
      {TestBench::warm, 12.2, "TRESSAVO_UI_MS=12\nTRESSAVO_COLD_MS=1500\n", {}, 1},
      {TestBench::memory, 0.0, "TRESSAVO_UI_MS=0\nTRESSAVO_COLD_MS=1500\n", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bench));
    SurfaceRecorder rec;
    TestShell shell;
    shell.bench = c.bench;
    // The clock stands 1500.7 ms after the start, which must be stored and printed as 1500, not
    // rounded up to 1501.
    shell.started = rec.now - 1500ms - 700us;  // fractions of a millisecond are dropped
    shell_ready(shell, c.ui_ms, rec.surfaces);
    EXPECT_EQ(shell.ui_ready_ms, 1500u);
    EXPECT_EQ(rec.printed(), c.printed);
    EXPECT_EQ(rec.exits, c.exits);
    EXPECT_EQ(rec.warm_starts, c.warm_starts);
    // A second call changes nothing, prints nothing and ends nothing.
    rec.now += 5s;
    // If this call were counted, it would store 6500 and print 99, so both values would show it.
    shell_ready(shell, 99.0, rec.surfaces);
    EXPECT_EQ(shell.ui_ready_ms, 1500u);
    EXPECT_EQ(rec.printed(), c.printed);
    EXPECT_EQ(rec.exits, c.exits);
    EXPECT_EQ(rec.warm_starts, c.warm_starts);
  }
}

TEST(ShellFrame, PrintsTheWarmLineOnlyAfterAReshow) {
  SurfaceRecorder rec;
  TestShell shell;
  shell.bench = TestBench::warm;
  // No reshow has set shown_at yet, so this frame must not print or exit, even in warm mode.
  shell_frame(shell, rec.surfaces);
  EXPECT_EQ(rec.printed(), "");
  EXPECT_TRUE(rec.exits.empty());

  // 42.9 ms have passed since the window was shown, and the line drops the fraction.
  shell.shown_at = rec.now - 42ms - 900us;
  shell_frame(shell, rec.surfaces);
  EXPECT_EQ(rec.printed(), "TRESSAVO_WARM_MS=42\n");
  EXPECT_EQ(rec.exits, std::vector<int>{0});
  EXPECT_FALSE(shell.shown_at.has_value());
  shell_frame(shell, rec.surfaces);  // taken: at most once
  EXPECT_EQ(rec.printed(), "TRESSAVO_WARM_MS=42\n");
  EXPECT_EQ(rec.exits.size(), 1u);
}

TEST(ShellNumbers, AsTheLogAndTheLinesWriteThem) {
  struct Case {
    std::optional<double> value;
    std::string logged, line;
  };
  // The log form keeps a decimal part, as in 12.0, while the line form is a rounded whole number
  // written out in full digits, even for 1e21.
  const Case cases[] = {
      {std::nullopt, "None", "-1"},
      {1234.6, "Some(1234.6)", "1235"},
      {12.0, "Some(12.0)", "12"},
      {0.4, "Some(0.4)", "0"},
      {1e21, "Some(1e+21)", "1000000000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(optional_number_text(c.value), c.logged);
    EXPECT_EQ(whole_number_text(c.value), c.line);
  }
}

TEST(ShellBadge, GoesThroughTheBadgeSurface) {
  SurfaceRecorder rec;
  TestShell shell;
  shell_set_badge(shell, 7, rec.surfaces);
  // Zero has to reach the surface as well, since that is how a shown count is cleared.
  shell_set_badge(shell, 0, rec.surfaces);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"badge:7", "badge:0"}));
}

TEST(ShellLaunchAtLogin, SwitchesTheEntryAndReportsFailures) {
  tressavo::testing::TempDir tmp;
  DesktopEntry entry{"org.velmora.tressavo", "velmora Tressavo", "/usr/bin/tressavo", {}};
  LaunchAtLogin launch({tmp.path() / "d", tmp.path() / "c"}, entry);
  EXPECT_TRUE(shell_set_launch_at_login(launch, true).has_value());
  EXPECT_TRUE(launch.is_enabled());
  EXPECT_TRUE(shell_set_launch_at_login(launch, false).has_value());
  EXPECT_FALSE(launch.is_enabled());

  std::filesystem::create_directories(tmp.path() / "c2");
  // An empty file takes the place of the autostart folder, so the entry cannot be created below
  // it.
  std::fclose(std::fopen((tmp.path() / "c2" / "autostart").c_str(), "w"));
  LaunchAtLogin blocked({tmp.path() / "d", tmp.path() / "c2"}, entry);
  const auto failed = shell_set_launch_at_login(blocked, true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "INTERNAL");
  EXPECT_FALSE(failed.error().message.empty());
}

TEST(ShellOpenExternal, RefusedLinksAnswerTheValidationError) {
  // Four different reasons, one answer: a scheme that is not allowed, a user name in an https
  // link, a mailto without an address, and text without a scheme.
  for (const char* link : {"file:///etc/passwd", "https://u@example.com/", "mailto:", "x"}) {
    const auto result = shell_open_external(link);
    ASSERT_FALSE(result.has_value()) << link;
    EXPECT_EQ(result.error(),
              (ShellCommandError{"VALIDATION_ERROR", "only http, https and mailto links open"}));
  }
}

}  // namespace

#pragma once
// The bodies of the shell's own commands (language, notifications, launch at login, badge, link
// opening, the start-up marks of the measuring modes). The dispatcher decodes the arguments and
// calls these on the main thread (launch at login, which writes a file, on its pool); they reach
// the shell's surfaces (tray, application menu, badge, exit) only through `ShellSurfaces`, so
// they hold no window and no dispatcher.
//
// The shell state is any type with the fields of the shell's registered state: `started` and
// `shown_at` (steady-clock instants, `shown_at` an optional behind `shown_at_mutex`), `bench`
// (off 0, cold 1, warm 2, memory 3), `ui_ready_ms` (optional milliseconds, set once), `badge`
// and `language`.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tressavo/app/platform/desktop_bus.hpp"
#include "tressavo/app/platform/link_opener.hpp"
#include "tressavo/app/platform/xdg_files.hpp"
#include "tressavo/app/texts/note.hpp"
#include "tressavo/app/texts/shell_texts.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::app::platform {

struct ShellCommandError {
  std::string code;
  std::string message;
  friend bool operator==(const ShellCommandError&, const ShellCommandError&) = default;
};

struct ShellSurfaces {
  using Clock = std::chrono::steady_clock;
  // The application menu's "check-update" item, when there is one.
  std::function<void(std::string_view text)> relabel_check_update;
  // Builds the tray menu for a text row and installs it, when there is a tray icon.
  std::function<void(std::size_t row)> rebuild_tray_menu;
  // Stores the count, sets the tray tooltip and the launcher badge.
  std::function<void(std::uint32_t count)> update_badge;
  // Ends the application with an exit code (the measuring modes' end).
  std::function<void(int code)> exit_application;
  // Hides the main window, waits, sets `shown_at`, shows it and emits "shell://shown".
  std::function<void()> start_warm_reshow;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::FILE* out = stdout;  // the measuring modes' lines
};

// Whole milliseconds from `from` to `to`, fractions dropped.
inline std::uint64_t whole_ms(std::chrono::steady_clock::time_point from,
                              std::chrono::steady_clock::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A number as the log shows an optional one: "Some(1234.6)", "Some(12.0)" or "None".
std::string optional_number_text(std::optional<double> value);
// The UI line's number: the nearest whole number, or -1 for none.
std::string whole_number_text(std::optional<double> value);

void show_notification(DesktopNotifier& notifier, std::uint8_t language, const texts::Note& note);

common::Result<void, ShellCommandError> shell_set_launch_at_login(LaunchAtLogin& launch,
                                                                  bool enabled);

common::Result<void, ShellCommandError> shell_open_external(std::string_view url);

template <class ShellState>
void shell_set_locale(ShellState& shell, std::string_view locale, const ShellSurfaces& surfaces) {
  const std::size_t row = texts::language_for_locale(locale);
  shell.language = static_cast<std::uint8_t>(row);
  if (surfaces.relabel_check_update)
    surfaces.relabel_check_update(texts::shell_text(row, texts::ShellText::check_for_updates));
  if (surfaces.rebuild_tray_menu) surfaces.rebuild_tray_menu(row);
  if (surfaces.update_badge) surfaces.update_badge(shell.badge);
}

template <class ShellState>
void shell_set_badge(ShellState& shell, std::uint32_t count, const ShellSurfaces& surfaces) {
  if (surfaces.update_badge)
    surfaces.update_badge(count);
  else
    shell.badge = count;
}

template <class ShellState>
void shell_notify(ShellState& shell, DesktopNotifier& notifier, const texts::Note& note) {
  show_notification(notifier, shell.language, note);
}

template <class ShellState>
void shell_test_notification(ShellState& shell, DesktopNotifier& notifier, std::string label,
                             std::string body) {
  show_notification(notifier, shell.language, texts::test_note(std::move(label), std::move(body)));
}

template <class ShellState>
void shell_ready(ShellState& shell, std::optional<double> ui_ms, const ShellSurfaces& surfaces) {
  const std::uint64_t elapsed = whole_ms(shell.started, surfaces.now());
  if (shell.ui_ready_ms) return;  // only the first call logs or measures
  shell.ui_ready_ms = elapsed;
  common::log_info("usable list painted", {{"elapsed_ms", std::to_string(elapsed)},
                                           {"ui_ms", optional_number_text(ui_ms)}});
  const int mode = static_cast<int>(shell.bench);
  if (mode == 0) return;
  std::fprintf(surfaces.out, "TRESSAVO_UI_MS=%s\nTRESSAVO_COLD_MS=%llu\n",
               whole_number_text(ui_ms).c_str(), static_cast<unsigned long long>(elapsed));
  std::fflush(surfaces.out);
  if (mode == 1) {
    if (surfaces.exit_application) surfaces.exit_application(0);
  } else if (mode == 2) {
    if (surfaces.start_warm_reshow) surfaces.start_warm_reshow();
  }
}

template <class ShellState>
void shell_frame(ShellState& shell, const ShellSurfaces& surfaces) {
  std::optional<std::chrono::steady_clock::time_point> shown;
  {
    std::lock_guard lock(shell.shown_at_mutex);
    shown = std::exchange(shell.shown_at, std::nullopt);
  }
  if (!shown) return;
  std::fprintf(surfaces.out, "TRESSAVO_WARM_MS=%llu\n",
               static_cast<unsigned long long>(whole_ms(*shown, surfaces.now())));
  std::fflush(surfaces.out);
  if (surfaces.exit_application) surfaces.exit_application(0);
}

}  // namespace tressavo::app::platform

/*
 * Reacts to tray, menu, window and page-load events and takes the start-up timings. The menu
 * handlers go by item id and mostly focus the main window and emit an event to its page. In a
 * bench run mark_ui_ready prints the cold figures; cold mode then exits, while warm mode starts
 * show_after_warm_start, which hides and shows the window and leaves the instant in shown_at.
 * mark_frame takes that instant, prints the difference and exits.
 */
#include "tressavo/app/shell/shell_handlers.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "tressavo/app/platform/main_loop.hpp"
#include "tressavo/app/platform/shell_state.hpp"
#include "tressavo/app/shell/shell_texts.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::app::shell {

using platform::App;
using platform::Shell;

// The ids are what the two menu handlers compare against, so they stay the same for each row; only
// the texts change with it.
std::vector<platform::TrayMenuItem> build_tray_menu(std::uint8_t row) {
  const auto texts = tray_menu_texts(row);
  return {
      {"open", std::string(texts[0])},         {"preferences", std::string(texts[1])},
      {"check-update", std::string(texts[2])}, {"", "", true},
      {"quit", std::string(texts[3])},
  };
}

void emit_to_main(App& app, std::string_view name) { app.emit_to("main", name, "null"); }

void focus_main_window(App& app) {
  if (auto* w = app.window("main")) w->focus();
}

// Registered in start.cpp beside on_app_menu_event. An id that a handler does not know has no
// effect in it, so check-update passes through here and is left to the other one.
void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "preferences") {
    focus_main_window(app);
    emit_to_main(app, "shell://preferences");
  } else if (id == "open") {
    focus_main_window(app);
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_app_menu_event(App& app, std::string_view id) {
  if (id == "check-update") {
    focus_main_window(app);
    emit_to_main(app, "shell://check-update");
  }
}

void on_tray_icon_event(App& app, platform::TrayIconEvent event) {
  if (event == platform::TrayIconEvent::activate) focus_main_window(app);
}

// Closing the main window merely hides it, so the program runs on and the tray can bring the
// window back. Other windows are not touched.
void on_window_event(platform::Window& window, platform::WindowEvent& event) {
  if (event.kind == platform::WindowEventKind::close_requested && window.label() == "main") {
    event.prevent_default = true;
    window.hide();
  }
}

void on_page_load(std::chrono::steady_clock::time_point started, platform::PageLoadEvent event) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Shell::Clock::now() - started).count();
  common::log_debug(
      "page load", {{"ms", std::to_string(ms)},
                    {"event", event == platform::PageLoadEvent::started ? "Started" : "Finished"}});
}

namespace {

void print_line(const char* name, long long value) {
  std::printf("%s=%lld\n", name, value);
  std::fflush(stdout);
}

}  // namespace

bool mark_ui_ready(App& app, std::optional<double> ui_ms) {
  auto& shell = app.state<Shell>();
  const std::uint64_t elapsed = shell.elapsed_ms();
  bool first = false;
  // Only the first mark counts. A page that reports again, after a reload for example, gets false
  // and so a normal answer, and the stored time stays.
  std::call_once(shell.ui_ready_once, [&] {
    shell.ui_ready_ms = elapsed;
    first = true;
  });
  if (!first) return false;
  std::string ui_text = "None";
  if (ui_ms) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Some(%g)", *ui_ms);
    ui_text = buf;
  }
  common::log_info("usable list painted",
                   {{"elapsed_ms", std::to_string(elapsed)}, {"ui_ms", ui_text}});
  if (shell.bench == platform::BenchMode::off) return false;
  // A missing or non-finite time is printed as -1, since llround has no usable result for NaN or
  // infinity; 412.6 is printed as 413.
  const long long ui = ui_ms && std::isfinite(*ui_ms) ? std::llround(*ui_ms) : -1;
  print_line("TRESSAVO_UI_MS", ui);
  print_line("TRESSAVO_COLD_MS", static_cast<long long>(elapsed));
  switch (shell.bench) {
    case platform::BenchMode::cold:
      app.exit(0);
      return true;
    case platform::BenchMode::warm:
      // The function sleeps for 800 ms, so it gets its own thread and the main loop stays free to
      // run the jobs it posts.
      std::thread([&app] { show_after_warm_start(app); }).detach();
      return false;
    default:
      return false;
  }
}

bool mark_frame(App& app) {
  auto& shell = app.state<Shell>();
  std::optional<Shell::Clock::time_point> shown;
  {
    std::lock_guard lock(shell.shown_at_mutex);
    // Taking and clearing in one step under the lock means one showing is measured once; a frame
    // mark with no instant pending returns false.
    shown = std::exchange(shell.shown_at, std::nullopt);
  }
  if (!shown) return false;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Shell::Clock::now() - *shown).count();
  print_line("TRESSAVO_WARM_MS", static_cast<long long>(ms));
  app.exit(0);
  return true;
}

void show_after_warm_start(App& app) {
  platform::post_to_main([&app] {
    if (auto* w = app.window("main")) w->hide();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // Everything after the wait happens on the main loop: when the program has ended meanwhile
  // the job is dropped, and the instant is taken right before the window is shown.
  platform::post_to_main([&app] {
    auto& shell = app.state<Shell>();
    {
      std::lock_guard lock(shell.shown_at_mutex);
      shell.shown_at = Shell::Clock::now();
    }
    focus_main_window(app);
    emit_to_main(app, "shell://shown");
  });
}

}  // namespace tressavo::app::shell

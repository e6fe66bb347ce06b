#pragma once
// The shell's small handlers the framework calls on the main thread (tray menu and icon, the
// application menu, page loads, window events) and the measuring modes' start-up marks.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tressavo/app/platform/app.hpp"
#include "tressavo/app/platform/tray.hpp"

namespace tressavo::app::shell {

// open, preferences, check-update, a separator, quit.
std::vector<platform::TrayMenuItem> build_tray_menu(std::uint8_t row);

void on_tray_menu_event(platform::App& app, std::string_view id);
void on_app_menu_event(platform::App& app, std::string_view id);
// Activate (a primary click of the panel) stands in for the double click on the icon.
void on_tray_icon_event(platform::App& app, platform::TrayIconEvent event);
// Logs "page load" (a debug event: seen only in a measuring mode).
void on_page_load(std::chrono::steady_clock::time_point started, platform::PageLoadEvent event);
void on_window_event(platform::Window& window, platform::WindowEvent& event);

void emit_to_main(platform::App& app, std::string_view name);
void focus_main_window(platform::App& app);

// The first usable screen: the first call stores the time and, in a measuring mode, prints
// TRESSAVO_UI_MS and TRESSAVO_COLD_MS; cold then ends the program, warm starts the re-show.
// True when the program is ending (the caller does not answer).
bool mark_ui_ready(platform::App& app, std::optional<double> ui_ms);
// The first frame after the warm re-show: prints TRESSAVO_WARM_MS and ends the program.
bool mark_frame(platform::App& app);
// The warm mode's thread body: hide, wait 800 ms, note the instant, show and focus,
// "shell://shown".
void show_after_warm_start(platform::App& app);

}  // namespace tressavo::app::shell

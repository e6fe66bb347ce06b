#pragma once
// Process start-up: the measuring mode, the logger, the framework's builder with the shell's
// states, hooks and handlers, the embedded page, and the main loop.

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/app/platform/app.hpp"
#include "tressavo/app/shell/setup.hpp"

namespace tressavo::app::shell {

struct RunOptions {
  std::vector<std::string> args;  // argv without the program name
  std::shared_ptr<platform::CommandDispatch> dispatch;
  std::vector<std::unique_ptr<platform::Facility>> facilities;  // initialised in this order
  std::span<const platform::WebFile> files;                     // the page
  std::string_view policy;                                      // its Content-Security-Policy
  std::span<const std::uint8_t> tray_png;
  CoreStarter start_core;
  std::vector<std::string> nameservers;
  std::optional<std::string> server_url_override;
  std::optional<std::filesystem::path> data_dir_override;
  bool allow_automation = false;  // accept --automation (builds meant for tests)
  bool inspector = false;
  bool page_console = false;  // the page's console messages on stdout (builds meant for tests)
  std::function<void(platform::Builder&)> extend;  // more handlers (second launch, links, ...)
};

// Runs the program; returns its exit code once the main loop ends, or 1 when the application
// cannot be built ("velmora Tressavo could not start").
int run(std::chrono::steady_clock::time_point started, RunOptions options);

}  // namespace tressavo::app::shell

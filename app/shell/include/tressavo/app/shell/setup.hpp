#pragma once
// The set-up hook: runs once when the main loop starts, before any window exists. It builds the
// main window (its web processes start meanwhile), starts the client core (a core that does not
// start leaves the shell running) before any page command can run, handles the launch links and
// builds the tray icon (a window or tray that fails ends the program).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tressavo/app/platform/app.hpp"
#include "tressavo/app/platform/shell_state.hpp"
#include "tressavo/app/shell/event_bridge.hpp"
#include "tressavo/app/updater/updater_settings.hpp"
#include "tressavo/core/front/core.hpp"

namespace tressavo::app::shell {

inline constexpr std::string_view kClientVersion = "0.1.11";
inline constexpr std::string_view kServiceUrl = "https://tressavo.velmora.net";

// The registered holder of the running core: empty until set-up fills it, and empty for the
// process's life when the core did not start.
struct Core {
  std::mutex mutex;
  std::shared_ptr<core::front::Core> manager;
  std::optional<std::string> pending_guest_link;
};

// Starts the core (the front's Core::start unless a test gives its own).
using CoreStarter = std::function<core::front::Result<std::shared_ptr<core::front::Core>>(
    core::front::Config, std::shared_ptr<core::front::EventSink>)>;

struct SetupOptions {
  std::optional<std::string> server_url_override;
  std::optional<std::filesystem::path> data_dir_override;
  std::chrono::steady_clock::time_point started;
  platform::BenchMode bench = platform::BenchMode::off;
  CoreStarter start_core;                            // empty: core::front::Core::start
  std::vector<std::string> nameservers;              // the discovery resolver's (tests: loopback)
  std::span<const std::uint8_t> tray_png;            // the tray image
  std::function<void(platform::App&)> launch_links;  // the deep links the process started with
  std::optional<updater::UpdaterSettings> updater;   // empty: the build's settings
};

// "velmora Tressavo (Linux, alice)"; without a name "velmora Tressavo (Linux)". A variable that is
// present is used even when empty (an empty USER does not fall back to USERNAME).
std::string device_label(const char* user, const char* username);

// The application data folder: $XDG_DATA_HOME/<app id>, made 0700.
common::Result<std::filesystem::path, std::string> app_data_dir(std::string_view app_id);

common::Result<void, std::string> setup_app(platform::App& app, const SetupOptions& options);

}  // namespace tressavo::app::shell

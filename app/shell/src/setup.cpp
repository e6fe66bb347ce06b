#include "tressavo/app/shell/setup.hpp"
#include "tressavo/app/shell/updater_service.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "tressavo/app/shell/shell_handlers.hpp"
#include "tressavo/app/shell/shell_texts.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::app::shell {

using platform::App;
using platform::Shell;

namespace {

bool valid_text(const char* s) { return s && g_utf8_validate(s, -1, nullptr); }

std::string ms_since(std::chrono::steady_clock::time_point started) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count());
}

void start_core(App& app, const SetupOptions& options) {
  core::front::Config config;
  if (options.data_dir_override) {
    config.data_dir = *options.data_dir_override;
    // Development and test builds only: secrets as private files beside the data.
    config.secret_store = core::front::SecretStoreKind::Files;
    config.secrets_dir = config.data_dir / "secrets";
  } else {
    auto dir = app_data_dir(app.context().app_id);
    if (!dir) {
      common::log_error("no app data directory", {{"error", dir.error()}});
      return;
    }
    config.data_dir = *dir;
  }
  config.server_url = options.server_url_override.value_or(std::string(kServiceUrl));
  const char* user = std::getenv("USER");
  config.device_label = device_label(user, valid_text(user) ? nullptr : std::getenv("USERNAME"));
  config.client_version = std::string(kClientVersion);
  config.nameservers = options.nameservers;
  auto sink = std::make_shared<ShellEventSink>(app);
  auto started = options.start_core ? options.start_core(std::move(config), sink)
                                    : core::front::Core::start(std::move(config), sink);
  if (!started) {
    const auto& e = started.error();
    common::log_error("the client core did not start",
                      {{"error", e.detail.empty() ? e.message : e.detail}});
    return;
  }
  auto& core = app.state<Core>();
  std::lock_guard lock(core.mutex);
  if (core.manager) {
    common::log_warn("core started twice");
    return;
  }
  core.manager = std::move(*started);
}

}  // namespace

std::string device_label(const char* user, const char* username) {
  const char* name = valid_text(user) ? user : valid_text(username) ? username : nullptr;
  std::string label(kProductName);
  label.append(" (Linux");
  if (name && *name) label.append(", ").append(name);
  label.push_back(')');
  return label;
}

common::Result<std::filesystem::path, std::string> app_data_dir(std::string_view app_id) {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return std::unexpected(std::string("the user data folder is unknown"));
  std::filesystem::path dir = std::filesystem::path(base) / std::string(app_id);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(dir.string() + ": cannot restrict its access");
  if (::access(dir.c_str(), W_OK) != 0) return std::unexpected(dir.string() + ": not writable");
  return dir;
}

common::Result<void, std::string> setup_app(App& app, const SetupOptions& options) {
  common::log_debug("setup", {{"ms", ms_since(options.started)}});
  TRY_VOID(register_updater(
      app, options.updater ? *options.updater : updater::default_updater_settings()));
  // The window comes first: its web and network processes start while this thread opens the
  // core. No page command can run before the hook returns (they are taken on this thread), so
  // the page's first commands still find the core started or for good not started.
  platform::WindowOptions window;
  window.label = "main";
  window.url = options.bench == platform::BenchMode::off ? "index.html" : "index.html?bench";
  window.title = std::string(kProductName);
  window.width = 1280;
  window.height = 820;
  window.min_width = 900;
  window.min_height = 600;
  auto built = app.create_window(window);
  if (!built) return std::unexpected("the main window cannot be built: " + built.error());
  common::log_debug("window built", {{"ms", ms_since(options.started)}});

  start_core(app, options);
  common::log_debug("core started", {{"ms", ms_since(options.started)}});

  // The launch links may need the core (a sign-in redirect); an invitation's event reaches no
  // page yet, and the link waits in the core holder for the page to take it.
  if (options.launch_links) options.launch_links(app);

  platform::TrayOptions tray;
  tray.id = "tressavo-tray";
  tray.title = std::string(kProductName);
  tray.png = options.tray_png;
  tray.tooltip = tooltip_text(0, 0);
  tray.menu = build_tray_menu(0);
  auto icon = TRY(platform::create_tray_icon(app, std::move(tray), on_tray_icon_event));
  auto& shell = app.state<Shell>();
  std::lock_guard lock(shell.tray_mutex);
  shell.tray = std::move(icon);
  return {};
}

}  // namespace tressavo::app::shell

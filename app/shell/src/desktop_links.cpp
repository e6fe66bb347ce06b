/*
 * Ties links, notifications and the launcher badge of the desktop to the program.
 * install_desktop_links hangs handlers on the builder, and they share one LinkRouting through a
 * shared_ptr. make_routing fills the router's hooks, through which a link reaches the Core state,
 * the main window and the page. Both the set-up hook and the second-instance handler store the App
 * pointer before they call the router, because the hooks dereference it. Notes and badge counts
 * arrive through the DesktopActions state, whose functions do nothing until set-up has made the
 * notifier and the badge.
 */
#include "tressavo/app/shell/desktop_links.hpp"

#include <mutex>
#include <thread>

#include "tressavo/app/links/deep_link_router.hpp"
#include "tressavo/app/platform/desktop_bus.hpp"
#include "tressavo/app/platform/link_opener.hpp"
#include "tressavo/app/platform/shell_commands.hpp"
#include "tressavo/app/platform/xdg_files.hpp"
#include "tressavo/app/shell/event_bridge.hpp"
#include "tressavo/app/shell/setup.hpp"
#include "tressavo/app/shell/shell_handlers.hpp"
#include "tressavo/app/shell/shell_texts.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/front/sign_in.hpp"

namespace tressavo::app::shell {
namespace {

// The router lives as long as the builder's handlers; every handler runs on the main thread and
// hands it the one application first.
struct LinkRouting {
  // Null until a handler stores the application; the router's hooks use it without a check.
  platform::App* app = nullptr;
  std::unique_ptr<links::DeepLinkRouter> router;
  // Made on the main thread at set-up, once the application id is known.
  std::unique_ptr<platform::DesktopNotifier> notifier;
  std::unique_ptr<platform::LauncherBadge> badge;
};

// The two Note types are copied field by field, so a field added to both reaches the notification
// only once it is copied here too.
texts::Note note_of(const Note& n) {
  texts::Note note;
  note.account_id = n.account_id;
  note.channel_id = n.channel_id;
  note.seq = n.seq;
  note.thread_root_seq = n.thread_root_seq;
  note.company = n.company;
  note.channel = n.channel;
  note.author = n.author;
  note.body = n.body;
  note.sound = n.sound;
  note.reminder = n.reminder;
  return note;
}

std::shared_ptr<LinkRouting> make_routing(SignInCompleter complete) {
  auto routing = std::make_shared<LinkRouting>();
  // The hooks capture a raw pointer because the router that holds them is owned by this same
  // LinkRouting; a shared_ptr in them would form a cycle that is never freed.
  LinkRouting* r = routing.get();
  links::DeepLinkHooks hooks;
  hooks.keep_guest_link = [r](std::string link) {
    auto& core = r->app->state<Core>();
    std::lock_guard lock(core.mutex);
    // One link is held at a time. With A pending, a second A returns false and changes nothing,
    // while B replaces A and returns true.
    if (core.pending_guest_link == link) return false;
    core.pending_guest_link = std::move(link);
    return true;
  };
  hooks.focus_main_window = [r] { focus_main_window(*r->app); };
  hooks.emit_guest_invitation = [r] { r->app->emit_all("shell://guest-invitation", "null"); };
  hooks.core_started = [r] {
    auto& core = r->app->state<Core>();
    std::lock_guard lock(core.mutex);
    return core.manager != nullptr;
  };
  hooks.complete_sign_in = [r, complete = std::move(complete)](std::string link) {
    if (!complete) return;
    std::shared_ptr<void> manager;
    {
      // The lock covers just the copy of the pointer. The completer then runs without the mutex
      // held, and the copy keeps the core alive during the call even if the state lets go of it.
      auto& core = r->app->state<Core>();
      std::lock_guard lock(core.mutex);
      manager = core.manager;
    }
    if (manager) complete(std::move(manager), std::move(link));
  };
  routing->router = std::make_unique<links::DeepLinkRouter>(std::move(hooks));
  return routing;
}

// Writes files and flushes them, so it runs beside the main loop, never on it.
void install_url_handler_in_background(std::string app_id) {
  // Detached, so nothing waits for the result: the thread owns its copy of the id and reports a
  // failure through the log alone.
  std::thread([app_id = std::move(app_id)] {
    auto entry = platform::program_desktop_entry(app_id, std::string(kProductName));
    if (!entry) {
      common::log_warn("link schemes not registered", {{"error", entry.error()}});
      return;
    }
    auto installed = platform::install_url_handler(platform::XdgDirs::from_environment(), *entry);
    if (!installed) common::log_warn("link schemes not registered", {{"error", installed.error()}});
  }).detach();
}

}  // namespace

// The completer receives the manager without its type, so the cast back holds only for a pointer
// that came from a core::front::Core; nothing checks this at run time.
SignInCompleter core_sign_in_completer() {
  return [](std::shared_ptr<void> manager, std::string link) {
    // The held manager is the core front (the `Core` state's member).
    auto core = std::static_pointer_cast<core::front::Core>(std::move(manager));
    if (core) core::front::complete_sign_in(*core, std::move(link));
  };
}

void install_desktop_links(platform::Builder& builder, DesktopLinksOptions options) {
  auto routing = make_routing(std::move(options.complete_sign_in));
  builder.on_second_instance(
      [routing](platform::App& app, std::vector<std::string> args, std::string cwd) {
        routing->app = &app;
        // The framework gives the arguments without the program path; the router reads them
        // as a command line, path first.
        args.insert(args.begin(), std::string());
        routing->router->on_second_instance(args, cwd);
      });
  auto actions = std::make_shared<DesktopActions>();
  // This one converts the shell's Note first, while show_note takes the texts form directly. Both
  // read the language at each call, so a change of language shows in the next notification.
  actions->notify = [routing](platform::App& app, const Note& note) {
    if (routing->notifier)
      platform::show_notification(*routing->notifier, app.state<platform::Shell>().language,
                                  note_of(note));
  };
  actions->show_note = [routing](platform::App& app, const texts::Note& note) {
    if (routing->notifier)
      platform::show_notification(*routing->notifier, app.state<platform::Shell>().language, note);
  };
  actions->launcher_badge = [routing](platform::App&, std::uint32_t count) {
    if (routing->badge) routing->badge->set(count);
  };
  // The event bridge looks this state up with try_state, so a program that never installs it still
  // handles core events, only without notifications and badge.
  builder.manage(std::move(actions));

  // Copied out so that the hook captures the flag alone and not the options, whose completer has
  // been moved away above.
  const bool install = options.install_url_handler;
  builder.setup([routing, install](platform::App& app) -> common::Result<void, std::string> {
    routing->app = &app;
    routing->notifier = std::make_unique<platform::DesktopNotifier>();
    routing->badge = std::make_unique<platform::LauncherBadge>(app.context().app_id + ".desktop");
    // Launch arguments are passed on unfiltered, ordinary ones included.
    for (const std::string& arg : app.launch_args()) routing->router->handle_deep_link(arg);
    if (install) install_url_handler_in_background(app.context().app_id);
    return {};
  });
  builder.on_external_link([](platform::App&, std::string_view url) {
    if (auto opened = platform::open_external(url); !opened)
      common::log_debug("link not opened", {{"error", opened.error().message}});
  });
}

}  // namespace tressavo::app::shell

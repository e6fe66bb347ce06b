/*
 * Takes a command request from the page, runs the body for it and gives back JSON text or an error
 * object. ProgramDispatch binds the app to HeldCore and then passes the request to the invoke
 * handler, which works with the bodies, the core holder and two executors. The shell bodies act on
 * state kept in the app, while the core bodies ask HeldCore for the core on every call, because it
 * may not be there yet. Bodies that return a CommandResult answer at once; those given a
 * Completion may answer later, from another thread or a coroutine.
 */
#include "tressavo/app/shell/command_bodies.hpp"

#include <webkit2/webkit2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "tressavo/app/platform/main_loop.hpp"
#include "tressavo/app/platform/shell_commands.hpp"
#include "tressavo/app/platform/shell_state.hpp"
#include "tressavo/app/platform/xdg_files.hpp"
#include "tressavo/app/shell/event_bridge.hpp"
#include "tressavo/app/shell/shell_handlers.hpp"
#include "tressavo/app/shell/shell_texts.hpp"
#include "tressavo/app/shell/updater_service.hpp"
#include "tressavo/app/updater/updater.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::app::shell {
namespace {

using commands::CallContext;
using commands::CommandError;
using commands::CommandResult;

// The return-value form of forward_to: the same conversion for core calls that give their result
// directly.
CommandResult from_text(core::front::Result<std::string> r) {
  if (!r) return std::unexpected(command_error(r.error()));
  return std::move(*r);
}

// A template over the page's level type, which needs members named mentions and none. Every value
// other than those two becomes All, so a level added on the page's side turns into All until it
// gets a line here.
core::front::NotifyLevel to_front_level(const auto level) {
  using L = decltype(level);
  if (level == L::mentions) return core::front::NotifyLevel::Mentions;
  if (level == L::none) return core::front::NotifyLevel::None;
  return core::front::NotifyLevel::All;
}

// The GLib main loop. A job posted after the loop ended is dropped (the program is ending).
class MainLoopExecutor final : public commands::Executor {
 public:
  // A move_only_function cannot be copied, so a lambda holding it could not be either. The shared
  // box makes the posted lambda copyable while the work itself stays single.
  void post(std::move_only_function<void()> work) override {
    auto boxed = std::make_shared<std::move_only_function<void()>>(std::move(work));
    platform::post_to_main([boxed] { (*boxed)(); });
  }
};

// Runs work on its own threads, away from the main loop. Two jobs can run at the same time and
// finish in either order, so posted work must guard what it shares.
class PoolExecutor final : public commands::Executor {
 public:
  void post(std::move_only_function<void()> work) override {
    auto boxed = std::make_shared<std::move_only_function<void()>>(std::move(work));
    boost::asio::post(pool_, [boxed] { (*boxed)(); });
  }

 private:
  // Destroying the pool stops it and joins its threads: a job already running is waited for, one
  // still queued may not run.
  boost::asio::thread_pool pool_{2};
};

// Owns everything the handler refers to; destroyed after the main loop, when the window (and so
// the caller) is gone.
class ProgramDispatch final : public platform::CommandDispatch {
 public:
  // The handler is given the other members to work with. Members are built in the order they are
  // declared, whatever this list says, so handler_ has to stay declared after them.
  ProgramDispatch() : bodies_(core_), handler_(bodies_, core_, main_, pool_, options()) {}

  // Binds the app before the handler runs, because the core bodies find the core through that app.
  // A request without an app leaves an earlier binding as it was.
  bool call(platform::IpcRequest& request) override {
    if (request.app) core_.bind(*request.app);
    return handler_.call(request);
  }

 private:
  static commands::InvokeOptions options() {
    commands::InvokeOptions o;
    o.app_origin = "app://main";
    // Tells the handler where a request comes from. Without an app, a main window or a web view it
    // returns a default-made source, with no uri filled in.
    o.source_of = [](const platform::IpcRequest& request) {
      commands::RequestSource source;
      if (!request.app) return source;
      platform::Window* main = request.app->window("main");
      if (!main || !main->web_view()) return source;
      // WebKit returns null when the view has no address yet, and a string must not be built from
      // null.
      if (const char* uri = webkit_web_view_get_uri(main->web_view())) source.uri = uri;
      // The bridge is injected into the main view's top frame only: a request that reached the
      // handler came from there.
      source.main_frame = true;
      return source;
    };
    return o;
  }

  // The order of these members is a rule: each is built after those above it and destroyed before
  // them. So the handler goes first, then the pool joins its threads, and the bodies and the core
  // holder go after that.
  HeldCore core_;
  ShellBodies bodies_;
  MainLoopExecutor main_;
  PoolExecutor pool_;
  commands::InvokeHandler handler_;
};

// Fills in the badge callback alone; shell_set_locale adds the tray callback to the result. The
// lambda holds app by reference, so the surfaces must not outlive the app.
platform::ShellSurfaces badge_surfaces(platform::App& app) {
  platform::ShellSurfaces s;
  s.update_badge = [&app](std::uint32_t count) {
    update_badge(app, app.state<platform::Shell>(), count);
  };
  return s;
}

}  // namespace

// Wraps a completion as a callback for the core. The completion is moved in, so the caller must
// not use its own afterwards.
std::move_only_function<void(core::front::Result<std::string>)> forward_to(
    commands::Completion done) {
  return [done = std::move(done)](core::front::Result<std::string> answer) mutable {
    if (!answer) return done(std::unexpected(command_error(answer.error())));
    done(std::move(*answer));
  };
}

// make takes a code and a message, so the reason is set in a second step; without that the page
// would get the error with its reason missing.
CommandError command_error(const core::front::Error& error) {
  CommandError e = CommandError::make(error.code, error.message);
  e.reason = error.reason;
  return e;
}

// Converts value by value with a fallback: a theme that is neither light nor dark becomes System,
// and a density that is not compact becomes Comfortable. The accounts keep their order, and a
// repeated account stays repeated.
core::front::Preferences to_front_preferences(const commands::Preferences& in) {
  core::front::Preferences out;
  out.theme = in.theme == commands::Theme::light  ? core::front::Theme::Light
              : in.theme == commands::Theme::dark ? core::front::Theme::Dark
                                                  : core::front::Theme::System;
  out.density = in.density == commands::Density::compact ? core::front::Density::Compact
                                                         : core::front::Density::Comfortable;
  out.start_at_login = in.start_at_login;
  for (const auto& n : in.notifications) {
    core::front::AccountNotifyPrefs p;
    p.account_id = n.account_id;
    p.enabled = n.enabled;
    p.sound = n.sound;
    p.level = to_front_level(n.level);
    // Work hours are optional. Without them the target field stays empty; with them the days and
    // both minutes are copied without a range check.
    if (n.work_hours)
      p.work_hours = core::front::WorkHours{n.work_hours->days, n.work_hours->start_minute,
                                            n.work_hours->end_minute};
    p.muted_until = n.muted_until;
    p.calendar_status = n.calendar_status;
    p.dnd_schedule = n.dnd_schedule;
    out.notifications.push_back(std::move(p));
  }
  return out;
}

// With no core the signal is dropped silently, since there is no completion or return value to
// carry an error.
void HeldCore::signal_typing(const common::Uuid& account, const common::Uuid& channel) {
  if (auto core = manager()) core::front::signal_typing(*core, account, channel);
}

// Looks in two places: the core held here comes first, then the one kept in the bound app's state.
// Null means there is no core at present. The result is a copied shared pointer, so the caller can
// use the core after the locks are released and it stays alive meanwhile.
std::shared_ptr<core::front::Core> HeldCore::manager() const {
  {
    // The inner block ends this lock before the app is consulted, so held_mutex_ and the holder's
    // mutex are not held together and no lock order arises between them.
    std::lock_guard lock(held_mutex_);
    if (held_) return held_;
  }
  platform::App* app = app_.load();
  if (!app) return nullptr;
  Core* holder = app->try_state<Core>();
  if (!holder) return nullptr;
  // The manager pointer is copied under the holder's own mutex, so it cannot be swapped halfway
  // through the copy.
  std::lock_guard lock(holder->mutex);
  return holder->manager;
}

// Copies the page's note into the type the notification code takes. The argument is const, so its
// texts are copied and the caller's note stays whole.
texts::Note to_text_note(const commands::Note& in) {
  texts::Note n;
  n.account_id = in.account_id;
  n.channel_id = in.channel_id;
  n.seq = in.seq;
  n.thread_root_seq = in.thread_root_seq;
  n.company = in.company;
  n.channel = in.channel;
  n.author = in.author;
  n.body = in.body;
  n.sound = in.sound;
  n.reminder = in.reminder;
  return n;
}

// Needs ctx.app set, since the desktop entry is made from its app id. The entry comes first and a
// failure there answers INTERNAL; a failure of the setting itself keeps its own code and message.
void ShellBodies::shell_set_launch_at_login(const CallContext& ctx,
                                            commands::LaunchAtLoginArgs args,
                                            commands::Completion done) {
  auto entry =
      platform::program_desktop_entry(ctx.app->context().app_id, std::string(kProductName));
  if (!entry) return done(std::unexpected(CommandError::make("INTERNAL", entry.error())));
  platform::LaunchAtLogin launch(platform::XdgDirs::from_environment(), std::move(*entry));
  auto set = platform::shell_set_launch_at_login(launch, args.enabled);
  if (!set) return done(std::unexpected(CommandError::make(set.error().code, set.error().message)));
  // The answer is JSON text, so a command with nothing to report answers the four letters null.
  // The other bodies without a value do the same.
  done(std::string("null"));
}

CommandResult ShellBodies::shell_set_locale(const CallContext& ctx,
                                            const commands::LocaleArgs& args) {
  platform::App& app = *ctx.app;
  auto& shell = app.state<platform::Shell>();
  platform::ShellSurfaces s = badge_surfaces(app);
  // Called back with a row number while the locale is being set. The cast keeps the low eight
  // bits, so row 3 stays 3 but 256 would become 0: rows must stay below 256.
  s.rebuild_tray_menu = [&shell](std::size_t row) {
    // Held across both the test and the use of the tray, so the tray cannot be replaced between
    // the two by code that takes the same mutex.
    std::lock_guard lock(shell.tray_mutex);
    if (shell.tray) {
      // A menu that cannot be rebuilt is logged and goes no further: the command still answers
      // null.
      if (auto set = shell.tray->set_menu(build_tray_menu(static_cast<std::uint8_t>(row))); !set)
        common::log_warn("tray menu not rebuilt", {{"error", set.error()}});
    }
  };
  platform::shell_set_locale(shell, args.locale, s);
  return "null";
}

// Both the actions and their show_note may be missing. Then nothing is shown, and the answer is
// still null, so the page cannot tell the two cases apart.
CommandResult ShellBodies::shell_notify(const CallContext& ctx, const commands::NotifyArgs& args) {
  if (auto* actions = ctx.app->try_state<DesktopActions>(); actions && actions->show_note)
    actions->show_note(*ctx.app, to_text_note(args.note));
  return "null";
}

// Builds its note from the label and body the page sends, then shows it by the same route as
// shell_notify.
CommandResult ShellBodies::shell_test_notification(const CallContext& ctx,
                                                   const commands::TestNotificationArgs& args) {
  if (auto* actions = ctx.app->try_state<DesktopActions>(); actions && actions->show_note)
    actions->show_note(*ctx.app, texts::test_note(args.label, args.body));
  return "null";
}

CommandResult ShellBodies::shell_ready(const CallContext& ctx, const commands::ReadyArgs& args) {
  mark_ui_ready(*ctx.app, args.ui_ms);
  return "null";
}

CommandResult ShellBodies::shell_frame(const CallContext& ctx, const commands::NoArgs&) {
  mark_frame(*ctx.app);
  return "null";
}

// Hands the count to the platform together with a callback for updating the badge, so that the
// platform code decides when the badge is redrawn.
CommandResult ShellBodies::shell_set_badge(const CallContext& ctx,
                                           const commands::BadgeArgs& args) {
  platform::shell_set_badge(ctx.app->state<platform::Shell>(), args.count,
                            badge_surfaces(*ctx.app));
  return "null";
}

// The url goes to the platform's opener, and a refusal comes back with the opener's own code and
// message.
CommandResult ShellBodies::shell_open_external(const CallContext&,
                                               const commands::OpenExternalArgs& args) {
  auto opened = platform::shell_open_external(args.url);
  if (!opened)
    return std::unexpected(CommandError::make(opened.error().code, opened.error().message));
  return "null";
}

// A missing updater is no error here: the updater's function gets null and words the status
// itself, where the check and install commands reject.
CommandResult ShellBodies::shell_update_status(const CallContext& ctx, const commands::NoArgs&) {
  auto* service = ctx.app->try_state<UpdaterService>();
  return updater::shell_update_status(service ? service->updates.get() : nullptr);
}

// Rejects with a JSON string, not the error object other commands use. dump adds the quotes and
// escapes, so the text busy would go out as "busy" with its quotes and stay valid JSON.
void ShellBodies::shell_check_update(const CallContext& ctx, commands::NoArgs,
                                     commands::Completion done) {
  auto* service = ctx.app->try_state<UpdaterService>();
  if (!service) {
    done.reject_json(nlohmann::json("the updater is not running").dump());
    return;
  }
  // Starts the check on the updater's executor and returns at once. The handler owns the
  // completion and answers when the coroutine ends, on that executor and not on the caller's
  // stack.
  boost::asio::co_spawn(
      service->executor(), updater::shell_check_update(service->updates),
      [done = std::move(done)](std::exception_ptr failed,
                               common::Result<std::string, std::string> answer) mutable {
        // The exception is tested first, because after a throw the answer holds no real result.
        // Its own text is left out and a fixed one is sent.
        if (failed) return done.reject_json(nlohmann::json("the update check failed").dump());
        if (!answer) return done.reject_json(nlohmann::json(answer.error()).dump());
        done(std::move(*answer));
      });
}

// Works as the update check does, but a successful installation carries no value, so it answers
// null.
void ShellBodies::shell_install_update(const CallContext& ctx, commands::NoArgs,
                                       commands::Completion done) {
  auto* service = ctx.app->try_state<UpdaterService>();
  if (!service) {
    done.reject_json(nlohmann::json("the updater is not running").dump());
    return;
  }
  boost::asio::co_spawn(
      service->executor(), updater::shell_install_update(service->updates),
      [done = std::move(done)](std::exception_ptr failed,
                               common::Result<void, std::string> answer) mutable {
        if (failed) return done.reject_json(nlohmann::json("the installation failed").dump());
        if (!answer) return done.reject_json(nlohmann::json(answer.error()).dump());
        done(std::string("null"));
      });
}

// The accounts text is returned without from_text, so the one error made here is the missing core.
CommandResult ShellBodies::core_accounts(const CallContext&, const commands::NoArgs&) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return core->accounts_json();
}

CommandResult ShellBodies::core_sidebar(const CallContext&, const commands::AccountArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return from_text(core->sidebar_json(args.account_id));
}

// from_text is needed here because the core can refuse the account; its error then reaches the
// page with code, message and reason.
CommandResult ShellBodies::core_set_active(const CallContext&, const commands::AccountArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return from_text(core->set_active(args.account_id));
}

CommandResult ShellBodies::core_preferences(const CallContext&, const commands::NoArgs&) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return core->preferences_json();
}

// Takes a completion but answers before it returns, as the core's setter gives its result
// directly. A refusal passes the core's error on.
void ShellBodies::core_set_preferences(const CallContext&, commands::PreferencesArgs args,
                                       commands::Completion done) {
  auto core = core_.manager();
  if (!core) return done(std::unexpected(command_error(core::front::core_not_started())));
  auto set = core->set_preferences(to_front_preferences(args.preferences));
  if (!set) return done(std::unexpected(command_error(set.error())));
  done(std::string("null"));
}

// The core's setter reports nothing back, so null says that the offset was handed over, not that
// it was checked.
CommandResult ShellBodies::core_set_utc_offset(const CallContext&,
                                               const commands::OffsetArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  core->set_utc_offset_minutes(args.minutes);
  return "null";
}

// Tells the core and answers at once; what the core does about the change is not awaited.
CommandResult ShellBodies::core_network_changed(const CallContext&, const commands::NoArgs&) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  core->network_changed();
  return "null";
}

// Each call makes a separate dispatch with its own core holder and its own pool of two threads.
std::shared_ptr<platform::CommandDispatch> program_dispatch() {
  return std::make_shared<ProgramDispatch>();
}

}  // namespace tressavo::app::shell

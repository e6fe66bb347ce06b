/*
 * Runs the commands for an account's status, do-not-disturb time, server preferences, webhooks and
 * apps. Each public function wraps one manager command in a lambda and passes it to the shared
 * start template, which supplies the manager, spawns the returned task on its executor and
 * translates the outcome for `done`. The lambda is called before start returns, while the task
 * itself runs later on the pool. Nothing is validated here: values go to the manager as they came.
 */
#include "tressavo/core/front/account_settings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <memory>
#include <utility>

#include "front_values.hpp"
#include "tressavo/core/manager/apps.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/status_commands.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::front {
namespace {

namespace asio = boost::asio;
using CoreAnswer = common::Result<std::string, model::CoreError>;

// Starts the command on the manager's executor; `done` gets its one answer. Should the pool be
// stopped before the task ends, `done` is dropped unanswered, which its owner answers itself.
template <class MakeTask>
void start(Core& core, TaskDone done, MakeTask make_task) {
  // Without a usable manager make_task is never called, and `done` runs on the caller's own thread
  // before start returns, so a caller must not hold a lock that `done` takes.
  auto manager = core.stopped() ? nullptr : core.manager();
  if (!manager) {
    done(std::unexpected(core_not_started()));
    return;
  }
  // Held through a shared pointer, so the completion handler can be copied without copying the
  // callback.
  auto answer = std::make_shared<TaskDone>(std::move(done));
  // Read while `manager` still owns its object; the next statement moves it away.
  auto executor = manager->core_runtime().executor;
  // make_task runs here, inside the public function's call, which is why its lambda may capture
  // parameters by reference. It must stay a plain function that returns the task: as a coroutine
  // it would read those captures after the parameters are gone.
  asio::co_spawn(executor, make_task(std::move(manager)),
                 [answer](std::exception_ptr failure, CoreAnswer result) {
                   // An exception is checked before the result, which carries no answer from the
                   // task in that case.
                   if (failure) {
                     (*answer)(std::unexpected(
                         front_error(model::CoreError::store("the command ended unexpectedly"))));
                   } else if (result) {
                     (*answer)(std::move(*result));
                   } else {
                     (*answer)(std::unexpected(front_error(result.error())));
                   }
                 });
}

// Takes the settings by value so that strings and lists can be moved out instead of copied. The
// command entries are filled by position, so their order must match the manager's fields: command,
// description, usage hint.
manager::AppSettings to_manager(AppSettings in) {
  manager::AppSettings out;
  out.name = std::move(in.name);
  out.channels = std::move(in.channels);
  out.request_url = std::move(in.request_url);
  out.commands.reserve(in.commands.size());
  for (auto& c : in.commands)
    out.commands.push_back(
        {std::move(c.command), std::move(c.description), std::move(c.usage_hint)});
  out.events = std::move(in.events);
  out.socket_mode = in.socket_mode;
  return out;
}

}  // namespace

void set_dnd(Core& core, const Uuid& account, std::optional<common::Timestamp> until,
             TaskDone done) {
  start(core, std::move(done), [&](auto m) { return manager::set_dnd_command(m, account, until); });
}

void set_status(Core& core, const Uuid& account, std::optional<std::string> text,
                std::optional<std::string> emoji, std::optional<common::Timestamp> until,
                TaskDone done) {
  // An absent text, emoji or end time is passed on as absent, not replaced by an empty value.
  start(core, std::move(done), [&](auto m) {
    return manager::set_status_command(m, account, std::move(text), std::move(emoji), until);
  });
}

void set_server_prefs(Core& core, ServerPrefs prefs, TaskDone done) {
  // The account comes from inside `prefs` here, not from a parameter of its own. ServerPrefsInput
  // is also filled by position, so a reordering of its fields has to be followed here.
  start(core, std::move(done), [&](auto m) {
    return manager::set_server_prefs_command(
        m, manager::ServerPrefsInput{prefs.account_id, std::move(prefs.keywords), prefs.mail_digest,
                                     std::move(prefs.timezone)});
  });
}

void webhooks(Core& core, const Uuid& account, const Uuid& channel, TaskDone done) {
  start(core, std::move(done),
        [&](auto m) { return manager::list_webhooks_command(m, account, channel); });
}

void create_webhook(Core& core, const Uuid& account, const Uuid& channel, std::string name,
                    TaskDone done) {
  start(core, std::move(done), [&](auto m) {
    return manager::create_webhook_command(m, account, channel, std::move(name));
  });
}

void delete_webhook(Core& core, const Uuid& account, const Uuid& webhook, TaskDone done) {
  start(core, std::move(done),
        [&](auto m) { return manager::delete_webhook_command(m, account, webhook); });
}

void apps(Core& core, const Uuid& account, TaskDone done) {
  start(core, std::move(done), [&](auto m) { return manager::list_apps_command(m, account); });
}

void create_app(Core& core, const Uuid& account, std::string name,
                std::optional<std::string> request_url, TaskDone done) {
  start(core, std::move(done), [&](auto m) {
    return manager::create_app_command(m, account, std::move(name), std::move(request_url));
  });
}

void import_app_manifest(Core& core, const Uuid& account, std::string manifest, TaskDone done) {
  start(core, std::move(done), [&](auto m) {
    return manager::import_app_manifest_command(m, account, std::move(manifest));
  });
}

void update_app(Core& core, const Uuid& account, const Uuid& app, AppSettings settings,
                TaskDone done) {
  // The conversion happens on the caller's thread, before the task is spawned, and is skipped when
  // the core has stopped.
  start(core, std::move(done), [&](auto m) {
    return manager::update_app_command(m, account, app, to_manager(std::move(settings)));
  });
}

void delete_app(Core& core, const Uuid& account, const Uuid& app, TaskDone done) {
  start(core, std::move(done),
        [&](auto m) { return manager::delete_app_command(m, account, app); });
}

}  // namespace tressavo::core::front

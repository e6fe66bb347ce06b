/*
 * Drives the adding of an account step by step and answers with JSON. The begin and device calls
 * build a coroutine that yields the next step, and run_step runs it and writes that step out.
 * Device sign-in, confirming and cancelling refer to a running sign-in by its id; confirming adds
 * the account and answers the new id. The link that returns from the browser enters through
 * complete_sign_in, which gives no answer.
 */
#include "tressavo/core/front/sign_in.hpp"

#include <boost/asio/co_spawn.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "front_values.hpp"
#include "tressavo/core/manager/browser_sign_in.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/sign_in_commands.hpp"
#include "tressavo/core/manager/sign_in_step.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::front {
namespace {

namespace asio = boost::asio;
using manager::SignInStep;

// Runs a step-answering task on the core's executor and hands its JSON to `done` once. A task
// that threw answers INTERNAL (no exception leaves the core).
void run_step(Core& core, asio::awaitable<SignInStep> task, SignInDone done) {
  auto m = core.manager();
  // The callers have checked the manager already, but it is fetched anew here, so a core that has
  // lost it in between still answers.
  if (!m) return done(std::unexpected(core_not_started()));
  auto boxed = std::make_shared<SignInDone>(std::move(done));
  asio::co_spawn(m->core_runtime().executor, std::move(task),
                 [boxed](std::exception_ptr failed, SignInStep step) {
                   // step is no result of the task after a throw, so it must not be written out.
                   if (failed) {
                     return (*boxed)(std::unexpected(
                         front_error(model::CoreError::invalid("the sign-in step failed"))));
                   }
                   (*boxed)(manager::sign_in_step_json(step).dump());
                 });
}

}  // namespace

void begin_sign_in(Core& core, std::string email, std::optional<std::string> confirmed_host,
                   SignInDone done) {
  auto m = core.manager();
  // The manager is needed to build the task itself, so this check cannot be left to run_step.
  if (!m) return done(std::unexpected(core_not_started()));
  run_step(core, manager::begin_sign_in(m, std::move(email), std::move(confirmed_host)),
           std::move(done));
}

void device_sign_in(Core& core, const Uuid& sign_in, SignInDone done) {
  auto m = core.manager();
  if (!m) return done(std::unexpected(core_not_started()));
  run_step(core, manager::device_sign_in(m, sign_in), std::move(done));
}

// Does not use run_step, because add_account yields an account id and not a step.
void confirm_sign_in(Core& core, const Uuid& sign_in, SignInDone done) {
  auto m = core.manager();
  if (!m) return done(std::unexpected(core_not_started()));
  auto boxed = std::make_shared<SignInDone>(std::move(done));
  asio::co_spawn(
      m->core_runtime().executor, m->add_account(sign_in),
      [boxed](std::exception_ptr failed, common::Result<common::Uuid, model::CoreError> added) {
        if (failed) {
          return (*boxed)(
              std::unexpected(front_error(model::CoreError::invalid("the confirmation failed"))));
        }
        if (!added) return (*boxed)(std::unexpected(front_error(added.error())));
        (*boxed)(nlohmann::json(common::to_string(*added)).dump());
      });
}

// The manager's result is dropped, so the answer is null even if it had no such sign-in to cancel.
Result<std::string> cancel_sign_in(Core& core, const Uuid& sign_in) {
  auto m = core.manager();
  if (!m) return std::unexpected(core_not_started());
  (void)m->cancel_sign_in(sign_in);
  return std::string("null");
}

void complete_sign_in(Core& core, std::string link) {
  auto m = core.manager();
  if (!m) return;
  // The empty handler ignores both exception and step, so the caller hears neither failure nor
  // success.
  asio::co_spawn(m->core_runtime().executor, manager::complete_sign_in(m, std::move(link)),
                 [](std::exception_ptr, SignInStep) {});
}

std::optional<std::string> sign_in_page_to_open(const std::string& step_json) {
  // With exceptions turned off, malformed text parses to a discarded value, which the object test
  // below refuses.
  const auto step = nlohmann::json::parse(step_json, nullptr, false);
  if (!step.is_object()) return std::nullopt;
  const auto type = step.value("type", std::string());
  // A browser step keeps its page under url, a deviceCode step under verificationUrl. So
  // {"type":"browser","url":"u"} gives u, and a step of another type gives nothing to open.
  const char* key = type == "browser" ? "url" : type == "deviceCode" ? "verificationUrl" : nullptr;
  if (!key) return std::nullopt;
  const auto it = step.find(key);
  if (it == step.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace tressavo::core::front

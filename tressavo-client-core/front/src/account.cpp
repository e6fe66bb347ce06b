/*
 * Lists an account's devices, revokes one device and signs an account out, by running the
 * manager's coroutines on the core's pool. The public functions each hand spawn_answer a starter
 * of one common signature, which builds the task. Its completion handler then turns a result, an
 * error or an exception into a single call of `done`. With a stopped core or no manager, `done` is
 * called on the caller's thread before the function returns.
 */
#include "tressavo/core/front/account.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <memory>

#include "front_values.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/manager/account_devices.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/sign_out.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::front {
namespace {

namespace asio = boost::asio;
using Text = common::Result<std::string, model::CoreError>;

// Coroutines with their arguments by value: the frame owns them.
asio::awaitable<Text> revoke_answer(std::shared_ptr<manager::Manager> m, Uuid account,
                                    Uuid device) {
  auto revoked = co_await manager::revoke_account_device(std::move(m), account, device);
  CO_TRY_VOID(std::move(revoked));
  // Revoking has no value to report, so success becomes the JSON text null; a failure has already
  // left the coroutine with its error.
  co_return std::string("null");
}

asio::awaitable<Text> sign_out_answer(std::shared_ptr<manager::Manager> m, Uuid account) {
  auto signed_out = co_await manager::sign_out(std::move(m), account);
  CO_TRY(const auto report, std::move(signed_out));
  co_return manager::sign_out_answer_json(report);
}

// Starts the operation on the core's pool; its answer goes to `done`.
void spawn_answer(Core& core, Answer done,
                  asio::awaitable<Text> (*start)(std::shared_ptr<manager::Manager>, Uuid, Uuid),
                  Uuid account, Uuid device) {
  auto manager = core.stopped() ? nullptr : core.manager();
  if (!manager) {
    done(std::unexpected(core_not_started()));
    return;
  }
  // Taken before the spawn, since that call moves the manager pointer into the task and the order
  // in which its arguments are evaluated is not fixed.
  auto executor = manager->core_runtime().executor;
  asio::co_spawn(executor, start(std::move(manager), account, device),
                 [done = std::move(done)](std::exception_ptr failed, Text answer) mutable {
                   // Tested first, because after an exception `answer` holds nothing the task
                   // produced.
                   if (failed) {
                     return done(std::unexpected(
                         Error{"INTERNAL", "the command failed", std::nullopt, "exception"}));
                   }
                   if (!answer) return done(std::unexpected(front_error(answer.error())));
                   done(std::move(*answer));
                 });
}

// The function pointer in spawn_answer needs three parameters, so starters without a device leave
// the last one unnamed and their callers pass an empty id.
asio::awaitable<Text> devices_of(std::shared_ptr<manager::Manager> m, Uuid account, Uuid) {
  return manager::account_devices_json(std::move(m), account);
}
asio::awaitable<Text> revoke_of(std::shared_ptr<manager::Manager> m, Uuid account, Uuid device) {
  return revoke_answer(std::move(m), account, device);
}
asio::awaitable<Text> sign_out_of(std::shared_ptr<manager::Manager> m, Uuid account, Uuid) {
  return sign_out_answer(std::move(m), account);
}

}  // namespace

void account_devices(Core& core, const Uuid& account, Answer done) {
  spawn_answer(core, std::move(done), devices_of, account, Uuid{});
}

void revoke_device(Core& core, const Uuid& account, const Uuid& device, Answer done) {
  spawn_answer(core, std::move(done), revoke_of, account, device);
}

void sign_out(Core& core, const Uuid& account, Answer done) {
  spawn_answer(core, std::move(done), sign_out_of, account, Uuid{});
}

}  // namespace tressavo::core::front

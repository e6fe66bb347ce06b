/*
 * Answers whether an account may be used right now, with extra conditions for managed guests. The
 * account check reads the runtime state, the channel check reads the leases kept in the
 * preferences, and both turn a refusal into a CoreError for the caller to pass on. A separate
 * polling loop waits for a condition the caller supplies and sleeps on the manager's clock, so a
 * replaced clock also drives these waits.
 */
#include "tressavo/core/manager/guest_access.hpp"

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/runtime/oneshot.hpp"

namespace tressavo::core::manager {

using model::CoreError;

// A state whose profile has not loaded is not live, and neither is one whose profile is another
// user or no longer has the guest role.
bool guest_session_live(const engine::RuntimeStateData& state, const common::Uuid& user_id) {
  return state.connection == engine::ConnectionState::Online && state.me &&
         state.me->user.id == user_id && state.me->user.role == model::Role::guest;
}

common::Result<void, CoreError> require_live_account(Manager& manager,
                                                     const common::Uuid& account_id) {
  // Two refusals stay apart: an account that with_live_account does not accept returns its own
  // error through TRY, while a listed guest without a live session becomes SignInRequired.
  auto live = TRY(manager.with_live_account(account_id, [](const Account& a) {
    if (!a.record.managed_guest) return true;
    return a.state->with_read(
        [&](const engine::RuntimeStateData& d) { return guest_session_live(d, a.record.user_id); });
  }));
  if (!live) return std::unexpected(CoreError(CoreError::SignInRequired{}));
  return {};
}

common::Result<void, CoreError> check_guest_channel_access(Manager& manager,
                                                           const common::Uuid& account_id,
                                                           const common::Uuid& channel) {
  const auto now = manager.core_runtime().clock->wall_now();
  const bool allowed = manager.with_prefs([&](const LocalPrefs& prefs) {
    // Without a lease the account is not bound to one and every channel passes. With a lease, a
    // channel missing from it is refused, a grant without an end stays open, and one with an end
    // is open only before it: at exactly that microsecond the answer is already no.
    auto lease = prefs.guest_leases.entries.find(account_id);
    if (lease == prefs.guest_leases.entries.end()) return true;
    auto grant = lease->second.projects.entries.find(channel);
    if (grant == lease->second.projects.entries.end()) return false;
    return !grant->second || now.micros < grant->second->micros;
  });
  if (!allowed) return std::unexpected(CoreError::invalid("guest_access_ended"));
  return {};
}

namespace {

// Waits d on the manager's clock.
boost::asio::awaitable<void> sleep_on(Manager& manager, runtime::Duration d) {
  const auto& rt = manager.core_runtime();
  auto [tx, rx] = runtime::make_oneshot<runtime::Done>();
  auto sender =
      std::make_shared<std::optional<runtime::OneShotSender<runtime::Done>>>(std::move(tx));
  // The holder is shared with the callback and emptied after the send, so a second call would find
  // nothing to send.
  auto timer = rt.clock->start_timer(rt.executor, rt.clock->now() + d, [sender] {
    if (*sender) (**sender).send(runtime::Done{});
    sender->reset();
  });
  (void)co_await rx.receive();
  timer->cancel();
}

}  // namespace

boost::asio::awaitable<bool> poll_guest_connection(Manager& manager, std::function<bool()> ready) {
  const auto& clock = manager.core_runtime().clock;
  const auto deadline = clock->now() + guest_connect_limit;
  for (;;) {
    if (ready()) co_return true;
    const auto now = clock->now();
    if (now >= deadline) co_return false;
    // The last sleep is cut to the time left, so ready() is asked once more at the deadline: with
    // a poll of 250 ms and 100 ms left, it sleeps 100 ms, asks again and only then gives up.
    co_await sleep_on(manager, std::min<runtime::Duration>(guest_connect_poll, deadline - now));
  }
}

}  // namespace tressavo::core::manager

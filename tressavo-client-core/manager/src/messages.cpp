/*
 * Carries message sends, message changes and other commands to an account's runtime. Sends and
 * changes go through ready_for_channel, which waits for the account to be live, checks the guest's
 * access to the channel and then hands back the runtime's command queue. signal_runtime takes none
 * of those waiting or access steps. The text helpers are plain functions that rewrite, accept or
 * refuse input without touching an account.
 */
#include "tressavo/core/manager/messages.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <utility>

#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/runtime_calls.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/guest_access.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/validation.hpp"
#include "tressavo/core/runtime/oneshot.hpp"
#include "tressavo/core/views/compose.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using model::CoreError;

namespace {

// Waits d on the manager's clock (a timer of the clock, so a test's clock moves it).
asio::awaitable<void> wait_on_clock(Manager& manager, runtime::Duration d) {
  const auto& rt = manager.core_runtime();
  auto [tx, rx] = runtime::make_oneshot<runtime::Done>();
  // The sender sits behind a shared_ptr so that copies of the callback would share one sender; the
  // reset makes a second call do nothing.
  auto sender =
      std::make_shared<std::optional<runtime::OneShotSender<runtime::Done>>>(std::move(tx));
  auto ex = co_await asio::this_coro::executor;
  auto timer = rt.clock->start_timer(ex, rt.clock->now() + d, [sender] {
    if (*sender) (**sender).send(runtime::Done{});
    sender->reset();
  });
  (void)co_await rx.receive();
  // The timer handle stays in this coroutine's frame during the wait and is cancelled once receive
  // returns, whatever its result.
  timer->cancel();
}

// Whether an account that asks for a sign-in may still become live by itself: a managed guest
// whose connection is under way, or any account whose session is being renewed.
common::Result<bool, CoreError> coming_up(Manager& manager, const common::Uuid& account) {
  auto connecting = TRY(manager.with_live_account(account, [](const Account& a) {
    if (!a.record.managed_guest) return false;
    return a.state->with_read([](const engine::RuntimeStateData& d) {
      using engine::ConnectionState;
      // Online counts as well, because the connection may have moved on between the caller's live
      // check and this separate read.
      return d.connection == ConnectionState::Connecting ||
             d.connection == ConnectionState::Syncing || d.connection == ConnectionState::Online;
    });
  }));
  if (connecting) return true;
  // Reached by accounts that are not managed guests and by guests with no connection under way.
  return manager.renewal_running(account);
}

// The account is live and, when it holds a guest lease, the channel is still granted.
asio::awaitable<common::Result<engine::RuntimeCommands, CoreError>> ready_for_channel(
    std::shared_ptr<Manager> manager, common::Uuid account, common::Uuid channel) {
  // The wait can last many polls, so the channel check and the runtime lookup come after it and
  // see the state as it is then.
  auto live_task = wait_for_live_account(manager, account);
  auto live = co_await std::move(live_task);
  CO_TRY_VOID(live);
  CO_TRY_VOID(check_guest_channel_access(*manager, account, channel));
  CO_TRY(auto runtime, manager->find_account_runtime(account));
  co_return std::move(runtime.commands);
}

}  // namespace

// Polls until the account is live. An error other than SignInRequired ends the wait at once, and
// so does SignInRequired when coming_up sees nothing under way. The coroutine holds its own
// shared_ptr, which keeps the manager alive across each suspension.
asio::awaitable<common::Result<void, CoreError>> wait_for_live_account(
    std::shared_ptr<Manager> manager, common::Uuid account) {
  const auto& clock = manager->core_runtime().clock;
  const auto deadline = clock->now() + live_wait_limit;
  for (;;) {
    auto live = require_live_account(*manager, account);
    if (live) co_return live;
    if (!live.error().is<CoreError::SignInRequired>()) co_return live;
    CO_TRY(auto up, coming_up(*manager, account));
    if (!up) co_return live;
    const auto now = clock->now();
    // Checked before the sleep too, so deadline - now is positive below. With a limit of 10 units
    // and a poll of 3, the sleeps are 3, 3, 3 and 1, and then the call ends with
    // guest_connection_pending.
    if (now >= deadline) co_return std::unexpected(CoreError::invalid("guest_connection_pending"));
    // The sleep ends at the deadline at the latest, so no look starts after it.
    co_await wait_on_clock(*manager, std::min<runtime::Duration>(live_wait_poll, deadline - now));
    if (clock->now() >= deadline)
      co_return std::unexpected(CoreError::invalid("guest_connection_pending"));
  }
}

asio::awaitable<common::Result<common::Uuid, CoreError>> send_message(
    std::shared_ptr<Manager> manager, common::Uuid account, common::Uuid channel,
    engine::Draft draft) {
  // Special mentions are rewritten before the wait, so the draft that reaches the runtime already
  // has its final body.
  draft.body = views::rewrite_special_mentions(draft.body);
  auto commands_task = ready_for_channel(manager, account, channel);
  CO_TRY(auto commands, co_await std::move(commands_task));
  auto id_task = engine::runtime_send_draft(commands, std::move(draft), channel);
  auto id = co_await std::move(id_task);
  co_return id;
}

common::Result<std::string, CoreError> edit_body(std::string_view body) {
  // The rewritten text is what gets validated, since that is the text handed back.
  std::string rewritten = views::rewrite_special_mentions(body);
  if (auto v = model::validate_message_body(rewritten, 0); !v)
    return std::unexpected(model::to_core_error(v.error()));
  return rewritten;
}

common::Result<void, CoreError> check_reaction_emoji(std::string_view emoji) {
  if (auto v = model::validate_emoji(emoji); !v)
    return std::unexpected(model::to_core_error(v.error()));
  return {};
}

common::Result<std::optional<std::string>, CoreError> draft_text(std::string text) {
  // The limit counts bytes of the untrimmed text, so an overlong run of blanks is refused and not
  // treated as empty.
  if (text.size() > max_draft_bytes) return std::unexpected(CoreError::invalid("draft too long"));
  // Blank text succeeds with an empty optional. Other text comes back untrimmed: " hi " keeps both
  // spaces.
  if (model::trim_white_space(text).empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(text));
}

// Queues the payload as given; the checks in edit_body and check_reaction_emoji are not applied
// here.
asio::awaitable<common::Result<void, CoreError>> change_message(std::shared_ptr<Manager> manager,
                                                                common::Uuid account,
                                                                common::Uuid channel,
                                                                store::OutboxPayload change) {
  auto commands_task = ready_for_channel(manager, account, channel);
  CO_TRY(auto commands, co_await std::move(commands_task));
  auto queued_task = engine::runtime_enqueue_op(commands, std::move(change), channel);
  auto queued = co_await std::move(queued_task);
  co_return queued;
}

asio::awaitable<common::Result<void, CoreError>> signal_runtime(std::shared_ptr<Manager> manager,
                                                                common::Uuid account,
                                                                engine::RuntimeCommand command) {
  // There is no wait for a live account here: a missing runtime is reported at once, and a failed
  // send becomes RuntimeStopped.
  CO_TRY(auto runtime, manager->find_account_runtime(account));
  auto sent = co_await runtime.commands.send(std::move(command));
  if (!sent) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  co_return common::Result<void, CoreError>{};
}

}  // namespace tressavo::core::manager

#include "tressavo/core/engine/runtime_calls.hpp"

#include <memory>
#include <utility>

namespace tressavo::core::engine {

using model::CoreError;

// Each call sends a named command and awaits its reply: g++ 12 destroys a non-trivial
// temporary of a co_await expression twice, so no command or reply crosses one by value.

boost::asio::awaitable<common::Result<common::Uuid, CoreError>> runtime_send_draft(
    const RuntimeCommands& commands, Draft draft, common::Uuid channel) {
  auto [tx, rx] = runtime::make_oneshot<common::Result<common::Uuid, CoreError>>();
  RuntimeCommand cmd{RuntimeCommand::Send{std::move(draft), channel, std::move(tx)}};
  auto sent = co_await commands.send(std::move(cmd));
  if (!sent) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  auto reply = co_await rx.receive();
  if (!reply) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  co_return std::move(*reply);
}

boost::asio::awaitable<common::Result<void, CoreError>> runtime_enqueue_op(
    const RuntimeCommands& commands, store::OutboxPayload change, common::Uuid channel) {
  auto [tx, rx] = runtime::make_oneshot<common::Result<void, CoreError>>();
  RuntimeCommand cmd{RuntimeCommand::Mutate{std::move(change), channel, std::move(tx)}};
  auto sent = co_await commands.send(std::move(cmd));
  if (!sent) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  auto reply = co_await rx.receive();
  if (!reply) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  co_return std::move(*reply);
}

boost::asio::awaitable<common::Result<void, CoreError>> runtime_put_channel(
    const RuntimeCommands& commands, model::Channel channel, model::Membership membership) {
  auto [tx, rx] = runtime::make_oneshot<common::Result<void, CoreError>>();
  RuntimeCommand cmd{
      RuntimeCommand::PutChannel{std::make_unique<ChannelWithMembership>(ChannelWithMembership{
                                     std::move(channel), std::move(membership)}),
                                 std::move(tx)}};
  auto sent = co_await commands.send(std::move(cmd));
  if (!sent) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  // Answered once the runtime has applied it, whether storing it worked or not.
  auto reply = co_await rx.receive();
  if (!reply) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  co_return std::move(*reply);
}

boost::asio::awaitable<void> stop_account_runtime(const RuntimeCommands& commands) {
  auto [tx, rx] = runtime::make_oneshot<runtime::Done>();
  RuntimeCommand stop{RuntimeCommand::Stop{std::move(tx)}};
  auto sent = co_await commands.send(std::move(stop));
  // Answered or dropped, the reply comes once the task has ended.
  if (sent) (void)co_await rx.receive();
}

}  // namespace tressavo::core::engine

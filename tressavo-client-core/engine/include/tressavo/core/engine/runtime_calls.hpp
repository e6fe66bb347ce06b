#pragma once
// The calls other tasks make on an account's runtime through its command queue: each sends one
// command, waiting for room, and awaits its reply. A runtime that has ended (its queue closed, or
// its reply dropped unanswered) gives RuntimeStopped.
#include <boost/asio/awaitable.hpp>
#include "tressavo/common/result.hpp"

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/store/outbox_row.hpp"

namespace tressavo::core::engine {

using RuntimeCommands = SessionMailbox::CommandSender;

// A new message into the outbox; the reply is its client message id.
boost::asio::awaitable<common::Result<common::Uuid, model::CoreError>> runtime_send_draft(
    const RuntimeCommands& commands, Draft draft, common::Uuid channel);

// An edit, delete or reaction into the outbox.
boost::asio::awaitable<common::Result<void, model::CoreError>> runtime_enqueue_op(
    const RuntimeCommands& commands, store::OutboxPayload change, common::Uuid channel);

// A channel record from a REST reply; returns once the runtime has applied it.
boost::asio::awaitable<common::Result<void, model::CoreError>> runtime_put_channel(
    const RuntimeCommands& commands, model::Channel channel, model::Membership membership);

// Ends the runtime: returns at once when it has ended already, else once its task is over.
boost::asio::awaitable<void> stop_account_runtime(const RuntimeCommands& commands);

}  // namespace tressavo::core::engine

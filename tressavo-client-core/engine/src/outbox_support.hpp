#pragma once
// Helpers shared by the outbox, message commands, user events and planned messages: store
// batches as engine results, message events, and rendering what the page shows of a message.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/event_writer.hpp"
#include "tressavo/core/views/message_view.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::engine::outbox_support {

// One batch, all or nothing; an empty batch writes nothing.
EngineResult write_all(store::Store& store, std::vector<store::StoreWrite> writes);

// {accountId} and, when given, {channelId}; the writer is left open for more keys.
EventWriter event_writer(const Uuid& account, const std::optional<Uuid>& channel);

CoreEvent messages_changed(const Uuid& account, const Uuid& channel,
                           std::span<const views::MessageView> upserted,
                           std::span<const Uuid> removed);

// A render context from the account's state (EngineContextSource); the caller holds the
// state's read lock.
views::RenderContext render_context(const RuntimeStateData& state,
                                    const store::ChannelRecord* channel,
                                    std::span<const Uuid> user_ids, common::Timestamp now);

// The frame an operation is written as, with the widest request id, fits the server's limit.
// Gives the error text when it does not.
std::optional<std::string> frame_too_large(const protocol::ClientOp& op,
                                           const protocol::Limits& limits);

// The operation an entry is sent as.
protocol::ClientOp outbox_op(const store::OutboxRow& entry);

// Retries of an unacknowledged message are deduplicated by the server for this long after it
// was acknowledged, and never less than 15 minutes.
std::int64_t resend_window_micros(const protocol::Limits& limits);

}  // namespace tressavo::core::engine::outbox_support

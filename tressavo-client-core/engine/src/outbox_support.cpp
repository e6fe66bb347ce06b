/*
 * Holds the shared steps between outbox rows and what is made from them: wire operations, store
 * writes and events. A row is turned into an operation by outbox_op, and frame_too_large measures
 * that operation before it is queued or sent. The functions keep no state of their own.
 */
#include "outbox_support.hpp"

#include <algorithm>
#include <limits>

#include "render_source.hpp"
#include "tressavo/core/views/message_view_json.hpp"

namespace tressavo::core::engine::outbox_support {

// An empty batch succeeds without touching the store, so callers need not check whether they
// collected anything.
EngineResult write_all(store::Store& store, std::vector<store::StoreWrite> writes) {
  if (writes.empty()) return {};
  return store.write_batch(writes);
}

EventWriter event_writer(const Uuid& account, const std::optional<Uuid>& channel) {
  EventWriter w(account);
  if (channel) w.id("channelId", *channel);
  return w;
}

// Both lists are written even when empty, so the event has the same shape for additions and
// removals.
CoreEvent messages_changed(const Uuid& account, const Uuid& channel,
                           std::span<const views::MessageView> upserted,
                           std::span<const Uuid> removed) {
  EventWriter w = event_writer(account, channel);
  views::write_message_views("upserted", upserted, w.out());
  w.value("removed", [&](views::JsonWriter& out) {
    out.array(removed.size());
    for (const Uuid& id : removed) views::write_uuid(id, out);
    out.end_array();
  });
  return w.event(EventKind::MessagesChanged);
}

views::RenderContext render_context(const RuntimeStateData& state,
                                    const store::ChannelRecord* channel,
                                    std::span<const Uuid> user_ids, common::Timestamp now) {
  return EngineContextSource(state, channel, now).context(user_ids);
}

std::optional<std::string> frame_too_large(const protocol::ClientOp& op,
                                           const protocol::Limits& limits) {
  // A limit of 0 means none was given, and the built-in maximum applies. The server can lower the
  // maximum but not raise it.
  const std::size_t limit = std::min<std::size_t>(
      limits.frame_max_bytes == 0 ? protocol::FRAME_MAX_BYTES : limits.frame_max_bytes,
      protocol::FRAME_MAX_BYTES);
  // The real request number is not known yet, so the size is measured with the largest one.
  auto bytes = protocol::encode_client_op(op, std::numeric_limits<std::uint32_t>::max());
  if (bytes && bytes->size() <= limit) return std::nullopt;
  // A frame that cannot be encoded counts as too large, and the text then has no exact size.
  const std::string size =
      bytes ? std::to_string(bytes->size()) : "more than " + std::to_string(limit);
  return "message too large to send: its frame has " + size + " bytes, at most " +
         std::to_string(limit) + " are allowed";
}

// Only a send carries the entry id, which lets the server recognise a message it already has.
protocol::ClientOp outbox_op(const store::OutboxRow& entry) {
  return std::visit(
      [&](const auto& p) -> protocol::ClientOp {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, store::OutboxSend>) {
          return protocol::ClientOp{protocol::ClientOp::MsgSend{entry.channel, entry.id, p.body,
                                                                p.thread_root_seq, p.attachments}};
        } else if constexpr (std::is_same_v<P, store::OutboxEdit>) {
          return protocol::ClientOp{
              protocol::ClientOp::MsgEdit{entry.channel, p.seq, p.body, p.attachments}};
        } else if constexpr (std::is_same_v<P, store::OutboxDelete>) {
          return protocol::ClientOp{protocol::ClientOp::MsgDelete{entry.channel, p.seq}};
        } else if (p.add) {
          // The last two branches take every type not named above, so a new payload type needs its
          // own branch before them.
          return protocol::ClientOp{protocol::ClientOp::ReactionAdd{entry.channel, p.seq, p.emoji}};
        } else {
          return protocol::ClientOp{
              protocol::ClientOp::ReactionRemove{entry.channel, p.seq, p.emoji}};
        }
      },
      entry.payload.value);
}

std::int64_t resend_window_micros(const protocol::Limits& limits) {
  // The window is at least 900,000 ms, or 15 minutes: a limit of 600,000 is raised to that and
  // gives 900,000,000 microseconds. The upper cap of 2^40 ms keeps the multiplication by 1000
  // within 64 bits.
  const std::uint64_t ms = std::max<std::uint64_t>(limits.resend_window_ms, 900'000);
  return static_cast<std::int64_t>(std::min<std::uint64_t>(ms, 1ULL << 40)) * 1000;
}

}  // namespace tressavo::core::engine::outbox_support

// Read marks and read receipts. A read mark moves locally at once and waits in the persisted
// pending reads until the server confirms its receipt, so a mark made offline or lost with a
// connection is sent on a later session.
#include <algorithm>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/fetch_results.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "view_events.hpp"

namespace tressavo::core::engine {

namespace {

using model::ErrorCode;

bool same_key(const model::Read& r, const Uuid& channel, const std::optional<std::uint64_t>& root) {
  return r.channel == channel && r.thread_root_seq == root;
}

store::Result<void> write(Engine& engine, std::vector<store::StoreWrite> writes) {
  return engine.store().write_batch(writes);
}

}  // namespace

EngineResult Engine::queue_pending_read(model::Read read, common::Timestamp wall_now) {
  auto id = Uuid::new_v7(wall_now.micros / 1000);
  if (!id) return std::unexpected(model::CoreError::invalid("read mark id: " + id.error()));
  std::erase_if(meta.pending_reads, [&](const store::PendingRead& p) {
    return same_key(p.receipt, read.channel, read.thread_root_seq);
  });
  meta.pending_reads.push_back(store::PendingRead{*id, std::move(read)});
  return {};
}

void Engine::apply_pending_reads(store::ChannelRecord& record) const {
  auto it = std::find_if(
      meta.pending_reads.begin(), meta.pending_reads.end(),
      [&](const store::PendingRead& p) { return same_key(p.receipt, record.id, std::nullopt); });
  if (it == meta.pending_reads.end()) return;
  const std::uint64_t c = std::min(record.last_seq, it->receipt.seq);
  record.last_read_seq = it->receipt.unread ? c : std::max(record.last_read_seq, c);
  if (record.last_read_seq >= record.last_seq) record.mention_count = 0;
}

EngineResult Engine::confirm_pending_read(const PendingRequest& pending) {
  if (!pending.client_msg_id) return {};
  const auto removed = std::erase_if(meta.pending_reads, [&](const store::PendingRead& p) {
    return p.id == *pending.client_msg_id;
  });
  if (removed == 0) return {};
  return write(*this, {store::StoreWrite::PutMeta{account_meta()}});
}

void Engine::flush_reads(Instant now) {
  if (connection_phase != 3) return;
  const auto interval = std::chrono::milliseconds(limits.read_interval_ms);
  for (const store::PendingRead& p : meta.pending_reads) {
    const auto& r = p.receipt;
    const bool in_flight = std::any_of(
        queue.pending_requests.begin(), queue.pending_requests.end(), [&](const auto& entry) {
          const PendingRequest& q = entry.second;
          return q.kind == PendingRequest::Kind::ReadMark && q.channel == r.channel &&
                 q.thread_root == r.thread_root_seq;
        });
    if (in_flight) continue;
    // A transient refusal holds the channel's receipts until its retry time.
    if (auto hold = read_retry_at.find(r.channel); hold != read_retry_at.end()) {
      if (now < hold->second) continue;
      read_retry_at.erase(hold);
    }
    const auto key = std::make_pair(r.channel, r.thread_root_seq);
    if (auto sent = reads_sent_at.find(key); sent != reads_sent_at.end()) {
      // The clock going back counts as no time passed.
      if (now < sent->second) continue;
      // Marking unread is not held back by the interval: the user expects it to stick.
      if (!r.unread && now - sent->second < interval) continue;
    }
    reads_sent_at[key] = now;
    PendingRequest q;
    q.kind = PendingRequest::Kind::ReadMark;
    q.channel = r.channel;
    q.thread_root = r.thread_root_seq;
    q.client_msg_id = p.id;  // the pending read this receipt confirms
    send_op(protocol::ClientOp{r}, std::move(q), now);
  }
}

std::expected<bool, model::CoreError> Engine::read_mark_refused(const PendingRequest& pending,
                                                                const model::ErrorBody& error,
                                                                Instant now) {
  switch (error.code) {
    case ErrorCode::RateLimited:
    case ErrorCode::Internal:
    case ErrorCode::UpstreamUnavailable: {
      const std::uint64_t ms =
          error.details && error.details->retry_after_ms ? *error.details->retry_after_ms : 1000;
      if (pending.channel) read_retry_at[*pending.channel] = now + std::chrono::milliseconds(ms);
      return false;
    }
    case ErrorCode::Forbidden:
    case ErrorCode::NotAMember:
    case ErrorCode::NotFound:
    case ErrorCode::ValidationError:
      // The server will never take this mark: it is dropped as if confirmed.
      TRY_VOID(confirm_pending_read(pending));
      return false;
    default:
      return true;
  }
}

namespace {

// The channel's new read position: queued for the server, then stored with the meta record
// that holds the pending read.
EngineResult keep_read_mark(Engine& engine, const Uuid& channel, store::ChannelRecord record,
                            bool unread, common::Timestamp wall_now) {
  const model::Read read{channel, record.last_read_seq, {}, unread};
  TRY_VOID(engine.queue_pending_read(read, wall_now));
  return write(engine, {store::StoreWrite::PutChannel{std::move(record)},
                        store::StoreWrite::PutMeta{engine.account_meta()}});
}

}  // namespace

SyncCommandResult handle_command(Engine& engine, C::MarkRead& c, Instant now,
                                 common::Timestamp wall_now) {
  auto record = engine.state().with_write([&](RuntimeStateData& d) {
    std::optional<store::ChannelRecord> copy;
    auto it = d.channels.find(c.channel);
    if (it == d.channels.end()) return copy;
    auto& rec = it->second;
    if (rec.last_read_seq >= c.seq && rec.mention_count == 0) return copy;
    rec.last_read_seq = std::max(rec.last_read_seq, std::min(c.seq, rec.last_seq));
    rec.mention_count = 0;
    copy = rec;
    return copy;
  });
  if (!record) return std::nullopt;
  TRY_VOID(keep_read_mark(engine, c.channel, std::move(*record), false, wall_now));
  engine.push_event(account_event(EventKind::SidebarChanged, engine.account_id()));
  engine.flush_reads(now);
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::MarkUnread& c, Instant now,
                                 common::Timestamp wall_now) {
  auto record = engine.state().with_write([&](RuntimeStateData& d) {
    std::optional<store::ChannelRecord> copy;
    auto it = d.channels.find(c.channel);
    if (it == d.channels.end()) return copy;
    auto& rec = it->second;
    rec.last_read_seq = std::min(rec.last_seq, model::unread_position(c.seq));
    copy = rec;
    return copy;
  });
  if (!record) return std::nullopt;
  TRY_VOID(keep_read_mark(engine, c.channel, std::move(*record), true, wall_now));
  engine.push_event(account_event(EventKind::SidebarChanged, engine.account_id()));
  engine.push_event(channel_event(EventKind::ChannelChanged, engine.account_id(), c.channel));
  engine.flush_reads(now);
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::MarkThreadRead& c, Instant now,
                                 common::Timestamp wall_now) {
  auto& threads = engine.meta.threads;
  auto it = std::find_if(threads.begin(), threads.end(), [&](const store::ThreadState& t) {
    return t.channel == c.channel && t.root == c.root;
  });
  if (it == threads.end()) {
    threads.push_back(store::ThreadState{c.channel, c.root, 0, 0});
    it = std::prev(threads.end());
  }
  const std::uint64_t old = it->last_read;
  it->last_read = std::max(old, c.seq);
  engine.state().with_write([&](RuntimeStateData& d) { d.threads = threads; });
  if (old < c.seq) {
    if (auto q = engine.queue_pending_read(model::Read{c.channel, c.seq, c.root, false}, wall_now);
        !q)
      return std::unexpected(q.error());
    if (auto w = write(engine, {store::StoreWrite::PutMeta{engine.account_meta()}}); !w)
      return std::unexpected(w.error());
    engine.push_event(EventWriter(engine.account_id())
                          .id("channelId", c.channel)
                          .number("rootSeq", c.root)
                          .event(EventKind::ThreadChanged));
    engine.push_event(engine.state().with_read(
        [](const RuntimeStateData& d) { return all_changed_event(unread_summary(d)); }));
  }
  engine.flush_reads(now);
  return std::nullopt;
}

}  // namespace tressavo::core::engine

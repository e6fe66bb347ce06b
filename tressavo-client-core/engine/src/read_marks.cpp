// Read marks and read receipts, and the commands that move them.
#include "tressavo/core/engine/read_marks.hpp"

#include <algorithm>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/effect_queue.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/fetch_results.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "view_events.hpp"

namespace tressavo::core::engine {

namespace {

using model::ErrorCode;

// A mark's key is the channel plus the thread root. With no root it stands for the channel itself,
// so a thread's mark does not match the channel's own.
bool same_key(const model::Read& r, const Uuid& channel, const std::optional<std::uint64_t>& root) {
  return r.channel == channel && r.thread_root_seq == root;
}

store::Result<void> write(Engine& engine, std::vector<store::StoreWrite> writes) {
  return engine.store().write_batch(writes);
}

}  // namespace

// Keeps one pending read per channel and thread root: the newest replaces the older one, whatever
// its position or direction. The replacement gets a fresh id, so a late confirmation of the older
// receipt, which confirm_pending_read matches by id, cannot remove it. Only the list changes here;
// storing it is left to the caller.
EngineResult ReadMarks::queue_pending_read(std::vector<store::PendingRead>& pending,
                                           model::Read read, common::Timestamp wall_now) {
  // The id takes milliseconds, hence the division: 1,700,000,500 micros become 1,700,000. It is
  // made before the old entry is erased, so a failure leaves the list as it was.
  auto id = Uuid::new_v7(wall_now.micros / 1000);
  if (!id) return std::unexpected(model::CoreError::invalid("read mark id: " + id.error()));
  std::erase_if(pending, [&](const store::PendingRead& p) {
    return same_key(p.receipt, read.channel, read.thread_root_seq);
  });
  pending.push_back(store::PendingRead{*id, std::move(read)});
  return {};
}

// Lays the channel's own pending read over a record, so that a position the server has not
// confirmed yet is not lost to the one in the record. Entries for threads are passed over.
void ReadMarks::apply_pending_reads(const std::vector<store::PendingRead>& pending,
                                    store::ChannelRecord& record) {
  auto it = std::find_if(pending.begin(), pending.end(), [&](const store::PendingRead& p) {
    return same_key(p.receipt, record.id, std::nullopt);
  });
  if (it == pending.end()) return;
  // Capped at the record's last message: with last_seq 40 and a receipt at 45, c is 40. From
  // last_read_seq 30 a read mark then gives 40, while an unread mark at 12 gives 12, since only
  // unread may move the position back.
  const std::uint64_t c = std::min(record.last_seq, it->receipt.seq);
  record.last_read_seq = it->receipt.unread ? c : std::max(record.last_read_seq, c);
  if (record.last_read_seq >= record.last_seq) record.mention_count = 0;
}

// Finds the entry by the id that flush_reads put in client_msg_id. When none matches, as after a
// newer mark replaced it, meta stays unchanged and nothing is written.
EngineResult ReadMarks::confirm_pending_read(EngineContext c, store::AccountMeta& meta,
                                             const PendingRequest& pending) {
  if (!pending.client_msg_id) return {};
  const auto removed = std::erase_if(meta.pending_reads, [&](const store::PendingRead& p) {
    return p.id == *pending.client_msg_id;
  });
  if (removed == 0) return {};
  const store::StoreWrite w = store::StoreWrite::PutMeta{meta};
  return c.store.write_batch(std::span(&w, 1));
}

// Sends a receipt for each pending read that nothing holds back. Sending does not remove the
// entry, so one that was skipped or went unanswered is considered again at a later call.
void ReadMarks::flush_reads(EngineContext c, const std::vector<store::PendingRead>& pending,
                            bool live, std::chrono::milliseconds interval, Instant now) {
  if (!live) return;
  const auto& requests = c.out.pending_requests;
  for (const store::PendingRead& p : pending) {
    const auto& r = p.receipt;
    // Unread marks wait here too: with one receipt per key in flight, a newer mark goes out only
    // after the older one's request is gone from the list.
    const bool in_flight = std::any_of(requests.begin(), requests.end(), [&](const auto& entry) {
      const PendingRequest& q = entry.second;
      return q.kind == PendingRequest::Kind::ReadMark && q.channel == r.channel &&
             q.thread_root == r.thread_root_seq;
    });
    if (in_flight) continue;
    // A transient refusal holds the channel's receipts until its retry time.
    if (auto hold = read_retry_at_.find(r.channel); hold != read_retry_at_.end()) {
      if (now < hold->second) continue;
      read_retry_at_.erase(hold);
    }
    // The interval runs separately for the channel and for each of its threads, while the hold
    // above covers them together.
    const auto key = std::make_pair(r.channel, r.thread_root_seq);
    if (auto sent = reads_sent_at_.find(key); sent != reads_sent_at_.end()) {
      // The clock going back counts as no time passed.
      if (now < sent->second) continue;
      // Marking unread is not held back by the interval: the user expects it to stick.
      if (!r.unread && now - sent->second < interval) continue;
    }
    reads_sent_at_[key] = now;
    PendingRequest q;
    q.kind = PendingRequest::Kind::ReadMark;
    q.channel = r.channel;
    q.thread_root = r.thread_root_seq;
    q.client_msg_id = p.id;  // the pending read this receipt confirms
    c.out.send_op(protocol::ClientOp{r}, std::move(q), now);
  }
}

// Sorts a refusal: false means it was dealt with here, true leaves the code to the caller. In the
// retry cases the pending read stays in the list, so flush_reads can send it again once the hold
// has passed.
common::Result<bool, model::CoreError> ReadMarks::read_mark_refused(EngineContext c,
                                                                    store::AccountMeta& meta,
                                                                    const PendingRequest& pending,
                                                                    const model::ErrorBody& error,
                                                                    Instant now) {
  switch (error.code) {
    case ErrorCode::RateLimited:
    case ErrorCode::Internal:
    case ErrorCode::UpstreamUnavailable: {
      // Without a delay in the error details the hold lasts 1000 ms. A further refusal for the
      // same channel overwrites the earlier retry time.
      const std::uint64_t ms =
          error.details && error.details->retry_after_ms ? *error.details->retry_after_ms : 1000;
      if (pending.channel) read_retry_at_[*pending.channel] = now + std::chrono::milliseconds(ms);
      return false;
    }
    case ErrorCode::Forbidden:
    case ErrorCode::NotAMember:
    case ErrorCode::NotFound:
    case ErrorCode::ValidationError:
      // The server will never take this mark: it is dropped as if confirmed.
      TRY_VOID(confirm_pending_read(c, meta, pending));
      return false;
    default:
      return true;
  }
}

void Engine::flush_reads(Instant now) {
  read_marks.flush_reads(context(), meta.pending_reads, session.live(),
                         std::chrono::milliseconds(limits.read_interval_ms), now);
}

// Clears the send times of the channel and its threads along with the retry hold. Pending reads
// are not touched here.
void ReadMarks::forget_channel(const Uuid& channel) {
  std::erase_if(reads_sent_at_, [&](const auto& e) { return e.first.first == channel; });
  read_retry_at_.erase(channel);
}

namespace {

// The channel's new read position: queued for the server, then stored with the meta record
// that holds the pending read.
EngineResult keep_read_mark(Engine& engine, const Uuid& channel, store::ChannelRecord record,
                            bool unread, common::Timestamp wall_now) {
  // The receipt carries the position as clamped in the record, not the seq of the command. The
  // empty root makes it the channel's own mark.
  const model::Read read{channel, record.last_read_seq, {}, unread};
  TRY_VOID(ReadMarks::queue_pending_read(engine.meta.pending_reads, read, wall_now));
  return write(engine, {store::StoreWrite::PutChannel{std::move(record)},
                        store::StoreWrite::PutMeta{engine.account_meta()}});
}

}  // namespace

// The shared record changes under the state's lock and a copy leaves it, so the store write and
// the events work without holding it. An unknown channel, or one with nothing to change, ends
// without a write, an event or a receipt.
SyncCommandResult handle_command(Engine& engine, C::MarkRead& c, Instant now,
                                 common::Timestamp wall_now) {
  auto record = engine.state().with_write([&](RuntimeStateData& d) {
    std::optional<store::ChannelRecord> copy;
    auto it = d.channels.find(c.channel);
    if (it == d.channels.end()) return copy;
    auto& rec = it->second;
    // A position already reached still goes on while mentions remain, because they have to be
    // cleared.
    if (rec.last_read_seq >= c.seq && rec.mention_count == 0) return copy;
    // Moves forward only and stops at last_seq. With last_read_seq 5 and last_seq 10, seq 8 gives
    // 8, seq 20 gives 10 and seq 3 leaves 5.
    rec.last_read_seq = std::max(rec.last_read_seq, std::min(c.seq, rec.last_seq));
    rec.mention_count = 0;
    copy = rec;
    return copy;
  });
  if (!record) return std::nullopt;
  // A failure to make the id or to write the store returns here, before the event and the flush.
  TRY_VOID(keep_read_mark(engine, c.channel, std::move(*record), false, wall_now));
  engine.push_event(account_event(EventKind::SidebarChanged, engine.account_id()));
  engine.flush_reads(now);
  return std::nullopt;
}

// Takes the same path as MarkRead, but sets the position outright, so it can go back, and leaves
// the mention count alone. There is no early exit for an unchanged position: on a known channel
// the mark is queued again and replaces a pending read mark of that channel.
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
    // A new entry starts at 0, so a seq above 0 counts as progress below.
    threads.push_back(store::ThreadState{c.channel, c.root, 0, 0});
    // push_back may move the elements, so the iterator has to be taken anew.
    it = std::prev(threads.end());
  }
  const std::uint64_t old = it->last_read;
  it->last_read = std::max(old, c.seq);
  engine.state().with_write([&](RuntimeStateData& d) { d.threads = threads; });
  // Only progress is queued, stored and announced: from 7, seq 9 enters here, while seq 7 or 4
  // goes straight to the flush.
  if (old < c.seq) {
    if (auto q = ReadMarks::queue_pending_read(
            engine.meta.pending_reads, model::Read{c.channel, c.seq, c.root, false}, wall_now);
        !q)
      return std::unexpected(q.error());
    if (auto w = write(engine, {store::StoreWrite::PutMeta{engine.account_meta()}}); !w)
      return std::unexpected(w.error());
    engine.push_event(EventWriter(engine.account_id())
                          .id("channelId", c.channel)
                          .number("rootSeq", c.root)
                          .event(EventKind::ThreadChanged));
    // The summary is computed inside with_read, and the event is pushed only after that call has
    // returned.
    engine.push_event(engine.state().with_read(
        [](const RuntimeStateData& d) { return all_changed_event(unread_summary(d)); }));
  }
  // Runs without progress too, which gives earlier pending reads another chance to go out.
  engine.flush_reads(now);
  return std::nullopt;
}

}  // namespace tressavo::core::engine

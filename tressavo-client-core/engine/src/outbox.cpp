// The outbox: tracked operations, pacing, acknowledgements and refusals.
#include <algorithm>
#include <set>

#include "outbox_support.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/outbox.hpp"
#include "tressavo/core/views/render.hpp"
#include "tressavo/core/views/text.hpp"

namespace tressavo::core::engine {

namespace {

using namespace outbox_support;
using store::OutboxRow;
using store::OutboxStatus;

bool is_send(const OutboxRow& e) {
  return std::holds_alternative<store::OutboxSend>(e.payload.value);
}

// Returns end() for an unknown id. The iterator dies when rows_ grows or loses a row, so callers
// copy what they need before they erase.
std::vector<OutboxRow>::iterator find_entry(std::vector<OutboxRow>& outbox, const Uuid& id) {
  return std::find_if(outbox.begin(), outbox.end(), [&](const OutboxRow& e) { return e.id == id; });
}

// A reaction has two names, depending on whether it is added or removed. Whatever matches none of
// the checks is a send.
std::string_view change_name(const store::OutboxPayload& p) {
  if (std::holds_alternative<store::OutboxEdit>(p.value)) return "edit";
  if (std::holds_alternative<store::OutboxDelete>(p.value)) return "delete";
  if (const auto* r = std::get_if<store::OutboxReaction>(&p.value))
    return r->add ? "reactionAdd" : "reactionRemove";
  return "send";
}

// Payload types without a seq member give 0; the check is made at compile time, so a new type
// needs no change here.
std::uint64_t change_seq(const store::OutboxPayload& p) {
  return std::visit(
      [](const auto& v) -> std::uint64_t {
        if constexpr (requires { v.seq; }) {
          return v.seq;
        } else {
          return 0;
        }
      },
      p.value);
}

// A refused edit, deletion or reaction leaves the outbox; the page is told, since the command
// that queued it has already answered success.
CoreEvent change_failed(const Uuid& account, const OutboxRow& entry, std::string_view failure) {
  return event_writer(account, entry.channel)
      .number("seq", change_seq(entry.payload))
      .text("change", change_name(entry.payload))
      .text("error", failure)
      .event(EventKind::ChangeFailed);
}

// These codes put the entry back in the queue with a wait. With any other code the entry fails.
bool retryable(model::ErrorCode code) {
  using model::ErrorCode;
  return code == ErrorCode::RateLimited || code == ErrorCode::Internal ||
         code == ErrorCode::UpstreamUnavailable;
}

}  // namespace

Outbox::Outbox() = default;
Outbox::Outbox(std::vector<OutboxRow> rows) : rows_(std::move(rows)) {}
Outbox::Outbox(Outbox&&) noexcept = default;
Outbox& Outbox::operator=(Outbox&&) noexcept = default;
Outbox::~Outbox() = default;

// New entries go to the end, and the pump walks from the front, so the order of rows_ is the
// sending order within a channel. The caller stores the row.
void Outbox::add(OutboxRow entry) { rows_.push_back(std::move(entry)); }

// A later hold replaces an earlier one. While it lasts, the whole channel waits, because the pump
// marks the channel busy before it looks at the hold.
void Outbox::hold(const Uuid& entry, Instant until) { retry_after_[entry] = until; }

void Outbox::drop_lapsed_holds(Instant now) {
  // A hold ends at exactly its time, the same border the pump uses.
  std::erase_if(retry_after_, [&](const auto& hold) { return hold.second <= now; });
}

// Only the mark is removed. A row still in flight would be sent again by the next pump unless its
// status is changed too.
void Outbox::end_in_flight(const Uuid& channel) { inflight_by_channel_.erase(channel); }

void Outbox::emit_pending(EngineContext c, const OutboxRow& entry, common::Timestamp wall) {
  auto view = c.state.with_read([&](const RuntimeStateData& d) {
    return views::render_pending_message(entry, render_context(d, nullptr, {}, wall));
  });
  if (view) c.out.push_event(messages_changed(c.account, entry.channel, std::span(&*view, 1), {}));
}

// Puts recently acknowledged messages back in the queue without sending them; a later pump does
// that. Edits, deletions and reactions are not affected, since their rows are deleted once
// acknowledged.
void Outbox::resend_after_cell_change(EngineContext c, std::uint64_t old_cell_epoch,
                                      std::uint64_t new_cell_epoch,
                                      const OutboxConditions& now_as) {
  // An old epoch of 0 counts as no earlier cell, so there is nothing to send again.
  if (old_cell_epoch == 0 || old_cell_epoch == new_cell_epoch) return;
  // The new cell may not have the messages acknowledged just before the move; it drops the
  // ones it already has by their client message id.
  const common::Timestamp cutoff{now_as.wall.micros - resend_window_micros(now_as.limits)};
  std::vector<store::StoreWrite> writes;
  for (auto& e : rows_) {
    if (e.status != OutboxStatus::Acked || !e.acked_at || *e.acked_at < cutoff || !is_send(e))
      continue;
    e.status = OutboxStatus::Queued;
    writes.emplace_back(store::StoreWrite::PutOutbox{e});
  }
  // A failed write is only logged: the rows are already queued in memory and still go out while
  // the runtime runs.
  if (auto r = write_all(c.store, std::move(writes)); !r)
    common::log_warn("could not store the resend queue", {{"error", r.error().text()}});
}

// Settles one tracked operation. An acknowledged message keeps its row as Acked, for a possible
// resend, and is written as a real message; otherwise the row is deleted. If the row is already
// gone, there is nothing to do and the result is success.
EngineResult Outbox::apply_ack(EngineContext c, const PendingRequest& pending,
                               const protocol::MessageAck* ack, const std::optional<Uuid>& me,
                               const OutboxConditions& now_as, Instant now) {
  if (!pending.client_msg_id) return {};
  auto it = find_entry(rows_, *pending.client_msg_id);
  if (it == rows_.end()) return {};
  const Uuid channel = it->channel;
  // The mark is removed only if it names this entry. A late answer for an older entry must not
  // free the channel while another one is on its way.
  if (auto f = inflight_by_channel_.find(channel);
      f != inflight_by_channel_.end() && f->second == it->id)
    inflight_by_channel_.erase(f);
  retry_after_.erase(it->id);

  if (ack && is_send(*it)) {
    const auto& send = std::get<store::OutboxSend>(it->payload.value);
    // The acknowledgement gives the seq, id and creation time; the body, thread and attachments
    // come from the outbox row.
    model::Message m;
    m.channel = channel;
    m.seq = ack->seq;
    m.id = ack->id;
    m.author_id =
        c.state.with_read([](const RuntimeStateData& d) { return d.me ? d.me->user.id : Uuid{}; });
    // The id passed in is the fallback for when the own user is not loaded yet.
    if (m.author_id == Uuid{} && me) m.author_id = *me;
    m.author_kind = model::AuthorKind::user;
    m.client_msg_id = it->id;
    m.body = send.body;
    m.thread_root_seq = send.thread_root_seq;
    m.attachments = send.attachments;
    m.created_at = ack->created_at;

    it->status = OutboxStatus::Acked;
    it->acked_seq = ack->seq;
    it->acked_at = now_as.wall;
    std::vector<store::StoreWrite> writes;
    writes.emplace_back(store::StoreWrite::PutOutbox{*it});
    auto stored = c.store.message(channel, ack->seq);
    TRY_VOID(stored);
    // A message that already arrived as a channel event is the server's copy: keep it.
    const model::Message shown = *stored ? **stored : m;
    if (!*stored) writes.emplace_back(store::StoreWrite::PutMessage{m});
    auto record =
        c.state.with_write([&](RuntimeStateData& d) -> std::optional<store::ChannelRecord> {
          auto r = d.channels.find(channel);
          if (r == d.channels.end()) return std::nullopt;
          // Taken as a maximum because channel events may have come first: with last_seq at 43, an
          // acknowledgement for 41 leaves 43. The own message also moves the read position.
          r->second.last_read_seq = std::max(r->second.last_read_seq, ack->seq);
          r->second.last_seq = std::max(r->second.last_seq, ack->seq);
          return r->second;
        });
    if (record) writes.emplace_back(store::StoreWrite::PutChannel{std::move(*record)});
    if (auto r = write_all(c.store, std::move(writes)); !r) return r;
    auto view = c.state.with_read([&](const RuntimeStateData& d) {
      std::vector<Uuid> ids;
      views::message_user_ids(shown, ids);
      const auto r = d.channels.find(channel);
      return views::render_message(
          render_context(d, r == d.channels.end() ? nullptr : &r->second, ids, now_as.wall), shown,
          nullptr);
    });
    // The pending row had the client message id as its key, as the sent message's row has.
    c.out.push_event(messages_changed(c.account, channel, std::span(&view, 1), {}));
  } else {
    // Copied first, since erasing the row ends the life of what the iterator points to.
    const Uuid id = it->id;
    rows_.erase(it);
    std::vector<store::StoreWrite> writes;
    writes.emplace_back(store::StoreWrite::DeleteOutbox{id});
    if (auto r = write_all(c.store, std::move(writes)); !r) return r;
  }
  // The channel is free now, so its next entry can go out at once.
  pump(c, now_as, now);
  return {};
}

// A refusal has three outcomes. A passing error queues the entry again with a hold, a refused
// message stays as Failed until it is retried or discarded, and a refused change is removed and
// reported. Events are pushed only after the store write has succeeded.
EngineResult Outbox::apply_refusal(EngineContext c, const PendingRequest& pending,
                                   const model::ErrorBody& error, const OutboxConditions& now_as,
                                   Instant now) {
  if (!pending.client_msg_id) return {};
  auto it = find_entry(rows_, *pending.client_msg_id);
  if (it == rows_.end()) return {};
  if (auto f = inflight_by_channel_.find(it->channel);
      f != inflight_by_channel_.end() && f->second == it->id)
    inflight_by_channel_.erase(f);

  std::vector<store::StoreWrite> writes;
  std::optional<CoreEvent> failed_change;
  std::optional<OutboxRow> failed_send;
  if (retryable(error.code)) {
    // Without a wait named by the server, one second is used.
    const std::uint64_t ms =
        error.details && error.details->retry_after_ms ? *error.details->retry_after_ms : 1000;
    it->status = OutboxStatus::Queued;
    // The cap of 2^40 milliseconds, about 35 years, keeps the sum in range: even in nanoseconds it
    // is about 1.1e18, and a signed 64-bit count holds 9.2e18.
    hold(it->id, now + std::chrono::milliseconds(std::min<std::uint64_t>(ms, 1ULL << 40)));
    writes.emplace_back(store::StoreWrite::PutOutbox{*it});
  } else {
    it->status = OutboxStatus::Failed;
    it->failure = views::ascii_lower(model::error_code_wire_text(error.code));
    retry_after_.erase(it->id);
    if (is_send(*it)) {
      writes.emplace_back(store::StoreWrite::PutOutbox{*it});
      // A copy, so that the pending row can be shown after the write.
      failed_send = *it;
    } else {
      // The event has to be built before the row it reads from is erased.
      failed_change = change_failed(c.account, *it, *it->failure);
      writes.emplace_back(store::StoreWrite::DeleteOutbox{it->id});
      rows_.erase(it);
    }
  }
  if (auto r = write_all(c.store, std::move(writes)); !r) return r;
  if (failed_send) emit_pending(c, *failed_send, now_as.wall);
  if (failed_change) c.out.push_event(std::move(*failed_change));
  // A held entry still blocks its own channel in this pump; other channels go on.
  pump(c, now_as, now);
  return {};
}

// Returns null for an unknown or already acknowledged entry, so a repeated event changes nothing.
// The pointer leads into rows_ and is valid only until rows are added or removed. Storing the row
// and ending the in-flight mark are left to the caller.
const OutboxRow* Outbox::acknowledge_by_event(const Uuid& client_msg_id, std::uint64_t seq,
                                              common::Timestamp wall) {
  auto it = find_entry(rows_, client_msg_id);
  if (it == rows_.end() || it->status == OutboxStatus::Acked) return nullptr;
  it->status = OutboxStatus::Acked;
  it->acked_seq = seq;
  it->acked_at = wall;
  return &*it;
}

// Sends at most one operation per channel at a time, while different channels run side by side.
// With rows A1, A2 and B1, it sends A1 and B1, and A2 waits for the answer to A1. The loop only
// collects; storing, sending and events follow after it, so rows_ does not change under the loop.
// Without a live connection nothing happens, not even the pruning.
void Outbox::pump(EngineContext c, const OutboxConditions& now_as, Instant now) {
  if (!now_as.live) return;
  const common::Timestamp wall = now_as.wall;
  std::vector<store::StoreWrite> writes;

  // Acknowledged messages are kept only while a move to another cell may still resend them.
  const common::Timestamp prune_before{wall.micros - resend_window_micros(now_as.limits)};
  // A row acknowledged exactly at the border stays; an acknowledged row without a time goes.
  std::erase_if(rows_, [&](const OutboxRow& e) {
    if (e.status != OutboxStatus::Acked || (e.acked_at && *e.acked_at >= prune_before))
      return false;
    writes.emplace_back(store::StoreWrite::DeleteOutbox{e.id});
    return true;
  });

  std::set<Uuid> busy;
  for (const auto& [channel, id] : inflight_by_channel_) busy.insert(channel);
  std::vector<std::pair<protocol::ClientOp, PendingRequest>> sends;
  std::vector<CoreEvent> failures;
  std::vector<OutboxRow> failed_sends;
  std::vector<Uuid> dropped;
  for (auto& e : rows_) {
    if (busy.contains(e.channel)) continue;
    // Failed entries do not hold up their channel; later entries pass them.
    if (e.status == OutboxStatus::Acked || e.status == OutboxStatus::Failed) continue;
    // Tested before the channel is marked busy, so a planned message does not block the ones
    // written after it.
    if (e.status == OutboxStatus::Queued && e.send_at && *e.send_at > wall) continue;
    // An entry stored as in flight that no request tracks (the runtime started again since it
    // was sent) goes out again like a queued one.
    busy.insert(e.channel);
    auto held = retry_after_.find(e.id);
    // The channel is already marked busy here, so later entries wait behind the held one and the
    // order is kept. With a hold of 1000 ms, nothing leaves the channel at 400 ms, and the entry
    // goes at 1000 ms.
    if (held != retry_after_.end() && now < held->second) continue;
    protocol::ClientOp op = outbox_op(e);
    if (auto too_large = frame_too_large(op, now_as.limits)) {
      // Sent, it would be dropped by the writer and hold its channel forever.
      e.status = OutboxStatus::Failed;
      e.failure = "message_too_large";
      // The failed entry gives the channel back, so the next entry of the same channel can still
      // go in this pass.
      busy.erase(e.channel);
      if (is_send(e)) {
        writes.emplace_back(store::StoreWrite::PutOutbox{e});
        failed_sends.push_back(e);
      } else {
        failures.push_back(change_failed(c.account, e, *e.failure));
        writes.emplace_back(store::StoreWrite::DeleteOutbox{e.id});
        // Only noted here, because erasing inside the loop would break its iterators.
        dropped.push_back(e.id);
      }
      continue;
    }
    if (held != retry_after_.end()) retry_after_.erase(held);
    e.status = OutboxStatus::InFlight;
    e.attempts += 1;
    writes.emplace_back(store::StoreWrite::PutOutbox{e});
    // Must match the row's InFlight status: this mark keeps the next pump away from the channel
    // until an answer comes or the mark is cleared.
    inflight_by_channel_[e.channel] = e.id;
    PendingRequest p;
    p.kind = PendingRequest::Kind::Outbox;
    p.channel = e.channel;
    p.client_msg_id = e.id;
    sends.emplace_back(std::move(op), std::move(p));
  }
  std::erase_if(rows_, [&](const OutboxRow& e) {
    return std::find(dropped.begin(), dropped.end(), e.id) != dropped.end();
  });
  // The rows are stored as in flight before the operations are handed over, so after a restart
  // they are found and sent again. A failed write does not stop the sending.
  if (auto r = write_all(c.store, std::move(writes)); !r)
    common::log_warn("could not store outbox state", {{"error", r.error().text()}});
  for (auto& [op, p] : sends) c.out.send_op(std::move(op), std::move(p), now);
  for (const auto& e : failed_sends) emit_pending(c, e, wall);
  for (auto& f : failures) c.out.push_event(std::move(f));
}

// Rows, channel marks and tracked requests are reset together. A mark left behind would block its
// channel, and a request left behind could settle an entry that is queued again. Holds and attempt
// counts stay.
void Outbox::requeue_in_flight(EngineContext c) {
  std::vector<store::StoreWrite> writes;
  for (auto& e : rows_) {
    if (e.status != OutboxStatus::InFlight) continue;
    e.status = OutboxStatus::Queued;
    writes.emplace_back(store::StoreWrite::PutOutbox{e});
  }
  inflight_by_channel_.clear();
  std::erase_if(c.out.pending_requests,
                [](const auto& p) { return p.second.kind == PendingRequest::Kind::Outbox; });
  if (auto r = write_all(c.store, std::move(writes)); !r)
    common::log_warn("could not store outbox state", {{"error", r.error().text()}});
}

bool Outbox::planned_due(common::Timestamp wall) const {
  return std::ranges::any_of(rows_, [&](const OutboxRow& row) {
    // A time equal to now is due, as it is in the pump and in release_planned.
    return row.status == OutboxStatus::Queued && row.send_at && row.send_at->micros <= wall.micros;
  });
}

// Clears the time of each queued entry that is due, and of the one named by only even if it is
// not. With due_by at 12:00 and entries for 11:50 and 13:00, naming the second releases both.
// Entries keep their place in rows_, so they go out in the order they were added, not by planned
// time.
EngineResult Outbox::release_planned(EngineContext c, common::Timestamp due_by,
                                     const std::optional<Uuid>& only,
                                     const OutboxConditions& now_as, Instant now) {
  std::vector<store::StoreWrite> writes;
  std::vector<OutboxRow> released;
  for (auto& e : rows_) {
    if (e.status != OutboxStatus::Queued || !e.send_at) continue;
    if (*e.send_at > due_by && !(only && e.id == *only)) continue;
    e.send_at.reset();
    writes.emplace_back(store::StoreWrite::PutOutbox{e});
    released.push_back(e);
  }
  if (released.empty()) return {};
  // On failure the entries keep their cleared time in memory: the pump still sends them while
  // the runtime runs.
  if (auto r = write_all(c.store, std::move(writes)); !r) return r;
  // The messages get their pending rows now; while planned they had none.
  for (const auto& e : released) emit_pending(c, e, now_as.wall);
  c.out.push_event(account_event(EventKind::ScheduledChanged, c.account));
  pump(c, now_as, now);
  return {};
}

// Only a failed entry is queued again, in its old place. For any other id the outbox is just
// pumped.
EngineResult Outbox::retry(EngineContext c, const Uuid& id, const OutboxConditions& now_as,
                           Instant now) {
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const OutboxRow& e) {
    return e.id == id && e.status == OutboxStatus::Failed;
  });
  if (it != rows_.end()) {
    // The change is made on a copy, so a failed write leaves the row in memory as Failed.
    OutboxRow changed = *it;
    changed.status = OutboxStatus::Queued;
    changed.failure.reset();
    std::vector<store::StoreWrite> writes;
    writes.emplace_back(store::StoreWrite::PutOutbox{changed});
    TRY_VOID(write_all(c.store, std::move(writes)));
    *it = std::move(changed);
    // No old hold may delay an entry the user wants sent now.
    retry_after_.erase(it->id);
    emit_pending(c, *it, now_as.wall);
  }
  pump(c, now_as, now);
  return {};
}

EngineResult Outbox::discard(EngineContext c, const Uuid& id) {
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const OutboxRow& e) {
    // An entry in flight has already been handed over for sending, so it cannot be taken back
    // here.
    return e.id == id && e.status != OutboxStatus::InFlight;
  });
  if (it == rows_.end()) return {};
  std::vector<store::StoreWrite> writes;
  writes.emplace_back(store::StoreWrite::DeleteOutbox{it->id});
  TRY_VOID(write_all(c.store, std::move(writes)));
  // These three values are needed for the events, and the row is gone by then.
  const bool planned = it->send_at.has_value();
  const Uuid channel = it->channel;
  const Uuid gone = it->id;
  retry_after_.erase(gone);
  rows_.erase(it);
  if (planned) c.out.push_event(account_event(EventKind::ScheduledChanged, c.account));
  // The entry id is the key of the pending row, so it is what the page has to remove.
  c.out.push_event(messages_changed(c.account, channel, {}, std::span(&gone, 1)));
  return {};
}

// Deletes are added to the caller's batch, which the caller has to write. Entries in flight go
// too; an answer that comes later finds no row and is ignored.
void Outbox::forget_channel(const Uuid& channel, std::vector<store::StoreWrite>& writes) {
  std::erase_if(rows_, [&](const OutboxRow& row) {
    if (row.channel != channel) return false;
    writes.push_back(store::StoreWrite::DeleteOutbox{row.id});
    retry_after_.erase(row.id);
    return true;
  });
  inflight_by_channel_.erase(channel);
}

}  // namespace tressavo::core::engine

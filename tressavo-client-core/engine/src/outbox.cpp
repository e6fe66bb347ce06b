// The outbox: tracked operations, pacing, acknowledgements and refusals.
#include <algorithm>
#include <cctype>
#include <set>

#include "outbox_support.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/views/render.hpp"

namespace tressavo::core::engine {

namespace {

using namespace outbox_support;
using store::OutboxRow;
using store::OutboxStatus;

bool is_send(const OutboxRow& e) {
  return std::holds_alternative<store::OutboxSend>(e.payload.value);
}

std::vector<OutboxRow>::iterator find_entry(std::vector<OutboxRow>& outbox, const Uuid& id) {
  return std::find_if(outbox.begin(), outbox.end(), [&](const OutboxRow& e) { return e.id == id; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view change_name(const store::OutboxPayload& p) {
  if (std::holds_alternative<store::OutboxEdit>(p.value)) return "edit";
  if (std::holds_alternative<store::OutboxDelete>(p.value)) return "delete";
  if (const auto* r = std::get_if<store::OutboxReaction>(&p.value))
    return r->add ? "reactionAdd" : "reactionRemove";
  return "send";
}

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
CoreEvent change_failed(const Engine& engine, const OutboxRow& entry, std::string_view failure) {
  return event_writer(engine, entry.channel)
      .number("seq", change_seq(entry.payload))
      .text("change", change_name(entry.payload))
      .text("error", failure)
      .event(EventKind::ChangeFailed);
}

bool retryable(model::ErrorCode code) {
  using model::ErrorCode;
  return code == ErrorCode::RateLimited || code == ErrorCode::Internal ||
         code == ErrorCode::UpstreamUnavailable;
}

}  // namespace

void Engine::emit_pending_message(const OutboxRow& entry) {
  const auto now = wall_clock();
  auto view = state().with_read([&](const RuntimeStateData& d) {
    return views::render_pending_message(entry, render_context(d, nullptr, {}, now));
  });
  if (view) push_event(messages_changed(*this, entry.channel, std::span(&*view, 1), {}));
}

void Engine::resend_after_cell_change(std::uint64_t new_cell_epoch, Instant) {
  if (meta.cell_epoch == 0 || meta.cell_epoch == new_cell_epoch) return;
  // The new cell may not have the messages acknowledged just before the move; it drops the
  // ones it already has by their client message id.
  const common::Timestamp cutoff{wall_clock().micros - resend_window_micros(limits)};
  std::vector<store::StoreWrite> writes;
  for (auto& e : outbox) {
    if (e.status != OutboxStatus::Acked || !e.acked_at || *e.acked_at < cutoff || !is_send(e))
      continue;
    e.status = OutboxStatus::Queued;
    writes.emplace_back(store::StoreWrite::PutOutbox{e});
  }
  if (auto r = write_all(*this, std::move(writes)); !r)
    common::log_warn("could not store the resend queue", {{"error", r.error().text()}});
}

EngineResult Engine::apply_outbox_ack(const PendingRequest& pending,
                                      const protocol::MessageAck* ack, Instant now) {
  if (!pending.client_msg_id) return {};
  auto it = find_entry(outbox, *pending.client_msg_id);
  if (it == outbox.end()) return {};
  const Uuid channel = it->channel;
  if (auto f = inflight_by_channel.find(channel);
      f != inflight_by_channel.end() && f->second == it->id)
    inflight_by_channel.erase(f);
  retry_after.erase(it->id);

  if (ack && is_send(*it)) {
    const auto& send = std::get<store::OutboxSend>(it->payload.value);
    model::Message m;
    m.channel = channel;
    m.seq = ack->seq;
    m.id = ack->id;
    m.author_id =
        state().with_read([](const RuntimeStateData& d) { return d.me ? d.me->user.id : Uuid{}; });
    if (m.author_id == Uuid{} && meta.me) m.author_id = meta.me->user.id;
    m.author_kind = model::AuthorKind::user;
    m.client_msg_id = it->id;
    m.body = send.body;
    m.thread_root_seq = send.thread_root_seq;
    m.attachments = send.attachments;
    m.created_at = ack->created_at;

    it->status = OutboxStatus::Acked;
    it->acked_seq = ack->seq;
    it->acked_at = wall_clock();
    std::vector<store::StoreWrite> writes;
    writes.emplace_back(store::StoreWrite::PutOutbox{*it});
    auto stored = store().message(channel, ack->seq);
    TRY_VOID(stored);
    // A message that already arrived as a channel event is the server's copy: keep it.
    const model::Message shown = *stored ? **stored : m;
    if (!*stored) writes.emplace_back(store::StoreWrite::PutMessage{m});
    auto record =
        state().with_write([&](RuntimeStateData& d) -> std::optional<store::ChannelRecord> {
          auto c = d.channels.find(channel);
          if (c == d.channels.end()) return std::nullopt;
          c->second.last_read_seq = std::max(c->second.last_read_seq, ack->seq);
          c->second.last_seq = std::max(c->second.last_seq, ack->seq);
          return c->second;
        });
    if (record) writes.emplace_back(store::StoreWrite::PutChannel{std::move(*record)});
    if (auto r = write_all(*this, std::move(writes)); !r) return r;
    const auto wall = wall_clock();
    auto view = state().with_read([&](const RuntimeStateData& d) {
      std::vector<Uuid> ids;
      views::message_user_ids(shown, ids);
      const auto c = d.channels.find(channel);
      return views::render_message(
          render_context(d, c == d.channels.end() ? nullptr : &c->second, ids, wall), shown,
          nullptr);
    });
    // The pending row had the client message id as its key, as the sent message's row has.
    push_event(messages_changed(*this, channel, std::span(&view, 1), {}));
  } else {
    const Uuid id = it->id;
    outbox.erase(it);
    std::vector<store::StoreWrite> writes;
    writes.emplace_back(store::StoreWrite::DeleteOutbox{id});
    if (auto r = write_all(*this, std::move(writes)); !r) return r;
  }
  pump_outbox(now);
  return {};
}

EngineResult Engine::apply_outbox_refusal(const PendingRequest& pending,
                                          const model::ErrorBody& error, Instant now) {
  if (!pending.client_msg_id) return {};
  auto it = find_entry(outbox, *pending.client_msg_id);
  if (it == outbox.end()) return {};
  if (auto f = inflight_by_channel.find(it->channel);
      f != inflight_by_channel.end() && f->second == it->id)
    inflight_by_channel.erase(f);

  std::vector<store::StoreWrite> writes;
  std::optional<CoreEvent> failed_change;
  std::optional<OutboxRow> failed_send;
  if (retryable(error.code)) {
    const std::uint64_t ms =
        error.details && error.details->retry_after_ms ? *error.details->retry_after_ms : 1000;
    it->status = OutboxStatus::Queued;
    retry_after[it->id] = now + std::chrono::milliseconds(std::min<std::uint64_t>(ms, 1ULL << 40));
    writes.emplace_back(store::StoreWrite::PutOutbox{*it});
  } else {
    it->status = OutboxStatus::Failed;
    it->failure = lower(model::error_code_wire_text(error.code));
    retry_after.erase(it->id);
    if (is_send(*it)) {
      writes.emplace_back(store::StoreWrite::PutOutbox{*it});
      failed_send = *it;
    } else {
      failed_change = change_failed(*this, *it, *it->failure);
      writes.emplace_back(store::StoreWrite::DeleteOutbox{it->id});
      outbox.erase(it);
    }
  }
  if (auto r = write_all(*this, std::move(writes)); !r) return r;
  if (failed_send) emit_pending_message(*failed_send);
  if (failed_change) push_event(std::move(*failed_change));
  pump_outbox(now);
  return {};
}

void Engine::pump_outbox(Instant now) {
  if (session.connection_phase != 3) return;
  const common::Timestamp wall = wall_clock();
  std::vector<store::StoreWrite> writes;

  // Acknowledged messages are kept only while a move to another cell may still resend them.
  const common::Timestamp prune_before{wall.micros - resend_window_micros(limits)};
  std::erase_if(outbox, [&](const OutboxRow& e) {
    if (e.status != OutboxStatus::Acked || (e.acked_at && *e.acked_at >= prune_before))
      return false;
    writes.emplace_back(store::StoreWrite::DeleteOutbox{e.id});
    return true;
  });

  std::set<Uuid> busy;
  for (const auto& [channel, id] : inflight_by_channel) busy.insert(channel);
  std::vector<std::pair<protocol::ClientOp, PendingRequest>> sends;
  std::vector<CoreEvent> failures;
  std::vector<OutboxRow> failed_sends;
  std::vector<Uuid> dropped;
  for (auto& e : outbox) {
    if (busy.contains(e.channel)) continue;
    if (e.status == OutboxStatus::Acked || e.status == OutboxStatus::Failed) continue;
    if (e.status == OutboxStatus::Queued && e.send_at && *e.send_at > wall) continue;
    // An entry stored as in flight that no request tracks (the runtime started again since it
    // was sent) goes out again like a queued one.
    busy.insert(e.channel);
    auto held = retry_after.find(e.id);
    if (held != retry_after.end() && now < held->second) continue;
    protocol::ClientOp op = outbox_op(e);
    if (auto too_large = frame_too_large(op, limits)) {
      // Sent, it would be dropped by the writer and hold its channel forever.
      e.status = OutboxStatus::Failed;
      e.failure = "message_too_large";
      busy.erase(e.channel);
      if (is_send(e)) {
        writes.emplace_back(store::StoreWrite::PutOutbox{e});
        failed_sends.push_back(e);
      } else {
        failures.push_back(change_failed(*this, e, *e.failure));
        writes.emplace_back(store::StoreWrite::DeleteOutbox{e.id});
        dropped.push_back(e.id);
      }
      continue;
    }
    if (held != retry_after.end()) retry_after.erase(held);
    e.status = OutboxStatus::InFlight;
    e.attempts += 1;
    writes.emplace_back(store::StoreWrite::PutOutbox{e});
    inflight_by_channel[e.channel] = e.id;
    PendingRequest p;
    p.kind = PendingRequest::Kind::Outbox;
    p.channel = e.channel;
    p.client_msg_id = e.id;
    sends.emplace_back(std::move(op), std::move(p));
  }
  std::erase_if(outbox, [&](const OutboxRow& e) {
    return std::find(dropped.begin(), dropped.end(), e.id) != dropped.end();
  });
  if (auto r = write_all(*this, std::move(writes)); !r)
    common::log_warn("could not store outbox state", {{"error", r.error().text()}});
  for (auto& [op, p] : sends) send_op(std::move(op), std::move(p), now);
  for (const auto& e : failed_sends) emit_pending_message(e);
  for (auto& f : failures) push_event(std::move(f));
}

void Engine::requeue_in_flight() {
  std::vector<store::StoreWrite> writes;
  for (auto& e : outbox) {
    if (e.status != OutboxStatus::InFlight) continue;
    e.status = OutboxStatus::Queued;
    writes.emplace_back(store::StoreWrite::PutOutbox{e});
  }
  inflight_by_channel.clear();
  std::erase_if(queue.pending_requests,
                [](const auto& p) { return p.second.kind == PendingRequest::Kind::Outbox; });
  if (auto r = write_all(*this, std::move(writes)); !r)
    common::log_warn("could not store outbox state", {{"error", r.error().text()}});
}

}  // namespace tressavo::core::engine

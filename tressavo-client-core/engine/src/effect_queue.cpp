/*
 * Collects what the engine wants done as an ordered list of effects, which take() hands over as
 * one batch. Ops that expect a reply are also recorded in pending_requests under their id, until
 * take_pending claims the entry by that id.
 */
#include "tressavo/core/engine/effect_queue.hpp"

namespace tressavo::core::engine {

void EffectQueue::push_event(CoreEvent event) {
  effects_.push_back(Effect{Effect::Emit{std::move(event)}});
}

void EffectQueue::push_alert(CoreEvent event) {
  effects_.push_back(Effect{Effect::EmitAlert{std::move(event)}});
}

void EffectQueue::push_op(protocol::ClientOp op, Instant now) { reply_op(std::move(op), 0, now); }

void EffectQueue::reply_op(protocol::ClientOp op, std::uint32_t r, Instant now) {
  last_activity = now;
  effects_.push_back(Effect{Effect::Op{std::move(op), r}});
}

std::uint32_t EffectQueue::send_op(protocol::ClientOp op, PendingRequest pending, Instant now) {
  // Ids wrap past the 32-bit range but skip 0 and any id still waiting for its reply.
  std::uint32_t id = next_request_id_;
  while (id == 0 || pending_requests.contains(id)) ++id;
  // After id 4294967295 this stores 0, which the loop above steps over on the next call, giving 1
  // if that is free.
  next_request_id_ = id + 1;
  pending.sent_at = now;
  pending_requests[id] = std::move(pending);
  reply_op(std::move(op), id, now);
  return id;
}

void EffectQueue::push_close(std::uint16_t code) {
  effects_.push_back(Effect{Effect::Close{code}});
}

void EffectQueue::push_notice(SessionNotice notice) {
  effects_.push_back(Effect{Effect::Notice{std::move(notice)}});
}

// While an equal request is in pending_fetches, asking again queues nothing.
void EffectQueue::request_fetch(FetchRequest request) {
  if (!pending_fetches.insert(request).second) return;
  effects_.push_back(Effect{Effect::Fetch{std::move(request)}});
}

Effects EffectQueue::take() {
  Effects out;
  out.swap(effects_);
  return out;
}

std::optional<PendingRequest> EffectQueue::take_pending(std::uint32_t r) {
  // 0 is the id push_op gives to ops that expect no reply, so it never has an entry.
  if (r == 0) return std::nullopt;
  auto it = pending_requests.find(r);
  if (it == pending_requests.end()) return std::nullopt;
  auto p = std::move(it->second);
  pending_requests.erase(it);
  return p;
}

// With mark 3 and five effects queued, the last two go; a mark at or past the end removes nothing.
void EffectQueue::drop_after(std::size_t mark) {
  if (mark < effects_.size())
    effects_.erase(effects_.begin() + static_cast<std::ptrdiff_t>(mark), effects_.end());
}

}  // namespace tressavo::core::engine

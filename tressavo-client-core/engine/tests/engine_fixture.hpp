/*
 * Supplies the shared tools of the engine tests, on both sides of the engine. Input comes from
 * fixed ids and frame builders, while RecordingHost and FailingStore take the places of the
 * application and the disk. The readers walk an Effects list in queue order and copy out the
 * entries of one variant alternative, leaving the list as it was, so several of them can be used
 * on the same result. find_event is the exception, as it returns a pointer into the list.
 */
#pragma once
// What every engine test needs: ids, a host that records what it is told, an in-memory store
// whose writes can be made to fail, frame builders and readers for the effects the engine queued.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::engine::testing {

// Only the first and last bytes are set, so ids are predictable and compare equal between calls.
// The kind keeps families apart: channel_id(5) and user_id(5) both end in 05 but start with c0 and
// a0.
inline Uuid id(std::uint8_t n, std::uint8_t kind = 0) {
  Uuid u{};
  u.bytes[0] = kind;
  u.bytes[15] = n;
  return u;
}
inline Uuid channel_id(std::uint8_t n) { return id(n, 0xc0); }
inline Uuid user_id(std::uint8_t n) { return id(n, 0xa0); }

struct RecordingHost : RuntimeHost {
  std::vector<RuntimeEvent> events;
  void on_event(RuntimeEvent e) override { events.push_back(std::move(e)); }
};

// Passes everything to a real store; while `fail_writes` is set every write (batches, retention,
// cached images) fails as a full disk would.
class FailingStore final : public store::Store {
 public:
  explicit FailingStore(std::shared_ptr<store::Store> inner) : inner_(std::move(inner)) {}
  // Read at each guarded call, so a test can let some writes through, set it, and clear it again
  // to see the engine recover.
  bool fail_writes = false;
  std::size_t batches = 0;  // batches written

  store::Result<store::AccountMeta> load_meta() override { return inner_->load_meta(); }
  store::Result<std::vector<store::ChannelRecord>> channels() override {
    return inner_->channels();
  }
  store::Result<std::optional<store::ChannelRecord>> channel(const Uuid& c) override {
    return inner_->channel(c);
  }
  store::Result<void> write_batch(std::span<const store::StoreWrite> writes) override {
    // Returns before the inner store is touched, so a refused batch leaves the earlier contents
    // intact and is not counted.
    if (fail_writes) return disk_full();
    ++batches;
    return inner_->write_batch(writes);
  }
  store::Result<std::vector<model::User>> users(std::span<const Uuid> ids) override {
    return inner_->users(ids);
  }
  store::Result<std::vector<model::User>> search_users(std::string_view q,
                                                       std::uint64_t limit) override {
    return inner_->search_users(q, limit);
  }
  store::Result<std::optional<model::Message>> message(const Uuid& c, std::uint64_t seq) override {
    return inner_->message(c, seq);
  }
  store::Result<std::vector<model::Message>> message_page(const Uuid& c, const store::PageAnchor& a,
                                                          std::uint64_t limit) override {
    return inner_->message_page(c, a, limit);
  }
  store::Result<std::vector<model::Message>> thread_replies(const Uuid& c, std::uint64_t root,
                                                            std::uint64_t limit) override {
    return inner_->thread_replies(c, root, limit);
  }
  store::Result<std::optional<model::Message>> latest_message(const Uuid& c) override {
    return inner_->latest_message(c);
  }
  store::Result<std::vector<model::Message>> search_messages(std::string_view q,
                                                             std::uint64_t limit) override {
    return inner_->search_messages(q, limit);
  }
  store::Result<std::vector<store::OutboxRow>> outbox() override { return inner_->outbox(); }
  store::Result<std::uint64_t> prune(common::Timestamp a, common::Timestamp m) override {
    return inner_->prune(a, m);
  }
  store::Result<std::uint64_t> apply_retention(common::Timestamp cutoff) override {
    if (fail_writes) return disk_full();
    return inner_->apply_retention(cutoff);
  }
  store::Result<std::optional<store::CachedImage>> image(std::string_view key) override {
    return inner_->image(key);
  }
  store::Result<void> put_image(std::string_view key, std::string_view mime,
                                std::span<const std::uint8_t> data, std::uint64_t cap) override {
    // The image is refused as a whole; whatever the inner store held under the key stays.
    if (fail_writes) return disk_full();
    return inner_->put_image(key, mime, data, cap);
  }

 private:
  // Returns a bare std::unexpected, which converts to a Result of any value type; the same helper
  // thus serves calls returning nothing and calls returning a count.
  static std::unexpected<model::CoreError> disk_full() {
    return std::unexpected(model::CoreError::store("disk full"));
  }
  std::shared_ptr<store::Store> inner_;
};

inline std::shared_ptr<store::Store> memory_store() {
  auto s = store::open_store_memory();
  // Throws because the function returns a value, where the fatal gtest assertions cannot be used;
  // the test then fails with the store's own error text.
  if (!s) throw std::runtime_error(s.error().text());
  return std::make_shared<store::SqliteStore>(std::move(*s));
}

template <protocol::ServerFrameType K, class... A>
protocol::ServerFrame make_frame(A&&... a) {
  // The enum's number is used as the variant index, so the order of ServerFrameType must match the
  // order of the alternatives in ServerFrame::Value. If they drift apart, this builds a frame of
  // another type or fails to compile.
  return protocol::ServerFrame{protocol::ServerFrame::Value(
      std::in_place_index<static_cast<std::size_t>(K)>, std::forward<A>(a)...)};
}

inline protocol::ServerFrame error_frame(
    model::ErrorCode code, std::optional<std::uint64_t> retry_after_ms = std::nullopt) {
  auto body = std::make_unique<model::ErrorBody>();
  body->code = code;
  body->message = "refused";
  // Details are attached only when a delay is given; without one the body has no details at all,
  // which is a different input from empty details.
  if (retry_after_ms) {
    model::ErrorDetails d;
    d.retry_after_ms = retry_after_ms;
    body->details = d;
  }
  return make_frame<protocol::ServerFrameType::Error>(std::move(body));
}

// The operations queued, with their request ids.
inline std::vector<Effect::Op> ops(const Effects& effects) {
  std::vector<Effect::Op> out;
  for (const auto& e : effects)
    if (const auto* op = std::get_if<Effect::Op>(&e.value)) out.push_back(*op);
  return out;
}

// The operations of one kind queued.
template <class Op>
std::vector<Op> ops(const Effects& effects) {
  std::vector<Op> out;
  for (const auto& e : effects) {
    if (const auto* o = std::get_if<Effect::Op>(&e.value)) {
      // Two filters in a row: first the effect must be an operation, then the operation must be of
      // kind Op. The request id is dropped; use the overload without a template argument when it
      // matters.
      if (const auto* v = std::get_if<Op>(&o->op.value)) out.push_back(*v);
    }
  }
  return out;
}

// The events emitted, without alerts.
inline std::vector<CoreEvent> events(const Effects& effects) {
  std::vector<CoreEvent> out;
  for (const auto& e : effects)
    if (const auto* emit = std::get_if<Effect::Emit>(&e.value)) out.push_back(emit->event);
  return out;
}

inline std::vector<std::string> event_types(const Effects& effects) {
  std::vector<std::string> out;
  // events() returns a temporary list, so each type is copied into a string of its own that
  // outlives it.
  for (const auto& e : events(effects)) out.emplace_back(e.type());
  return out;
}

// Events and alerts in the order queued; an alert is named "alert:" and its type.
inline std::vector<std::string> event_and_alert_types(const Effects& effects) {
  // Unlike event_types, this keeps alerts, so it can show their place among the events. A
  // savedChanged event followed by a notify alert reads "savedChanged", "alert:notify".
  std::vector<std::string> out;
  for (const auto& e : effects) {
    if (const auto* emit = std::get_if<Effect::Emit>(&e.value))
      out.emplace_back(emit->event.type());
    if (const auto* alert = std::get_if<Effect::EmitAlert>(&e.value))
      out.push_back("alert:" + std::string(alert->event.type()));
  }
  return out;
}

// An event's payload read back from its text, for checking its fields.
inline nlohmann::ordered_json payload(const CoreEvent& event) {
  // Throws if the text is not valid JSON, which fails the test. The ordered type keeps the fields
  // in the order they were written.
  return nlohmann::ordered_json::parse(event.data);
}

// The first event or alert of the type.
inline const CoreEvent* find_event(const Effects& effects, std::string_view type) {
  // The pointer refers into `effects`, so the list must be kept in a variable while it is used.
  // The type is compared without the "alert:" prefix, and nullptr means that no event or alert
  // matched.
  for (const auto& e : effects) {
    if (const auto* emit = std::get_if<Effect::Emit>(&e.value))
      if (emit->event.type() == type) return &emit->event;
    if (const auto* alert = std::get_if<Effect::EmitAlert>(&e.value))
      if (alert->event.type() == type) return &alert->event;
  }
  return nullptr;
}

inline std::vector<FetchRequest> fetches(const Effects& effects) {
  std::vector<FetchRequest> out;
  // Duplicates are kept, so the size shows how many fetches were really queued.
  for (const auto& e : effects)
    if (const auto* f = std::get_if<Effect::Fetch>(&e.value)) out.push_back(f->request);
  return out;
}

}  // namespace tressavo::core::engine::testing

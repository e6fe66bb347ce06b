#pragma once
// An engine over an in-memory store whose writes can be made to fail, with helpers to build
// frames and read what the engine queued.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::engine::testing {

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

// Passes everything to a real store; fails write batches while `fail_writes` is set.
class FailingStore final : public store::Store {
 public:
  explicit FailingStore(std::shared_ptr<store::Store> inner) : inner_(std::move(inner)) {}
  bool fail_writes = false;
  int batches = 0;

  store::Result<store::AccountMeta> load_meta() override { return inner_->load_meta(); }
  store::Result<std::vector<store::ChannelRecord>> channels() override {
    return inner_->channels();
  }
  store::Result<std::optional<store::ChannelRecord>> channel(const Uuid& id) override {
    return inner_->channel(id);
  }
  store::Result<void> write_batch(std::span<const store::StoreWrite> writes) override {
    if (fail_writes) return std::unexpected(model::CoreError::store("disk full"));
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
  store::Result<std::optional<model::Message>> message(const Uuid& channel,
                                                       std::uint64_t seq) override {
    return inner_->message(channel, seq);
  }
  store::Result<std::vector<model::Message>> message_page(const Uuid& channel,
                                                          const store::PageAnchor& anchor,
                                                          std::uint64_t limit) override {
    return inner_->message_page(channel, anchor, limit);
  }
  store::Result<std::vector<model::Message>> thread_replies(const Uuid& channel, std::uint64_t root,
                                                            std::uint64_t limit) override {
    return inner_->thread_replies(channel, root, limit);
  }
  store::Result<std::optional<model::Message>> latest_message(const Uuid& channel) override {
    return inner_->latest_message(channel);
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
    if (fail_writes) return std::unexpected(model::CoreError::store("disk full"));
    return inner_->apply_retention(cutoff);
  }
  store::Result<std::optional<store::CachedImage>> image(std::string_view key) override {
    return inner_->image(key);
  }
  store::Result<void> put_image(std::string_view key, std::string_view mime,
                                std::span<const std::uint8_t> data, std::uint64_t cap) override {
    return inner_->put_image(key, mime, data, cap);
  }

 private:
  std::shared_ptr<store::Store> inner_;
};

inline std::shared_ptr<store::Store> memory_store() {
  auto s = store::open_store_memory();
  EXPECT_TRUE(s.has_value());
  return std::make_shared<store::SqliteStore>(std::move(*s));
}

template <ServerFrameType K, class... A>
ServerFrame make_frame(A&&... a) {
  return ServerFrame{
      ServerFrame::Value(std::in_place_index<static_cast<std::size_t>(K)>, std::forward<A>(a)...)};
}

inline ServerFrame error_frame(model::ErrorCode code,
                               std::optional<std::uint64_t> retry_after_ms = std::nullopt) {
  auto body = std::make_unique<model::ErrorBody>();
  body->code = code;
  body->message = "refused";
  if (retry_after_ms) {
    model::ErrorDetails d;
    d.retry_after_ms = retry_after_ms;
    body->details = d;
  }
  return make_frame<ServerFrameType::Error>(std::move(body));
}

struct SyncFixture : ::testing::Test {
  static constexpr std::int64_t START = 1'800'000'000'000'000;  // wall clock at the start

  EngineConfig config() {
    EngineConfig c;
    c.account_id = id(1);
    c.device_id = id(2);
    c.client_version = "1.0";
    c.state = state;
    c.host = host;
    c.store = failing;
    return c;
  }
  std::unique_ptr<Engine> make_engine(std::vector<store::OutboxRow> outbox = {},
                                      store::AccountMeta meta = {}) {
    auto c = config();
    c.outbox = std::move(outbox);
    c.meta = std::move(meta);
    auto e = std::make_unique<Engine>(std::move(c));
    e->wall_clock = [this] { return wall; };
    return e;
  }

  // Moves both clocks.
  void advance(std::chrono::milliseconds d) {
    now += d;
    wall.micros += d.count() * 1000;
  }

  void add_channel(const Uuid& channel, bool archived = false) {
    state->with_write([&](RuntimeStateData& d) {
      auto& r = d.channels[channel];
      r.id = channel;
      r.known = true;
      r.archived = archived;
    });
  }
  store::ChannelRecord channel_record(const Uuid& channel) {
    return state->with_read([&](const RuntimeStateData& d) { return d.channels.at(channel); });
  }

  Effects frame(ServerFrame f, std::uint32_t r = 0) {
    return frame_handover(*engine, IncomingFrame{std::move(f), r}, now);
  }
  std::vector<store::OutboxRow> stored_outbox() { return *inner->outbox(); }

  SyncCommandResult command(RuntimeCommand::Value v) {
    RuntimeCommand c{std::move(v)};
    return apply_sync_command(*engine, c, now, wall);
  }

  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::shared_ptr<store::Store> inner = memory_store();
  std::shared_ptr<FailingStore> failing = std::make_shared<FailingStore>(inner);
  Instant now = Instant{} + std::chrono::hours(1);
  common::Timestamp wall{START};
  std::unique_ptr<Engine> engine = make_engine();
};

// The operations queued, with their request ids.
inline std::vector<Effect::Op> ops(const Effects& effects) {
  std::vector<Effect::Op> out;
  for (const auto& e : effects)
    if (const auto* op = std::get_if<Effect::Op>(&e.value)) out.push_back(*op);
  return out;
}

inline std::vector<CoreEvent> events(const Effects& effects) {
  std::vector<CoreEvent> out;
  for (const auto& e : effects)
    if (const auto* em = std::get_if<Effect::Emit>(&e.value)) out.push_back(em->event);
  return out;
}

inline std::vector<std::string> event_types(const Effects& effects) {
  std::vector<std::string> out;
  for (const auto& e : events(effects)) out.push_back(e.type);
  return out;
}

inline store::OutboxRow send_entry(std::uint8_t n, const Uuid& channel, std::string body = "hi") {
  store::OutboxRow r;
  r.order = n;
  r.id = id(n, 0x0e);
  r.channel = channel;
  r.payload.value = store::OutboxSend{std::move(body), std::nullopt, {}};
  r.created_at = common::Timestamp{SyncFixture::START};
  return r;
}

}  // namespace tressavo::core::engine::testing

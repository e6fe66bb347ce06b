#pragma once
// An engine over an in-memory store whose writes can be made to fail, with helpers to run
// commands and frames and to look at what they queued.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::engine::testing {

using namespace std::chrono_literals;

// The in-memory store; with fail_writes set every batch fails as a full disk would.
class FlakyStore final : public store::Store {
 public:
  explicit FlakyStore(store::SqliteStore inner) : inner_(std::move(inner)) {}
  bool fail_writes = false;
  std::size_t batches = 0;

  store::Result<store::AccountMeta> load_meta() override { return inner_.load_meta(); }
  store::Result<std::vector<store::ChannelRecord>> channels() override { return inner_.channels(); }
  store::Result<std::optional<store::ChannelRecord>> channel(const Uuid& id) override {
    return inner_.channel(id);
  }
  store::Result<void> write_batch(std::span<const store::StoreWrite> writes) override {
    if (fail_writes) return std::unexpected(model::CoreError::store("disk full"));
    ++batches;
    return inner_.write_batch(writes);
  }
  store::Result<std::vector<model::User>> users(std::span<const Uuid> ids) override {
    return inner_.users(ids);
  }
  store::Result<std::vector<model::User>> search_users(std::string_view q,
                                                       std::uint64_t limit) override {
    return inner_.search_users(q, limit);
  }
  store::Result<std::optional<model::Message>> message(const Uuid& channel,
                                                       std::uint64_t seq) override {
    return inner_.message(channel, seq);
  }
  store::Result<std::vector<model::Message>> message_page(const Uuid& channel,
                                                          const store::PageAnchor& anchor,
                                                          std::uint64_t limit) override {
    return inner_.message_page(channel, anchor, limit);
  }
  store::Result<std::vector<model::Message>> thread_replies(const Uuid& channel, std::uint64_t root,
                                                            std::uint64_t limit) override {
    return inner_.thread_replies(channel, root, limit);
  }
  store::Result<std::optional<model::Message>> latest_message(const Uuid& channel) override {
    return inner_.latest_message(channel);
  }
  store::Result<std::vector<model::Message>> search_messages(std::string_view q,
                                                             std::uint64_t limit) override {
    return inner_.search_messages(q, limit);
  }
  store::Result<std::vector<store::OutboxRow>> outbox() override { return inner_.outbox(); }
  store::Result<std::uint64_t> prune(common::Timestamp a, common::Timestamp m) override {
    return inner_.prune(a, m);
  }
  store::Result<std::uint64_t> apply_retention(common::Timestamp cutoff) override {
    return inner_.apply_retention(cutoff);
  }
  store::Result<std::optional<store::CachedImage>> image(std::string_view key) override {
    return inner_.image(key);
  }
  store::Result<void> put_image(std::string_view key, std::string_view mime,
                                std::span<const std::uint8_t> data, std::uint64_t cap) override {
    return inner_.put_image(key, mime, data, cap);
  }

 private:
  store::SqliteStore inner_;
};

struct RecordingHost : RuntimeHost {
  std::vector<RuntimeEvent> events;
  void on_event(RuntimeEvent e) override { events.push_back(std::move(e)); }
};

inline Uuid id(std::uint8_t n, std::uint8_t kind = 0) {
  Uuid u{};
  u.bytes[0] = kind;
  u.bytes[15] = n;
  return u;
}
inline Uuid channel_id(std::uint8_t n) { return id(n, 0xc0); }
inline Uuid user_id(std::uint8_t n) { return id(n, 0xa0); }

inline model::User user(std::uint8_t n, std::string name, model::Role role = model::Role::member) {
  model::User u;
  u.id = user_id(n);
  u.display_name = std::move(name);
  u.email = "u" + std::to_string(n) + "@example.com";
  u.role = role;
  u.enabled = true;
  return u;
}

inline store::ChannelRecord channel(std::uint8_t n, std::uint64_t last_seq = 10,
                                    std::uint64_t last_read = 0,
                                    model::ChannelKind kind = model::ChannelKind::public_) {
  store::ChannelRecord r;
  r.id = channel_id(n);
  r.kind = kind;
  r.name = "c" + std::to_string(n);
  r.last_seq = last_seq;
  r.last_read_seq = last_read;
  r.member_count = 3;
  r.known = true;
  return r;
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

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() {
    auto opened = store::open_store_memory();
    if (!opened) throw std::runtime_error(opened.error().text());
    store = std::make_shared<FlakyStore>(std::move(*opened));
    engine = std::make_unique<Engine>(config());
  }

  EngineConfig config() {
    EngineConfig c;
    c.account_id = id(1);
    c.device_id = id(2);
    c.client_version = "1.0";
    c.endpoint = *parse_server_endpoint("https://chat.example.com");
    c.state = state;
    c.host = host;
    c.store = store;
    c.spawn_fetch = [](FetchRequest, std::uint64_t) {};
    return c;
  }

  // The user record of the account, in the engine and the shared state.
  void sign_in(model::Role role = model::Role::member) {
    model::Me me;
    me.user = user(1, "Me", role);
    me.company.name = "Acme";
    engine->meta.me = me;
    state->with_write([&](RuntimeStateData& d) { d.me = me; });
  }

  void add_channel(store::ChannelRecord r) {
    const store::StoreWrite w = store::StoreWrite::PutChannel{r};
    ASSERT_TRUE(store->write_batch(std::span(&w, 1)));
    state->with_write([&](RuntimeStateData& d) { d.channels.insert_or_assign(r.id, r); });
  }

  void live() { engine->connection_phase = 3; }

  SyncCommandResult run(RuntimeCommand::Value command) {
    RuntimeCommand c{std::move(command)};
    return apply_sync_command(*engine, c, now, wall_now);
  }

  Effects frame(ServerFrame f, std::uint32_t r = 0) {
    return frame_handover(*engine, IncomingFrame{std::move(f), r}, now);
  }

  Effects take() { return engine->take_effects(); }

  static std::vector<std::string> event_types(const Effects& effects) {
    std::vector<std::string> out;
    for (const Effect& e : effects)
      if (const auto* emit = std::get_if<Effect::Emit>(&e.value)) out.push_back(emit->event.type);
    return out;
  }
  static std::vector<CoreEvent> events(const Effects& effects) {
    std::vector<CoreEvent> out;
    for (const Effect& e : effects)
      if (const auto* emit = std::get_if<Effect::Emit>(&e.value)) out.push_back(emit->event);
    return out;
  }
  static std::vector<Effect::Op> ops(const Effects& effects) {
    std::vector<Effect::Op> out;
    for (const Effect& e : effects)
      if (const auto* op = std::get_if<Effect::Op>(&e.value)) out.push_back(*op);
    return out;
  }
  static std::vector<FetchRequest> fetches(const Effects& effects) {
    std::vector<FetchRequest> out;
    for (const Effect& e : effects)
      if (const auto* f = std::get_if<Effect::Fetch>(&e.value)) out.push_back(f->request);
    return out;
  }

  store::ChannelRecord state_channel(std::uint8_t n) {
    return state->with_read(
        [&](const RuntimeStateData& d) { return d.channels.at(channel_id(n)); });
  }
  std::optional<store::ChannelRecord> stored_channel(std::uint8_t n) {
    auto r = store->channel(channel_id(n));
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  store::AccountMeta stored_meta() {
    auto m = store->load_meta();
    EXPECT_TRUE(m);
    return m ? *m : store::AccountMeta{};
  }

  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::shared_ptr<FlakyStore> store;
  std::unique_ptr<Engine> engine;
  Instant now = Instant{} + std::chrono::hours(1);
  common::Timestamp wall_now{1'800'000'000'000'000};
};

}  // namespace tressavo::core::engine::testing

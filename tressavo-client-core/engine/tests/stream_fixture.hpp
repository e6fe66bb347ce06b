#pragma once
// An engine over an in-memory store, with helpers to build channel events and read back what
// it did: store rows, shared state, events and effects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::engine::stream_testing {

inline Uuid id(std::uint8_t n, std::uint8_t kind = 0) {
  Uuid u{};
  u.bytes[0] = kind;
  u.bytes[15] = n;
  return u;
}
inline Uuid channel_id(std::uint8_t n) { return id(n, 0xc0); }
inline Uuid user_id(std::uint8_t n) { return id(n, 0xa0); }
// The signed-in user.
inline Uuid me_id() { return user_id(1); }

inline model::Message msg(const Uuid& channel, std::uint64_t seq, const Uuid& author,
                          std::string body = "hello") {
  model::Message m;
  m.channel = channel;
  m.seq = seq;
  m.id = id(static_cast<std::uint8_t>(seq), 0xe0);
  m.author_id = author;
  m.body = std::move(body);
  m.created_at = {1'000'000 + static_cast<std::int64_t>(seq)};
  return m;
}

template <std::size_t K, class D>
ChannelEvent event(const Uuid& channel, std::uint64_t seq, D data) {
  ChannelEvent e;
  e.channel = channel;
  e.seq = seq;
  e.at = {static_cast<std::int64_t>(seq)};
  e.event.value = ChannelEventBody::Value(std::in_place_index<K>, std::move(data));
  return e;
}
inline ChannelEvent new_message(const model::Message& m) {
  return event<0>(m.channel, m.seq, MessageNewData{m});
}
inline ChannelEvent reaction(const Uuid& channel, std::uint64_t seq, std::uint64_t msg_seq) {
  return event<3>(channel, seq, ReactionData{msg_seq, "+1", user_id(2)});
}

template <ServerFrameType K, class... A>
ServerFrame make_frame(A&&... a) {
  return ServerFrame{
      ServerFrame::Value(std::in_place_index<static_cast<std::size_t>(K)>, std::forward<A>(a)...)};
}

struct RecordingHost : RuntimeHost {
  std::vector<RuntimeEvent> events;
  void on_event(RuntimeEvent e) override { events.push_back(std::move(e)); }
};

// Delegates to a real store; write_batch fails while `fail_writes` is set.
class SwitchableStore final : public store::Store {
 public:
  explicit SwitchableStore(std::shared_ptr<store::Store> inner) : inner_(std::move(inner)) {}
  bool fail_writes = false;
  std::size_t batches = 0;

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
    return inner_->apply_retention(cutoff);
  }
  store::Result<std::optional<store::CachedImage>> image(std::string_view key) override {
    return inner_->image(key);
  }
  store::Result<void> put_image(std::string_view key, std::string_view mime,
                                std::span<const std::uint8_t> data, std::uint64_t cap) override {
    if (fail_writes) return std::unexpected(model::CoreError::store("disk full"));
    return inner_->put_image(key, mime, data, cap);
  }

 private:
  std::shared_ptr<store::Store> inner_;
};

inline std::shared_ptr<store::Store> memory_store() {
  auto s = store::open_store_memory();
  if (!s) throw std::runtime_error("no in-memory store");
  return std::make_shared<store::SqliteStore>(std::move(*s));
}

struct SyncFixture : ::testing::Test {
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::shared_ptr<SwitchableStore> db = std::make_shared<SwitchableStore>(memory_store());
  std::unique_ptr<Engine> engine;
  Instant now = Instant{} + std::chrono::hours(1);

  SyncFixture() { engine = std::make_unique<Engine>(config()); }

  EngineConfig config() {
    EngineConfig c;
    c.account_id = id(1, 0x01);
    c.device_id = id(2, 0x02);
    c.client_version = "1.0";
    c.endpoint = *parse_server_endpoint("https://chat.example.com");
    c.state = state;
    c.host = host;
    c.store = db;
    c.meta.me = me();
    return c;
  }

  static model::Me me() {
    model::Me m;
    m.user.id = me_id();
    m.user.display_name = "Me";
    m.company.name = "Acme";
    return m;
  }

  // A known channel of the given kind whose whole history up to `applied` is held.
  void add_channel(const Uuid& c, std::uint64_t applied,
                   model::ChannelKind kind = model::ChannelKind::public_) {
    store::ChannelRecord r;
    r.id = c;
    r.kind = kind;
    r.name =
        kind == model::ChannelKind::public_ ? std::optional<std::string>("general") : std::nullopt;
    r.known = true;
    r.last_seq = applied;
    r.last_read_seq = applied;
    r.seqs = store::ChannelSeqs{applied, applied, {}, applied == 0 ? 0u : 1u};
    put_record(r);
  }
  void put_record(const store::ChannelRecord& r) {
    state->with_write([&](RuntimeStateData& d) {
      d.channels[r.id] = r;
      if (!d.me) d.me = me();
    });
    const store::StoreWrite w{store::StoreWrite::PutChannel{r}};
    ASSERT_TRUE(db->write_batch(std::span<const store::StoreWrite>(&w, 1)));
  }
  void go_live() { engine->connection_phase = 3; }

  store::ChannelRecord record(const Uuid& c) {
    return state->with_read([&](const RuntimeStateData& d) { return d.channels.at(c); });
  }
  std::optional<store::ChannelRecord> stored_record(const Uuid& c) {
    auto r = db->channel(c);
    return r ? *r : std::nullopt;
  }
  bool stored(const Uuid& c, std::uint64_t seq) {
    auto m = db->message(c, seq);
    return m && m->has_value();
  }

  Effects frame(ServerFrame f, std::uint32_t r = 0) {
    return frame_handover(*engine, IncomingFrame{std::move(f), r}, now);
  }
  Effects events(const Uuid& c, std::vector<ChannelEvent> list, bool more = false) {
    return frame(
        make_frame<ServerFrameType::ChannelEvents>(ChannelEvents{c, std::move(list), more}));
  }
  Effects live(ChannelEvent e) {
    return frame(
        make_frame<ServerFrameType::ChannelEvent>(std::make_unique<ChannelEvent>(std::move(e))));
  }
  Effects fetched(FetchRequest request, FetchOutcome outcome) {
    FetchResult result{std::move(request), engine->generation->load(), std::move(outcome)};
    apply_fetch_results(*engine, std::move(result), now);
    return engine->take_effects();
  }
};

inline std::vector<std::string> event_types(const Effects& effects) {
  std::vector<std::string> out;
  for (const auto& e : effects) {
    if (const auto* emit = std::get_if<Effect::Emit>(&e.value)) out.push_back(emit->event.type);
    if (const auto* alert = std::get_if<Effect::EmitAlert>(&e.value))
      out.push_back("alert:" + alert->event.type);
  }
  return out;
}

inline std::vector<FetchRequest> fetches(const Effects& effects) {
  std::vector<FetchRequest> out;
  for (const auto& e : effects) {
    if (const auto* f = std::get_if<Effect::Fetch>(&e.value)) out.push_back(f->request);
  }
  return out;
}

template <class Op>
std::vector<Op> ops(const Effects& effects) {
  std::vector<Op> out;
  for (const auto& e : effects) {
    if (const auto* o = std::get_if<Effect::Op>(&e.value)) {
      if (const auto* v = std::get_if<Op>(&o->op.value)) out.push_back(*v);
    }
  }
  return out;
}

inline const CoreEvent* find_event(const Effects& effects, std::string_view type) {
  for (const auto& e : effects) {
    if (const auto* emit = std::get_if<Effect::Emit>(&e.value))
      if (emit->event.type == type) return &emit->event;
    if (const auto* alert = std::get_if<Effect::EmitAlert>(&e.value))
      if (alert->event.type == type) return &alert->event;
  }
  return nullptr;
}

}  // namespace tressavo::core::engine::stream_testing

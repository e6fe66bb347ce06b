/*
 * Builds a signed-in engine over an in-memory store and feeds it hand-made frames and fetch
 * results. Channel records are put into the store and the shared state alike. A test then sends
 * events through the frame helpers, which return the effects the engine queued, and reads the
 * outcome back from either place. Time is a plain member that moves only when a test changes it.
 */
#pragma once
// An engine signed in over a store whose writes can be made to fail, with helpers to build
// channel events and read back what it did: store rows and shared state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "tressavo/core/engine/session_task.hpp"

namespace tressavo::core::engine::stream_testing {

using namespace testing;

// The signed-in user.
inline Uuid me_id() { return user_id(1); }

inline model::Message msg(const Uuid& channel, std::uint64_t seq, const Uuid& author,
                          std::string body = "hello") {
  model::Message m;
  m.channel = channel;
  m.seq = seq;
  // Only the low byte of seq goes into the id, so seq 1 and 257 would get the same one. Tests that
  // need distinct ids should keep within 255 of each other.
  m.id = id(static_cast<std::uint8_t>(seq), 0xe0);
  m.author_id = author;
  m.body = std::move(body);
  m.created_at = {1'000'000 + static_cast<std::int64_t>(seq)};
  return m;
}

// K is the position of the event's kind in the body variant and is named by the caller, while D is
// deduced. Data that can't form that alternative doesn't compile.
template <std::size_t K, class D>
protocol::ChannelEvent event(const Uuid& channel, std::uint64_t seq, D data) {
  protocol::ChannelEvent e;
  e.channel = channel;
  e.seq = seq;
  e.at = {static_cast<std::int64_t>(seq)};
  e.event.value = protocol::ChannelEventBody::Value(std::in_place_index<K>, std::move(data));
  return e;
}
inline protocol::ChannelEvent new_message(const model::Message& m) {
  return event<0>(m.channel, m.seq, protocol::MessageNewData{m});
}
// seq is the reaction's own place in the channel's sequence; msg_seq is the message it is attached
// to.
inline protocol::ChannelEvent reaction(const Uuid& channel, std::uint64_t seq,
                                       std::uint64_t msg_seq) {
  return event<3>(channel, seq, protocol::ReactionData{msg_seq, "+1", user_id(2)});
}

struct StreamFixture : ::testing::Test {
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::shared_ptr<FailingStore> db = std::make_shared<FailingStore>(memory_store());
  std::unique_ptr<Engine> engine;
  Instant now = Instant{} + std::chrono::hours(1);

  // Built in the constructor's body, when the host, state and store that config() copies already
  // exist.
  StreamFixture() { engine = std::make_unique<Engine>(config()); }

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
    // For applied = 5 this is {5, 5, {}, 1}; an empty channel has zeros throughout.
    r.seqs = store::ChannelSeqs{applied, applied, {}, applied == 0 ? 0u : 1u};
    put_record(r);
  }
  // Writes memory and store together so that both start out equal. A failed assertion leaves only
  // this helper, not the test that called it.
  void put_record(const store::ChannelRecord& r) {
    state->with_write([&](RuntimeStateData& d) {
      d.channels[r.id] = r;
      if (!d.me) d.me = me();
    });
    const store::StoreWrite w{store::StoreWrite::PutChannel{r}};
    ASSERT_TRUE(db->write_batch(std::span<const store::StoreWrite>(&w, 1)));
  }
  void go_live() { engine->session.connection_phase = 3; }

  // Throws for a channel the shared state doesn't hold. Use stored_record to look at the store's
  // copy.
  store::ChannelRecord record(const Uuid& c) {
    return state->with_read([&](const RuntimeStateData& d) { return d.channels.at(c); });
  }
  // A failed read and a missing row both come back empty, so this can't tell them apart.
  std::optional<store::ChannelRecord> stored_record(const Uuid& c) {
    auto r = db->channel(c);
    return r ? *r : std::nullopt;
  }
  bool stored(const Uuid& c, std::uint64_t seq) {
    auto m = db->message(c, seq);
    return m && m->has_value();
  }

  Effects frame(protocol::ServerFrame f, std::uint32_t r = 0) {
    return frame_handover(*engine, protocol::IncomingFrame{std::move(f), r}, now);
  }
  Effects events(const Uuid& c, std::vector<protocol::ChannelEvent> list, bool more = false) {
    return frame(make_frame<protocol::ServerFrameType::ChannelEvents>(
        protocol::ChannelEvents{c, std::move(list), more}));
  }
  Effects live(protocol::ChannelEvent e) {
    return frame(make_frame<protocol::ServerFrameType::ChannelEvent>(
        std::make_unique<protocol::ChannelEvent>(std::move(e))));
  }
  // Stamps the result with the engine's current generation, as if the fetch had been started just
  // now. A result from an earlier generation has to be built by hand. The returned effects include
  // any that were already queued before the call.
  Effects fetched(FetchRequest request, FetchOutcome outcome) {
    FetchResult result{std::move(request), engine->session.generation->load(), std::move(outcome)};
    apply_fetch_results(*engine, std::move(result), now);
    return engine->take_effects();
  }
};

}  // namespace tressavo::core::engine::stream_testing

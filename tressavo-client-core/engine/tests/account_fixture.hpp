/*
 * Wires a real engine to a recording host, a shared state and an in-memory store for each test. A
 * test usually signs in and adds channels, then drives the engine with run or frame and reads the
 * resulting effects. The shared state and the store can be checked separately, which shows whether
 * a change reached memory, the store or both. Time stands still unless a test changes the two
 * clock fields itself.
 */
#pragma once
// An engine over a store whose writes can be made to fail, with the account's user and channels
// and helpers to run commands and frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"

namespace tressavo::core::engine::testing {

using namespace std::chrono_literals;

inline model::User user(std::uint8_t n, std::string name, model::Role role = model::Role::member) {
  model::User u;
  u.id = user_id(n);
  u.display_name = std::move(name);
  u.email = "u" + std::to_string(n) + "@example.com";
  u.role = role;
  u.enabled = true;
  return u;
}

// By default messages 1 to 10 exist and none is read; handlers that compare read positions depend
// on these two numbers.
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

// A public channel as a REST reply gives it.
inline model::Channel server_channel(const Uuid& id) {
  model::Channel c;
  c.id = id;
  c.kind = model::ChannelKind::public_;
  c.name = "general";
  c.last_seq = 4;
  return c;
}

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() {
    // The store has to exist before config() copies its pointer. The host and the state are
    // already there, built by their member initializers.
    store = std::make_shared<FailingStore>(memory_store());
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
    // Fetches are accepted but never run, so a test that needs an answer has to supply it.
    c.spawn_fetch = [](FetchRequest, std::uint64_t, const std::string&) {};
    return c;
  }

  // The user record of the account, in the engine and the shared state.
  void sign_in(model::Role role = model::Role::member) {
    model::Me me;
    me.user = user(1, "Me", role);
    me.company.name = "Acme";
    // Both copies are set because current_me looks at meta first and the shared state second.
    engine->meta.me = me;
    state->with_write([&](RuntimeStateData& d) { d.me = me; });
  }

  void add_channel(store::ChannelRecord r) {
    const store::StoreWrite w = store::StoreWrite::PutChannel{r};
    // A failed write returns from this helper at once, before the shared state is touched.
    ASSERT_TRUE(store->write_batch(std::span(&w, 1)));
    state->with_write([&](RuntimeStateData& d) { d.channels.insert_or_assign(r.id, r); });
  }

  // Sets the phase directly, with no handshake; 3 is also the phase in which the tick may start a
  // token refresh.
  void live() { engine->session.connection_phase = 3; }

  SyncCommandResult run(RuntimeCommand::Value command) {
    RuntimeCommand c{std::move(command)};
    // Goes straight to the sync routing, so a command without a handler there comes back as an
    // error.
    return apply_sync_command(*engine, c, now, wall_now);
  }

  Effects frame(protocol::ServerFrame f, std::uint32_t r = 0) {
    return frame_handover(*engine, protocol::IncomingFrame{std::move(f), r}, now);
  }

  Effects take() { return engine->take_effects(); }

  store::ChannelRecord state_channel(std::uint8_t n) {
    // Throws if the channel is not in the shared state, so a test for a removed channel needs
    // another check.
    return state->with_read(
        [&](const RuntimeStateData& d) { return d.channels.at(channel_id(n)); });
  }
  std::optional<store::ChannelRecord> stored_channel(std::uint8_t n) {
    auto r = store->channel(channel_id(n));
    EXPECT_TRUE(r);
    // Empty both when the channel is not stored and when the read failed, but a failed read also
    // fails the test.
    return r ? *r : std::nullopt;
  }
  store::AccountMeta stored_meta() {
    auto m = store->load_meta();
    EXPECT_TRUE(m);
    return m ? *m : store::AccountMeta{};
  }

  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::shared_ptr<FailingStore> store;
  std::unique_ptr<Engine> engine;
  // Starting an hour in leaves room for instants before now.
  Instant now = Instant{} + std::chrono::hours(1);
  common::Timestamp wall_now{1'800'000'000'000'000};
};

}  // namespace tressavo::core::engine::testing

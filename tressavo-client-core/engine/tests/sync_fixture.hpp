/*
 * Lets a test hand server frames and runtime commands directly to an engine and get back the
 * effects, with the fixture's own clock values passed along so that nothing waits for real time.
 * The engine writes through the failing store, while assertions read the inner store beneath it
 * and so see what really arrived there. Runtime state is shared by pointer: a channel added to it
 * is visible to the engines made here, but is not thereby stored.
 */
#pragma once
// An engine over a store whose writes can be made to fail, with clocks the test moves and
// outbox entries to start it with.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"

namespace tressavo::core::engine::testing {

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
    // Reads the member at call time, so a later advance() reaches an engine already built. The
    // engine must not outlive the fixture.
    e->wall_clock = [this] { return wall; };
    return e;
  }

  // Moves both clocks.
  void advance(std::chrono::milliseconds d) {
    now += d;
    // The wall clock counts microseconds: five minutes arrive as 300,000 ms and add 300,000,000.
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

  Effects frame(protocol::ServerFrame f, std::uint32_t r = 0) {
    return frame_handover(*engine, protocol::IncomingFrame{std::move(f), r}, now);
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
  // Stays last: members initialise in declaration order, and make_engine() copies the host, state
  // and store pointers declared above.
  std::unique_ptr<Engine> engine = make_engine();
};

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

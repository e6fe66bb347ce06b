/*
 * Feeds runtime commands straight to an engine, with no connection behind it, and checks the
 * outcome, the session fields and the queued effects. Tests go through run(), which wraps a
 * command value and passes it to dispatch_runtime_command with fixed times. A caller waiting for
 * an answer is played by a oneshot channel whose receiver the test polls.
 */
#include "tressavo/core/engine/command_dispatch.hpp"

#include <gtest/gtest.h>

namespace tressavo::core::engine {
namespace {

struct NullHost : RuntimeHost {
  void on_event(RuntimeEvent) override {}
};

struct CommandTest : ::testing::Test {
  // The config is built by a lambda called on the spot, so the engine can be initialised as a
  // member and starts fresh for each test.
  Engine engine{[] {
    EngineConfig c;
    c.state = std::make_shared<RuntimeState>();
    c.host = std::make_shared<NullHost>();
    return c;
  }()};
  Instant now = Instant{} + std::chrono::hours(1);
  common::Timestamp wall{1'700'000'000'000'000};

  CommandOutcome run(RuntimeCommand::Value v) {
    return dispatch_runtime_command(engine, RuntimeCommand{std::move(v)}, now, wall);
  }
};

TEST_F(CommandTest, SessionControlArms) {
  engine.session.parked = true;
  EXPECT_EQ(run(RuntimeCommand::SetActive{true}), CommandOutcome{});
  EXPECT_TRUE(engine.session.active);
  EXPECT_FALSE(engine.session.parked) << "making an account active clears the park";
  EXPECT_EQ(run(RuntimeCommand::SetActive{false}), CommandOutcome{});
  EXPECT_FALSE(engine.session.active);
  EXPECT_EQ(run(RuntimeCommand::NetworkChanged{}), CommandOutcome{});
  EXPECT_TRUE(engine.session.reconnect_now);
  // Session control works through the session fields alone; none of the three commands may leave
  // an effect behind.
  EXPECT_TRUE(engine.take_effects().empty());
}

TEST_F(CommandTest, ASecondStopReplacesTheFirstAndReleasesItsCaller) {
  auto [tx1, rx1] = runtime::make_oneshot<runtime::Done>();
  auto [tx2, rx2] = runtime::make_oneshot<runtime::Done>();
  EXPECT_EQ(run(RuntimeCommand::Stop{std::move(tx1)}), CommandOutcome{1000});
  // The index of try_get() tells the state: 0 is still waiting, 1 holds a value, 2 means the
  // sender went away without answering.
  EXPECT_EQ(rx1.try_get().index(), 0u);
  EXPECT_EQ(run(RuntimeCommand::Stop{std::move(tx2)}), CommandOutcome{1000});
  EXPECT_EQ(rx1.try_get().index(), 2u) << "the first caller is released";
  EXPECT_EQ(rx2.try_get().index(), 0u) << "the second waits for the end";
  // Plays the end of the run, which answers whichever stop reply the engine holds at that time;
  // here that is the second.
  engine.stop_reply->sender.send(runtime::Done{});
  EXPECT_EQ(rx2.try_get().index(), 1u);
}

TEST_F(CommandTest, PageRequestsAreFetchedOnce) {
  run(RuntimeCommand::LoadOlder{Uuid{}, 40});
  run(RuntimeCommand::LoadOlder{Uuid{}, 40});
  run(RuntimeCommand::LoadThread{Uuid{}, 7});
  auto effects = engine.take_effects();
  // Three requests give two fetches: the second LoadOlder equals the first, which is still
  // pending.
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0], (Effect{Effect::Fetch{FetchRequest{FetchRequest::Before{Uuid{}, 40}}}}));
  EXPECT_EQ(effects[1], (Effect{Effect::Fetch{FetchRequest{FetchRequest::Thread{Uuid{}, 7}}}}));
}

TEST_F(CommandTest, RepliedArmsAlwaysAnswerAndCarryTheHandlersError) {
  auto [put_tx, put_rx] = runtime::make_oneshot<common::Result<void, model::CoreError>>();
  run(RuntimeCommand::PutChannel{std::make_unique<ChannelWithMembership>(), std::move(put_tx)});
  auto put = put_rx.try_get();
  ASSERT_EQ(put.index(), 1u) << "answered, not dropped";
  // Index 1 only proves that a reply came; the Result inside it must still be inspected for the
  // error.
  EXPECT_FALSE(std::get<1>(put).has_value()) << "a failed handler is not reported as success";

  auto [send_tx, send_rx] = runtime::make_oneshot<common::Result<Uuid, model::CoreError>>();
  run(RuntimeCommand::Send{Draft{}, Uuid{}, std::move(send_tx)});
  auto sent = send_rx.try_get();
  ASSERT_EQ(sent.index(), 1u);
  EXPECT_FALSE(std::get<1>(sent).has_value());
  EXPECT_TRUE(engine.take_effects().empty()) << "a refused send queues nothing";
}

}  // namespace
}  // namespace tressavo::core::engine

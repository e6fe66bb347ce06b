// The calls other tasks make on a running account runtime, against the real session task
// (inactive, so it serves commands without a connection).
#include "tressavo/core/engine/runtime_calls.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "account_fixture.hpp"

namespace tressavo::core::engine {
namespace {

using namespace testing;
using model::CoreError;

// Runs the real session coroutine on a loop that the test drives by hand. The engine is moved into
// the session, so tests act through the command sender and look at the results in the shared state
// and the store.
class RuntimeCallsTest : public AccountTest {
 protected:
  RuntimeCallsTest() {
    sign_in();  // before the session task takes the engine
    SessionOptions o;
    o.clock = clock;
    o.mailbox = mailbox;
    commands = mailbox->command_sender();
    // This only schedules the session; it makes progress while call() or stop() runs the loop. The
    // handler sets ended whether the session returned or threw.
    boost::asio::co_spawn(io, run_session(std::move(engine), std::move(o)),
                          [this](std::exception_ptr) { ended = true; });
  }

  // Runs one call to its end on the loop that also runs the session task.
  template <class T>
  T call(boost::asio::awaitable<T> op) {
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
      // Rethrown out of run_one, so an exception in the call fails the test.
      if (e) std::rethrow_exception(e);
      out.emplace(std::move(v));
    });
    // Needed before each run: a loop that ran out of work stays stopped, and run_one would return
    // 0 at once.
    io.restart();
    // Stops as soon as the result is there, leaving the session suspended for the next call. Zero
    // from run_one means nothing is left that could produce an answer.
    while (!out && io.run_one() > 0) {
    }
    EXPECT_TRUE(out.has_value()) << "the call never returned";
    return std::move(*out);
  }
  void stop() {
    bool done = false;
    boost::asio::co_spawn(io, stop_account_runtime(commands),
                          [&](std::exception_ptr) { done = true; });
    io.restart();
    while (!done && io.run_one() > 0) {
    }
    EXPECT_TRUE(done);
  }

  boost::asio::io_context io;
  // Must be declared before the mailbox, whose initializer uses it.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<SessionMailbox> mailbox = std::make_shared<SessionMailbox>(clock);
  RuntimeCommands commands;
  bool ended = false;
};

TEST_F(RuntimeCallsTest, CallsAreAnsweredByTheRuntimeUntilItStops) {
  const Uuid c = channel_id(1);
  ASSERT_TRUE(call(runtime_put_channel(commands, server_channel(c), model::Membership{})));
  EXPECT_TRUE(state->with_read([&](const RuntimeStateData& d) { return d.channels.contains(c); }));

  auto sent = call(runtime_send_draft(commands, Draft{"hello", {}, {}, {}, {}}, c));
  ASSERT_TRUE(sent) << sent.error();
  auto outbox = store->outbox();
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  // The id handed to the caller is that of the stored outbox entry, so the caller can find its
  // message again.
  EXPECT_EQ(outbox->front().id, *sent);

  // The engine's refusals come back as they are.
  struct Refusal {
    const char* name;
    // A factory, because an awaitable can be run only once. The array keeps the lambda alive while
    // the coroutine made from it uses its captures.
    std::function<boost::asio::awaitable<common::Result<void, CoreError>>()> op;
    CoreError error;
  };
  const Refusal refusals[] = {
      {"draft to an unknown channel",
       [&]() -> boost::asio::awaitable<common::Result<void, CoreError>> {
         // Named: g++ 12 destroys a temporary argument of a co_await expression twice.
         Draft draft{"x", {}, {}, {}, {}};
         const Uuid unknown = channel_id(9);
         auto op = runtime_send_draft(commands, std::move(draft), unknown);
         auto r = co_await std::move(op);
         // Drops the id and passes on only the error, so that both refusals fit one result type.
         if (!r) co_return std::unexpected(r.error());
         co_return common::Result<void, CoreError>{};
       },
       CoreError::invalid("unknown channel")},
      {"a new message is no change",
       [&] {
         return runtime_enqueue_op(commands, store::OutboxPayload{store::OutboxSend{"x", {}, {}}},
                                   c);
       },
       CoreError::invalid("a new message is not a change")},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto out = call(r.op());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), r.error);
  }

  stop();
  // The session coroutine itself must have finished, not merely answered the stop.
  EXPECT_TRUE(ended);
  const CoreError stopped{CoreError::RuntimeStopped{}};
  auto after_send = call(runtime_send_draft(commands, Draft{"late", {}, {}, {}, {}}, c));
  ASSERT_FALSE(after_send);
  EXPECT_EQ(after_send.error(), stopped);
  auto after_put = call(runtime_put_channel(commands, server_channel(c), model::Membership{}));
  ASSERT_FALSE(after_put);
  EXPECT_EQ(after_put.error(), stopped);
  // A reaction is a valid change, so the error can only come from the stopped runtime and not from
  // the refusal tested above.
  auto after_op = call(
      runtime_enqueue_op(commands, store::OutboxPayload{store::OutboxReaction{4, "+1", true}}, c));
  ASSERT_FALSE(after_op);
  EXPECT_EQ(after_op.error(), stopped);
  stop();  // a stopped runtime answers at once
}

}  // namespace
}  // namespace tressavo::core::engine

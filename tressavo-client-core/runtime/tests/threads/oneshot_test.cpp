/*
 * Exercises a one-shot channel, in which one sender hands at most one value to one receiver,
 * through both ways of taking the answer: awaiting receive() and polling try_get(). The awaiting
 * tests run with the receiver first and with the sender first, and expect the same result either
 * way. Single-threaded cases advance the io_context by hand, while the last test races a plain
 * thread against a coroutine on a pool.
 */
#include "tressavo/core/runtime/oneshot.hpp"

#include <boost/asio/thread_pool.hpp>
#include <future>
#include <string>
#include <thread>

#include "runtime_test_support.hpp"

namespace tressavo::core::runtime::test {
namespace {

TEST(OneShot, DeliversTheValueToAWaitingOrALateReceiver) {
  for (bool wait_first : {true, false}) {
    SCOPED_TRACE(wait_first ? "receiver waits first" : "value sent first");
    asio::io_context io;
    auto [tx, rx] = make_oneshot<std::string>();
    std::optional<Reply<std::string>> got;
    if (!wait_first) {
      EXPECT_TRUE(tx.send("hello"));
    }
    spawn(io, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
      auto r = co_await rx.receive();
      got = std::move(r);
    });
    run_ready(io);
    // When the receiver waits first, the run above only carries the coroutine to its suspension in
    // receive(), so got is still empty and a second run is needed to resume it after the send.
    if (wait_first) {
      EXPECT_FALSE(got);
      EXPECT_TRUE(tx.send("hello"));
      run_ready(io);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Reply<std::string>("hello"));
  }
}

TEST(OneShot, ADroppedSenderGivesStopped) {
  for (bool wait_first : {true, false}) {
    SCOPED_TRACE(wait_first ? "receiver waits first" : "sender dropped first");
    asio::io_context io;
    auto [tx, rx] = make_oneshot<int>();
    // Holding the sender in an optional lets the test destroy it at a chosen moment with reset().
    std::optional<OneShotSender<int>> sender(std::move(tx));
    std::optional<Reply<int>> got;
    if (!wait_first) sender.reset();
    spawn(io, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
      auto r = co_await rx.receive();
      got = std::move(r);
    });
    run_ready(io);
    if (wait_first) {
      EXPECT_FALSE(got);
      sender.reset();
      run_ready(io);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Reply<int>(std::unexpected(Stopped{})));
  }
}

TEST(OneShot, TryGetSeesEmptyThenTheValueOnceThenStopped) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_EQ(rx.try_get().index(), 0u);
  EXPECT_TRUE(tx.send(5));
  // The index of the result tells the states apart: 0 is nothing yet, 1 is the value, 2 is that no
  // answer can come any more.
  auto first = rx.try_get();
  ASSERT_EQ(first.index(), 1u);
  EXPECT_EQ(std::get<1>(first), 5);
  EXPECT_EQ(rx.try_get().index(), 2u) << "an answer is taken only once";

  auto [tx2, rx2] = make_oneshot<int>();
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx2.try_get().index(), 2u);
}

TEST(OneShot, SendingToAGoneReceiverReportsIt) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_FALSE(tx.receiver_gone());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_FALSE(tx.send(1));
}

TEST(OneShot, AnswerFromAnotherThread) {
  asio::thread_pool pool(2);
  for (int i = 0; i < 200; ++i) {
    auto [tx, rx] = make_oneshot<int>();
    std::promise<Reply<int>> got;
    spawn(pool, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
      got.set_value(co_await rx.receive());
    });
    // For i = 0, 3, 6 and so on the thread returns without sending; tx belongs to the thread's
    // callable and is destroyed with it, which must still wake the receiver.
    std::thread t([tx = std::move(tx), i]() mutable {
      if (i % 3 == 0) return;  // dropped unanswered
      tx.send(i);
    });
    auto r = got.get_future().get();
    t.join();
    if (i % 3 == 0) {
      EXPECT_FALSE(r.has_value());
    } else {
      EXPECT_EQ(r, Reply<int>(i));
    }
  }
  pool.join();
}

}  // namespace
}  // namespace tressavo::core::runtime::test

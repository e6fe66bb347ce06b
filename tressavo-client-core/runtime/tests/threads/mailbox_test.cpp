/*
 * Tests a mailbox that merges three bounded queues (commands, fetches, inbound) and a deadline
 * into one awaited receive(). Senders either try once or wait for room, and a refused item travels
 * back inside the error. Most tests run on one io_context with a manual clock: they spawn a
 * coroutine, call run_ready(), change something and run again, so every wake-up happens at a known
 * step. The last test puts producers, receiver and clock on several threads and checks that each
 * item arrives once and in order.
 */
#include "tressavo/core/runtime/mailbox.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime_test_support.hpp"
#include "tressavo/core/runtime/oneshot.hpp"

namespace tressavo::core::runtime::test {
namespace {

// Owns memory, as commands do: a waiting send must neither lose nor double-free it.
struct Cmd {
  int v = 0;
  int producer = 0;
  // Forty characters exceed the inline buffer of the common std::string implementations, so each
  // command owns heap memory and a bad move or double destruction has something to break.
  std::string text = std::string(40, 'c');
};
// Same fields as the inbound item but a separate type; the result's index tells which queue an
// item came from, and producer matters only in the concurrent test.
struct Fetched {
  int v = 0;
  int producer = 0;
};
struct In {
  int v = 0;
  int producer = 0;
};
using Box = Mailbox<Cmd, Fetched, In>;

// Indexes 0 to 2 are items of the three queues. A deadline (3) or an ended queue (4) carries no
// value and gives -1.
int value_of(const Received<Cmd, Fetched, In>& r) {
  switch (r.index()) {
    case 0:
      return std::get<0>(r).v;
    case 1:
      return std::get<1>(r).v;
    case 2:
      return std::get<2>(r).v;
  }
  return -1;
}

// The clock moves only when a test advances it, so a deadline cannot pass by accident during a
// slow run.
struct MailboxTest : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(MailboxTest, TrySendAnswersFullAndClosedAndHandsTheItemBack) {
  struct Case {
    const char* name;
    std::size_t prefill;
    bool close;
    std::optional<SendFailure> expected;
  };
  const Case cases[] = {
      {"room", 0, false, std::nullopt},
      {"one place left", 1, false, std::nullopt},
      {"full", 2, false, SendFailure::Full},
      {"closed and empty", 0, true, SendFailure::Closed},
      {"closed and full", 2, true, SendFailure::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Box box(clock, {.commands = 2, .fetches = 2, .inbound = 2});
    auto tx = box.command_sender();
    // Each queue holds two, so a prefill of 1 leaves room for the item 42 and a prefill of 2 makes
    // it bounce as Full.
    for (std::size_t i = 0; i < c.prefill; ++i) ASSERT_TRUE(tx.try_send(Cmd{int(i)}));
    // Closing comes after the prefill, so the last case meets both conditions at once and pins
    // down that Closed is reported ahead of Full.
    if (c.close) box.close();
    auto r = tx.try_send(Cmd{42});
    if (!c.expected) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().why, *c.expected);
      // The refused command must come back whole, so that the caller can retry or dispose of it.
      EXPECT_EQ(r.error().item.v, 42);
    }
  }
}

TEST_F(MailboxTest, WaitingSendersFailWithTheirItemsWhenTheMailboxCloses) {
  Box box(clock, {.commands = 1});
  auto tx = box.command_sender();
  ASSERT_TRUE(tx.try_send(Cmd{0}));
  // An empty optional means the send is still waiting, which keeps that state apart from a send
  // that finished with a failure.
  std::vector<std::optional<SendResult<Cmd>>> results(3);
  for (int i = 0; i < 3; ++i) {
    spawn(io, [&, i]() -> asio::awaitable<void> {
      Cmd cmd{10 + i};
      auto r = co_await tx.send(std::move(cmd));
      results[i] = std::move(r);
    });
  }
  run_ready(io);
  for (const auto& r : results) EXPECT_FALSE(r.has_value()) << "a sender got through a full queue";
  box.close();
  run_ready(io);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(results[i].has_value());
    ASSERT_FALSE(results[i]->has_value());
    EXPECT_EQ(results[i]->error().why, SendFailure::Closed);
    // Each waiter must get its own command back (10, 11 and 12), not just any of the queued ones.
    EXPECT_EQ(results[i]->error().item.v, 10 + i);
  }
  // And a later waiting send fails at once.
  std::optional<SendResult<Cmd>> late;
  spawn(io, [&]() -> asio::awaitable<void> {
    Cmd cmd{99};
    auto r = co_await tx.send(std::move(cmd));
    late = std::move(r);
  });
  run_ready(io);
  ASSERT_TRUE(late && !late->has_value());
  EXPECT_EQ(late->error().why, SendFailure::Closed);
}

TEST_F(MailboxTest, AWaitingSenderMovesInWhenTheReceiverTakesAnItem) {
  Box box(clock, {.commands = 1});
  auto tx = box.command_sender();
  ASSERT_TRUE(tx.try_send(Cmd{1}));
  std::optional<SendResult<Cmd>> sent;
  spawn(io, [&]() -> asio::awaitable<void> {
    Cmd cmd{2};
    auto r = co_await tx.send(std::move(cmd));
    sent = std::move(r);
  });
  run_ready(io);
  EXPECT_FALSE(sent);
  std::vector<int> got;
  spawn(io, [&]() -> asio::awaitable<void> {
    // Taking item 1 frees the only place, the waiting send moves item 2 into it, and the second
    // round receives that one.
    for (int i = 0; i < 2; ++i) got.push_back(value_of(co_await box.receive({})));
  });
  run_ready(io);
  ASSERT_TRUE(sent && sent->has_value());
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST_F(MailboxTest, TheCommandQueueEndsOnlyAfterTheLastSenderIsGoneAndItsItemsAreTaken) {
  Box box(clock);
  std::optional<Box::CommandSender> a = box.command_sender();
  // A copy counts as a sender of its own, so the queue has two ends to lose before it may report
  // its end.
  std::optional<Box::CommandSender> b = *a;
  ASSERT_TRUE(a->try_send(Cmd{7}));
  std::vector<std::string> seen;
  bool done = false;
  spawn(io, [&]() -> asio::awaitable<void> {
    for (;;) {
      // With fetches switched off and no deadline, the loop is left waiting for commands or for
      // the end of their queue.
      auto r = co_await box.receive({.commands = true, .fetches = false, .deadline = {}});
      if (r.index() == 0) {
        seen.push_back("cmd " + std::to_string(std::get<0>(r).v));
      } else if (auto* e = std::get_if<QueueEnded>(&r)) {
        seen.push_back(e->source == Source::Commands ? "ended" : "other end");
        break;
      }
    }
    done = true;
  });
  run_ready(io);
  EXPECT_EQ(seen, (std::vector<std::string>{"cmd 7"}));
  // The queue is already empty here, so only the remaining copy b keeps it from ending.
  a.reset();
  run_ready(io);
  EXPECT_FALSE(done) << "one sender is still there";
  b.reset();
  run_ready(io);
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, (std::vector<std::string>{"cmd 7", "ended"}));
}

TEST_F(MailboxTest, QueuedRepliesOfDroppedItemsReportStoppedOnClose) {
  using ReplyBox = Mailbox<OneShotSender<int>, Fetched, In>;
  ReplyBox box(clock);
  auto [reply_tx, reply_rx] = make_oneshot<int>();
  // The command is itself the sending end of a one-shot reply, and once queued the mailbox is its
  // only owner.
  ASSERT_TRUE(box.command_sender().try_send(std::move(reply_tx)));
  // Nobody receives the command, so Stopped can only reach the reply's receiver when the queued
  // sender is destroyed. The box is still alive at the check, which means closing must drop the
  // queued items and not leave that to the destructor.
  box.close();
  std::optional<Reply<int>> reply;
  spawn(io, [&, rx = std::move(reply_rx)]() mutable -> asio::awaitable<void> {
    auto r = co_await rx.receive();
    reply = std::move(r);
  });
  run_ready(io);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, std::unexpected(Stopped{}));
}

TEST_F(MailboxTest, TheDeadlineIsASourceOfTheSelect) {
  Box box(clock);
  auto tx = box.command_sender();
  std::vector<std::string> seen;
  // The deadline is computed when the coroutine body runs, so run_ready() has to come before
  // advance(); otherwise the wait would be measured from the later time.
  auto receive_once = [&](Duration in) {
    spawn(io, [&, in]() -> asio::awaitable<void> {
      auto r = co_await box.receive({.deadline = clock->now() + in});
      seen.push_back(r.index() == 3 ? "deadline" : "item " + std::to_string(value_of(r)));
    });
  };
  receive_once(std::chrono::seconds(5));
  run_ready(io);
  clock->advance(std::chrono::seconds(4));
  run_ready(io);
  EXPECT_TRUE(seen.empty());
  // 4 + 1 seconds reaches the 5 second deadline exactly, which is enough to end the wait.
  clock->advance(std::chrono::seconds(1));
  run_ready(io);
  EXPECT_EQ(seen, (std::vector<std::string>{"deadline"}));

  // An item before the deadline wins, and its timer does not stay behind.
  receive_once(std::chrono::seconds(5));
  run_ready(io);
  ASSERT_TRUE(tx.try_send(Cmd{3}));
  run_ready(io);
  EXPECT_EQ(seen, (std::vector<std::string>{"deadline", "item 3"}));
  EXPECT_EQ(clock->pending_timers(), 0u);
  // Goes well past the second wait's deadline; a timer left behind would have its chance to fire
  // here, yet seen must stay at two entries.
  clock->advance(std::chrono::seconds(10));
  run_ready(io);
  EXPECT_EQ(seen.size(), 2u);
}

// Counts the timers the mailbox asks for.
struct CountingClock : Clock {
  ManualClock manual;
  // Counts calls to start_timer() only. Arming an existing timer again goes through the timer
  // object itself and leaves this number alone, which is how the test tells reuse from a new
  // timer.
  int started = 0;
  Instant now() const override { return manual.now(); }
  common::Timestamp wall_now() const override { return manual.wall_now(); }
  std::shared_ptr<ClockTimer> start_timer(asio::any_io_executor ex, Instant at,
                                          std::move_only_function<void()> fire) override {
    ++started;
    return manual.start_timer(std::move(ex), at, std::move(fire));
  }
  void advance(Duration d) { manual.advance(d); }
  std::size_t pending_timers() const { return manual.pending_timers(); }
};

TEST_F(MailboxTest, WaitsEndedByTheirDeadlineShareOneTimer) {
  auto counting = std::make_shared<CountingClock>();
  Box box(counting);
  auto tx = box.command_sender();
  std::vector<std::string> seen;
  bool stop = false;
  spawn(io, [&]() -> asio::awaitable<void> {
    // The session's tick: a deadline one second after the last.
    auto next = counting->now() + std::chrono::seconds(1);
    // next moves on only when a deadline was reported. After an item the same instant is waited
    // for again, so traffic does not push the tick back.
    while (!stop) {
      auto r = co_await box.receive({.deadline = next});
      if (r.index() == 3) {
        next += std::chrono::seconds(1);
        seen.push_back("tick");
      } else {
        seen.push_back("item " + std::to_string(value_of(r)));
      }
    }
  });
  run_ready(io);
  for (int i = 0; i < 5; ++i) {
    counting->advance(std::chrono::seconds(1));
    run_ready(io);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(counting->started, 1) << "one timer armed again for every tick";

  // An item before the deadline cancels that timer; the deadline still comes on time.
  ASSERT_TRUE(tx.try_send(Cmd{7}));
  run_ready(io);
  EXPECT_EQ(counting->pending_timers(), 1u) << "the next wait's timer, and only it";
  counting->advance(std::chrono::seconds(1));
  run_ready(io);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"tick", "tick", "tick", "tick", "tick", "item 7", "tick"}));
  // A cancelled timer cannot be armed again, so the wait after item 7 had to start a second one;
  // the tick that followed reused it.
  EXPECT_EQ(counting->started, 2);
  // Set before close(), because the receive that closing wakes must find it true or the loop would
  // go round again.
  stop = true;
  box.close();
  run_ready(io);
  EXPECT_EQ(counting->pending_timers(), 0u);
}

TEST_F(MailboxTest, ReadySourcesAreTakenInAFairOrder) {
  // Room for all 400 items per queue, so the try_send calls below cannot fail for lack of space.
  Box box(clock, {.commands = 400, .fetches = 400, .inbound = 400}, /*seed=*/1234);
  auto c = box.command_sender();
  auto f = box.fetch_sender();
  auto in = box.open_inbound();
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(c.try_send(Cmd{i}));
    ASSERT_TRUE(f.try_send(Fetched{i}));
    ASSERT_TRUE(in.try_send(In{i}));
  }
  std::map<std::size_t, int> counts;
  spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 400; ++i) {
      // A deadline of now has already passed, which makes it a fourth source that is ready every
      // time. The 400 receives cannot empty a queue of 400, so all four stay ready throughout; an
      // even share would be 100 each, and the bound of 60 leaves room for chance.
      auto r = co_await box.receive(
          {.commands = true, .fetches = true, .inbound = true, .deadline = clock->now()});
      ++counts[r.index()];
    }
  });
  run_ready(io);
  ASSERT_EQ(counts.size(), 4u) << "some source was never chosen";
  for (auto [source, n] : counts) EXPECT_GT(n, 60) << "source " << source << " starved";
}

TEST_F(MailboxTest, InboundQueueBelongsToOneConnection) {
  Box box(clock);
  auto first = box.open_inbound();
  ASSERT_TRUE(first.try_send(In{1}));
  // Opening again replaces the connection: item 1 is discarded and the first sender is cut off,
  // although it still exists.
  auto second = box.open_inbound();
  EXPECT_EQ(box.queued(Source::Inbound), 0u) << "input of the old connection was kept";
  auto stale = first.try_send(In{2});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().why, SendFailure::Closed);
  ASSERT_TRUE(second.try_send(In{3}));

  std::vector<std::string> seen;
  spawn(io, [&]() -> asio::awaitable<void> {
    for (;;) {
      auto r = co_await box.receive(
          {.commands = false, .fetches = false, .inbound = true, .deadline = {}});
      if (r.index() == 2) {
        seen.push_back("in " + std::to_string(std::get<2>(r).v));
      } else {
        seen.push_back("ended");
        break;
      }
    }
  });
  run_ready(io);
  EXPECT_EQ(seen, (std::vector<std::string>{"in 3"}));
  { auto gone = std::move(second); }
  // The block above moved the only sender of this connection into a local that died at once, so
  // the receiver now sees the inbound queue end.
  run_ready(io);
  EXPECT_EQ(seen, (std::vector<std::string>{"in 3", "ended"}));
  // Dropping a sender of an earlier connection does not end the current one.
  auto third = box.open_inbound();
  { auto gone = std::move(first); }
  // The sender destroyed just above belonged to a replaced connection; had it been counted against
  // the current one, this send would be refused.
  EXPECT_TRUE(third.try_send(In{4}));
}

// Producers on a pool send to all three queues, waiting when full, while a clock thread keeps
// deadlines passing; the receiver must see every item exactly once and each producer's items in
// order.
TEST_F(MailboxTest, NoItemIsLostOrDuplicatedUnderConcurrentSelect) {
  constexpr int producers = 3;
  constexpr int per_queue = 300;
  asio::thread_pool pool(4);
  // Capacities far below the 300 items each producer puts into a queue force senders to wait again
  // and again, so the hand-over from a waiting send to the receiver is exercised constantly.
  Box box(clock, {.commands = 4, .fetches = 2, .inbound = 3});
  auto inbound = box.open_inbound();
  std::atomic<int> producers_done{0};
  for (int p = 0; p < producers; ++p) {
    spawn(pool,
          [&, p, c = box.command_sender(), f = box.fetch_sender(),
           in = inbound]() -> asio::awaitable<void> {
            for (int i = 0; i < per_queue; ++i) {
              Cmd cmd{i, p};
              EXPECT_TRUE(co_await c.send(std::move(cmd)));
              Fetched fetched{i, p};
              EXPECT_TRUE(co_await f.send(std::move(fetched)));
              // Odd items use the waiting send and even ones try_send with retries, so both paths
              // compete for the same queue. Each producer finishes one item before the next, which
              // is what makes its order checkable.
              if (i % 2) {
                In input{i, p};
                EXPECT_TRUE(co_await in.send(std::move(input)));
              } else {
                auto r = in.try_send(In{i, p});
                while (!r) {
                  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                  // The refused item is taken back out of the error and offered again; creating a
                  // new one would hide a lost item. The post before it lets other coroutines run
                  // between attempts.
                  r = in.try_send(std::move(r.error().item));
                }
              }
            }
            ++producers_done;
          });
  }
  { auto drop = std::move(inbound); }

  std::atomic<bool> stop_clock{false};
  // Runs outside the pool, so time keeps moving even when all pool threads are busy, and deadlines
  // race with arriving items.
  std::thread ticker([&] {
    while (!stop_clock) {
      clock->advance(std::chrono::milliseconds(1));
      std::this_thread::yield();
    }
  });

  // next[k][p] is the value expected next from producer p in queue k, starting at 0.
  std::array<std::array<int, producers>, 3> next{};
  int total = 0;
  int deadlines = 0;
  std::atomic<bool> finished{false};
  // The receiver's counters are plain ints; the strand keeps its steps from overlapping while the
  // pool moves it between threads. The test reads them only after join().
  auto strand = asio::make_strand(pool);
  spawn(strand, [&]() -> asio::awaitable<void> {
    while (total < 3 * producers * per_queue) {
      auto r = co_await box.receive({.commands = true,
                                     .fetches = true,
                                     .inbound = true,
                                     .deadline = clock->now() + std::chrono::milliseconds(1)});
      const auto k = r.index();
      if (k == 3) {
        ++deadlines;
        continue;
      }
      if (k == 4) continue;  // inbound ends only once every producer has let go of it
      int v = 0, p = 0;
      std::visit(
          [&](const auto& x) {
            // The visitor has to compile for every alternative, including the deadline and the
            // ended queue, which have no producer; those two were already filtered out by index.
            if constexpr (requires { x.producer; }) {
              v = x.v;
              p = x.producer;
            }
          },
          r);
      // While 5 is expected, a lost item shows up as 6 and a repeated one as 4. Continuing from v
      // + 1 keeps one slip from failing every later check.
      EXPECT_EQ(v, next[k][p]) << "queue " << k << " producer " << p;
      next[k][p] = v + 1;
      ++total;
    }
    finished = true;
  });
  // The clock is stopped only after the pool has drained, so deadlines keep passing for as long as
  // the receiver is waiting on them.
  pool.join();
  stop_clock = true;
  ticker.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(producers_done.load(), producers);
  // 3 queues times 3 producers times 300 items make 2700.
  EXPECT_EQ(total, 3 * producers * per_queue);
}

}  // namespace
}  // namespace tressavo::core::runtime::test

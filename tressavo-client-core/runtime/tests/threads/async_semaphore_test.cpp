/*
 * Exercises the semaphore and the mutex built on it, in two settings. Thread pool tests let many
 * coroutines compete and judge the totals after join(); io_context tests drive handlers by hand
 * with run_ready(), so that the order of wake-ups can be checked step by step.
 */
#include "tressavo/core/runtime/async_semaphore.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <vector>

#include "runtime_test_support.hpp"

namespace tressavo::core::runtime::test {
namespace {

// Goes once through the executor's queue, so other coroutines get a turn while the caller still
// holds its permit or guard.
asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(AsyncSemaphore, NeverLetsMoreThanItsPermitsRunAtOnce) {
  asio::thread_pool pool(4);
  AsyncSemaphore sem(4);
  std::atomic<int> running{0}, peak{0}, finished{0};
  for (int i = 0; i < 24; ++i) {
    spawn(pool, [&]() -> asio::awaitable<void> {
      auto permit = co_await sem.acquire();
      EXPECT_TRUE(permit.has_value());
      const int now = ++running;
      int seen = peak.load();
      // A failed exchange reloads seen, so the loop ends once peak is at least now, whichever
      // thread raised it.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      for (int k = 0; k < 5; ++k) co_await yield();
      --running;
      ++finished;
    });
  }
  pool.join();
  EXPECT_EQ(finished.load(), 24);
  EXPECT_LE(peak.load(), 4);
  EXPECT_EQ(sem.available(), 4u);
}

TEST(AsyncSemaphore, WaitersAreServedInOrderAndTryAcquireCannotOvertakeThem) {
  asio::io_context io;
  AsyncSemaphore sem(1);
  auto held = sem.try_acquire();
  ASSERT_TRUE(held);
  std::vector<int> order;
  std::vector<AsyncSemaphore::Permit> permits;
  for (int i = 0; i < 3; ++i) {
    spawn(io, [&, i]() -> asio::awaitable<void> {
      auto p = co_await sem.acquire();
      order.push_back(i);
      // Keeping the permit in the outer vector stops it from being freed when the coroutine ends;
      // each clear() below then lets exactly one more waiter through.
      permits.push_back(std::move(*p));
    });
  }
  run_ready(io);
  EXPECT_TRUE(order.empty());
  // Waiter 0 is given the permit here but resumes only in run_ready(), and the available count
  // stays 0 meanwhile.
  held->release();
  EXPECT_FALSE(sem.try_acquire()) << "the freed permit belongs to the first waiter";
  run_ready(io);
  EXPECT_EQ(order, (std::vector<int>{0}));
  permits.clear();
  run_ready(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  permits.clear();
  run_ready(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(AsyncSemaphore, ClosingWakesWaitersWithStopped) {
  asio::io_context io;
  AsyncSemaphore sem(1);
  auto held = sem.try_acquire();
  int stopped = 0;
  for (int i = 0; i < 2; ++i) {
    spawn(io, [&]() -> asio::awaitable<void> {
      auto p = co_await sem.acquire();
      if (!p) ++stopped;
    });
  }
  run_ready(io);
  sem.close();
  run_ready(io);
  EXPECT_EQ(stopped, 2);
  EXPECT_FALSE(sem.try_acquire());
}

TEST(AsyncMutex, ExcludesAcrossSuspensionPoints) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  int counter = 0;  // deliberately not atomic: only the lock protects it
  for (int i = 0; i < 8; ++i) {
    spawn(pool, [&]() -> asio::awaitable<void> {
      for (int k = 0; k < 50; ++k) {
        auto guard = co_await mutex.lock();
        const int before = counter;
        // Suspending between the read and the write invites lost updates: without exclusion two
        // coroutines could both read 7 and both write 8. With it, 8 coroutines times 50 rounds
        // give 400.
        co_await yield();
        counter = before + 1;
      }
    });
  }
  pool.join();
  EXPECT_EQ(counter, 400);
}

}  // namespace
}  // namespace tressavo::core::runtime::test

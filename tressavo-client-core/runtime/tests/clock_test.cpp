/*
 * Checks timers and sleeps against a clock that moves only through advance(), plus one sleep on
 * the system clock. Fired timers are posted to an io_context, so a test advances the clock, calls
 * run_ready() and only then looks at what ran.
 */
#include "tressavo/core/runtime/clock.hpp"

#include <string>
#include <vector>

#include "runtime_test_support.hpp"

namespace tressavo::core::runtime::test {
namespace {

using std::chrono::seconds;

TEST(ManualClock, FiresDueTimersInDeadlineOrderAndNeverACancelledOne) {
  asio::io_context io;
  ManualClock clock;
  std::vector<std::string> fired;
  const auto t0 = clock.now();
  auto ex = io.get_executor();
  auto late = clock.start_timer(ex, t0 + seconds(3), [&] { fired.push_back("3s"); });
  auto early = clock.start_timer(ex, t0 + seconds(1), [&] { fired.push_back("1s"); });
  auto cancelled = clock.start_timer(ex, t0 + seconds(2), [&] { fired.push_back("2s"); });
  auto past = clock.start_timer(ex, t0 - seconds(1), [&] { fired.push_back("past"); });
  // The entry stays in the clock's list, but it is no longer pending, so next_deadline() and
  // advance() pass over it.
  cancelled->cancel();
  run_ready(io);
  EXPECT_EQ(fired, (std::vector<std::string>{"past"}));
  EXPECT_EQ(clock.next_deadline(), t0 + seconds(1));
  // The jump makes the 1s and 3s timers due together; sorting by deadline runs 1s first although
  // 3s was started earlier.
  clock.advance(seconds(5));
  run_ready(io);
  EXPECT_EQ(fired, (std::vector<std::string>{"past", "1s", "3s"}));
  EXPECT_EQ(clock.pending_timers(), 0u);
  late->cancel();  // after it fired: harmless
}

TEST(ManualClock, WallTimeMovesWithTheSteadyTime) {
  ManualClock clock(common::Timestamp{1'000'000});
  // 1500 ms is 1'500'000 microseconds, which takes the wall time from 1'000'000 to 2'500'000.
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.wall_now(), common::Timestamp{2'500'000});
}

TEST(Clock, SleepUntilWakesOnlyWhenTheClockGetsThere) {
  asio::io_context io;
  ManualClock clock;
  bool woke = false;
  spawn(io, [&]() -> asio::awaitable<void> {
    co_await sleep_until(clock, clock.now() + seconds(30));
    woke = true;
  });
  run_ready(io);
  clock.advance(seconds(29));
  run_ready(io);
  EXPECT_FALSE(woke);
  // 29 + 1 reaches the deadline exactly, and an equal instant counts as due.
  clock.advance(seconds(1));
  run_ready(io);
  EXPECT_TRUE(woke);
}

TEST(Clock, SystemClockSleepUntilAPassedInstantReturns) {
  asio::io_context io;
  auto clock = system_clock();
  bool woke = false;
  spawn(io, [&]() -> asio::awaitable<void> {
    co_await sleep_until(*clock, clock->now() - seconds(1));
    woke = true;
  });
  io.run();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace tressavo::core::runtime::test

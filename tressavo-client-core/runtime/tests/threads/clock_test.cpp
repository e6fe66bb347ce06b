/*
 * Checks one-shot timers, timers armed again and sleeps, on the manual clock and on the system
 * clock. The shared re-arming scenario takes a clock factory and an advance function, so the same
 * steps run in both kinds of time. Callbacks are posted to an io_context and take effect only when
 * it is run, which is why each step moves the clock first and then runs the handlers.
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
  // Already due when started, so it is posted without any advance() and is the only one to run in
  // the first run_ready().
  auto past = clock.start_timer(ex, t0 - seconds(1), [&] { fired.push_back("past"); });
  cancelled->cancel();
  run_ready(io);
  EXPECT_EQ(fired, (std::vector<std::string>{"past"}));
  EXPECT_EQ(clock.next_deadline(), t0 + seconds(1));
  // Both remaining timers come due in one step, and the deadline, not the order of starting,
  // decides which is posted first.
  clock.advance(seconds(5));
  run_ready(io);
  EXPECT_EQ(fired, (std::vector<std::string>{"past", "1s", "3s"}));
  EXPECT_EQ(clock.pending_timers(), 0u);
  late->cancel();  // after it fired: harmless
}

// One timer for a repeating wait: each arming fires once, and a cancelled one stays silent.
template <class MakeClock, class Advance>
void rearm_case(MakeClock make_clock, Advance advance) {
  // advance must move the clock by the given duration and also run the handlers that came due,
  // since the expectations follow it directly.
  asio::io_context io;
  auto clock = make_clock();
  std::vector<int> fired;
  int n = 0;
  auto ex = io.get_executor();
  auto timer = clock->start_timer(ex, clock->now() + seconds(1), [&] { fired.push_back(++n); });
  advance(*clock, io, seconds(1));
  EXPECT_EQ(fired, (std::vector<int>{1}));
  advance(*clock, io, seconds(1));
  EXPECT_EQ(fired, (std::vector<int>{1})) << "an arming fires once";
  // Works on the same timer object: its function is kept after a call, so n carries on from 1 to
  // 2.
  timer->arm(clock->now() + seconds(1));
  advance(*clock, io, seconds(1));
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  // An instant in the past is due as soon as it is armed; advancing by zero only gives the posted
  // handler a chance to run.
  timer->arm(clock->now() - seconds(1));
  advance(*clock, io, seconds(0));
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3})) << "a passed instant fires at once";
  timer->arm(clock->now() + seconds(1));
  timer->cancel();
  // Cancelling is final, so this arming is ignored; the 2 s step that follows would pass the
  // deadlines of both armings if either were still live.
  timer->arm(clock->now() + seconds(1));
  advance(*clock, io, seconds(2));
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3})) << "cancelled for good";
}

TEST(ManualClock, ATimerThatFiredCanBeArmedAgain) {
  rearm_case([] { return std::make_shared<ManualClock>(); },
             [](ManualClock& c, asio::io_context& io, Duration d) {
               c.advance(d);
               run_ready(io);
             });
}

TEST(Clock, ASystemTimerThatFiredCanBeArmedAgain) {
  // Real time, kept short: the clock's instants are scaled down to milliseconds.
  struct Scaled : Clock {
    std::shared_ptr<Clock> base = system_clock();
    // Read from base, so base has to be declared before it.
    Instant origin = base->now();
    // One real millisecond past origin reads as one second here, so the one-second steps of the
    // scenario take about a millisecond each.
    Instant now() const override { return origin + (base->now() - origin) * 1000; }
    common::Timestamp wall_now() const override { return base->wall_now(); }
    std::shared_ptr<ClockTimer> start_timer(asio::any_io_executor ex, Instant at,
                                            std::move_only_function<void()> fire) override {
      return std::make_shared<Rescaled>(base->start_timer(ex, to_base(at), std::move(fire)), *this);
    }
    // The inverse of now(): an instant 1 s after origin on this clock is 1 ms after origin on the
    // base clock.
    Instant to_base(Instant at) const { return origin + (at - origin) / 1000; }
    // Later armings also arrive in scaled time and need converting before they reach the real
    // timer. It refers to its clock without owning it, so the clock must outlive the timer; in
    // rearm_case the clock is declared first and therefore destroyed last.
    struct Rescaled : ClockTimer {
      Rescaled(std::shared_ptr<ClockTimer> t, const Scaled& c) : inner(std::move(t)), clock(c) {}
      void cancel() override { inner->cancel(); }
      void arm(Instant at) override { inner->arm(clock.to_base(at)); }
      std::shared_ptr<ClockTimer> inner;
      const Scaled& clock;
    };
  };
  rearm_case([] { return std::make_shared<Scaled>(); },
             [](Scaled& c, asio::io_context& io, Duration d) {
               // Runs until the scaled clock has moved by d and every due handler ran.
               const auto until = c.now() + d;
               while (c.now() < until) io.run_for(std::chrono::microseconds(200));
               // run_for() leaves the context stopped once it runs out of work, and a stopped
               // context runs nothing. Restarting lets poll() pick up handlers that came due in
               // the last slice, and the second restart readies the context for the next step.
               io.restart();
               io.poll();
               io.restart();
             });
}

TEST(ManualClock, WallTimeMovesWithTheSteadyTime) {
  ManualClock clock(common::Timestamp{1'000'000});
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
  // One second short of the deadline, so the sleeper must stay suspended.
  clock.advance(seconds(29));
  run_ready(io);
  EXPECT_FALSE(woke);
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
  // run() returns when no work is left, so woke shows that the sleep ended by itself and was not
  // abandoned.
  io.run();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace tressavo::core::runtime::test

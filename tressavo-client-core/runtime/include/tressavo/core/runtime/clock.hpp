#pragma once
// The runtime's one source of time. Every wait, deadline, back-off and expiry of an account
// runtime reads and waits on a Clock, so tests move a ManualClock instead of sleeping.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tressavo/common/time.hpp"

namespace tressavo::core::runtime {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A started timer; cancel() may be called from any thread, any number of times, also after it
// fired. A cancelled timer never calls its function afterwards. A timer that fired and was not
// cancelled may be armed again for a later instant, so a wait that repeats (the session's tick)
// keeps one timer instead of making one per wait.
class ClockTimer {
 public:
  virtual ~ClockTimer() = default;
  virtual void cancel() = 0;
  // Calls the function once more when `at` has come. Only on the timer's executor, after it
  // fired; does nothing once cancelled. A ManualClock's timer is armed only while its clock lives.
  virtual void arm(Instant at) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The monotonic instant, for deadlines and durations.
  virtual Instant now() const = 0;
  // The wall-clock time, for stored time stamps and expiries the server names.
  virtual common::Timestamp wall_now() const = 0;
  // Calls fire once on ex when `at` has come (at once, posted, when it already has).
  virtual std::shared_ptr<ClockTimer> start_timer(boost::asio::any_io_executor ex, Instant at,
                                                  std::move_only_function<void()> fire) = 0;
};

// The process's clocks: steady_clock and the system time.
std::shared_ptr<Clock> system_clock();

// Waits on the calling coroutine's executor until `at` has come on the clock.
boost::asio::awaitable<void> sleep_until(Clock& clock, Instant at);

// A clock that moves only when told to. Timers that come due fire, in deadline order, when the
// clock is advanced past them; each is posted to its own executor, so the caller then runs the
// io_context to let them act.
class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary but fixed steady instant and the given wall time.
  explicit ManualClock(common::Timestamp wall = common::Timestamp{1'700'000'000'000'000});

  Instant now() const override;
  common::Timestamp wall_now() const override;
  std::shared_ptr<ClockTimer> start_timer(boost::asio::any_io_executor ex, Instant at,
                                          std::move_only_function<void()> fire) override;

  // Moves both clocks forward by d and fires what came due.
  void advance(Duration d);
  // Timers started and neither fired nor cancelled.
  std::size_t pending_timers() const;
  // The earliest pending deadline, if any.
  std::optional<Instant> next_deadline() const;

 private:
  struct Entry;
  void schedule(const std::shared_ptr<Entry>& e);
  mutable std::mutex mutex_;
  Instant now_;
  common::Timestamp wall_;
  std::vector<std::shared_ptr<Entry>> timers_;
};

}  // namespace tressavo::core::runtime

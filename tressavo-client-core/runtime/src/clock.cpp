#include "tressavo/core/runtime/clock.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>

#include "tressavo/core/runtime/waiter.hpp"

namespace tressavo::core::runtime {

namespace asio = boost::asio;

namespace {

class SystemTimer final : public ClockTimer, public std::enable_shared_from_this<SystemTimer> {
 public:
  SystemTimer(asio::any_io_executor ex, Instant at, std::move_only_function<void()> fire)
      : timer_(ex, at), fire_(std::move(fire)) {}

  void start() {
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->cancelled_.exchange(true)) return;
      auto fire = std::move(self->fire_);
      fire();
    });
  }

  void cancel() override {
    if (cancelled_.exchange(true)) return;
    // The timer object belongs to its executor; its wait is cut short there, so a cancelled
    // deadline does not keep the executor busy until it would have passed.
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  asio::steady_timer timer_;
  std::move_only_function<void()> fire_;
  std::atomic<bool> cancelled_{false};
};

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  common::Timestamp wall_now() const override { return common::now_micros(); }
  std::shared_ptr<ClockTimer> start_timer(asio::any_io_executor ex, Instant at,
                                          std::move_only_function<void()> fire) override {
    auto t = std::make_shared<SystemTimer>(std::move(ex), at, std::move(fire));
    t->start();
    return t;
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

asio::awaitable<void> sleep_until(Clock& clock, Instant at) {
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  std::shared_ptr<ClockTimer> timer;
  co_await suspend_until<bool>([&](Waiter<bool> w) {
    auto shared = std::make_shared<std::optional<Waiter<bool>>>(std::move(w));
    timer = clock.start_timer(ex, at, [shared] { std::move(**shared).complete(true); });
  });
}

// ---- ManualClock ----

struct ManualClock::Entry final : ClockTimer {
  Instant at;
  std::uint64_t order = 0;

  std::mutex mutex;
  bool done = false;
  asio::any_io_executor ex;
  std::move_only_function<void()> fire;

  // A cancelled timer lets go of its executor and function at once: they may belong to an
  // io_context that ends before the clock does.
  void cancel() override {
    std::lock_guard lock(mutex);
    done = true;
    ex = {};
    fire = nullptr;
  }

  bool pending() {
    std::lock_guard lock(mutex);
    return !done;
  }

  // Fires it (once) on its executor, unless it was cancelled.
  void post_fire() {
    asio::any_io_executor e;
    std::move_only_function<void()> f;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      e = std::move(ex);
      f = std::move(fire);
    }
    asio::post(e, std::move(f));
  }
};

ManualClock::ManualClock(common::Timestamp wall)
    : now_(Instant{} + std::chrono::hours(24 * 365)), wall_(wall) {}

Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

common::Timestamp ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::shared_ptr<ClockTimer> ManualClock::start_timer(asio::any_io_executor ex, Instant at,
                                                     std::move_only_function<void()> fire) {
  auto e = std::make_shared<Entry>();
  e->at = at;
  e->ex = std::move(ex);
  e->fire = std::move(fire);
  std::shared_ptr<Entry> due;
  {
    std::lock_guard lock(mutex_);
    static std::uint64_t counter = 0;
    e->order = ++counter;
    if (at <= now_) {
      due = e;
    } else {
      timers_.push_back(e);
    }
  }
  if (due) due->post_fire();
  return e;
}

void ManualClock::advance(Duration d) {
  std::vector<std::shared_ptr<Entry>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    wall_.micros += std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    std::erase_if(timers_, [](const auto& e) { return !e->pending(); });
    auto mid = std::stable_partition(timers_.begin(), timers_.end(),
                                     [&](const auto& e) { return e->at > now_; });
    due.assign(mid, timers_.end());
    timers_.erase(mid, timers_.end());
  }
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a->at != b->at ? a->at < b->at : a->order < b->order;
  });
  for (auto& e : due) e->post_fire();
}

std::size_t ManualClock::pending_timers() const {
  std::lock_guard lock(mutex_);
  return std::count_if(timers_.begin(), timers_.end(), [](const auto& e) { return e->pending(); });
}

std::optional<Instant> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<Instant> best;
  for (const auto& e : timers_) {
    if (e->pending() && (!best || e->at < *best)) best = e->at;
  }
  return best;
}

}  // namespace tressavo::core::runtime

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
  SystemTimer(asio::any_io_executor ex, std::move_only_function<void()> fire)
      : timer_(std::move(ex)), fire_(std::move(fire)) {}

  void arm(Instant at) override {
    if (cancelled_.load()) return;
    armed_.store(true);
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      // Each arming fires at most once, and not after cancel().
      if (ec || !self->armed_.exchange(false)) return;
      self->fire_();
    });
  }

  void cancel() override {
    if (cancelled_.exchange(true)) return;
    armed_.store(false);
    // The timer object belongs to its executor; its wait is cut short there, so a cancelled
    // deadline does not keep the executor busy until it would have passed.
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  asio::steady_timer timer_;
  std::move_only_function<void()> fire_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> cancelled_{false};
};

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  common::Timestamp wall_now() const override { return common::now_micros(); }
  std::shared_ptr<ClockTimer> start_timer(asio::any_io_executor ex, Instant at,
                                          std::move_only_function<void()> fire) override {
    auto t = std::make_shared<SystemTimer>(std::move(ex), std::move(fire));
    t->arm(at);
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

struct ManualClock::Entry final : ClockTimer, std::enable_shared_from_this<Entry> {
  ManualClock* clock = nullptr;
  Instant at;
  std::uint64_t order = 0;

  std::mutex mutex;
  bool armed = false;
  bool cancelled = false;
  asio::any_io_executor ex;
  std::move_only_function<void()> fire;

  // A cancelled timer lets go of its executor and function at once: they may belong to an
  // io_context that ends before the clock does.
  void cancel() override {
    std::lock_guard lock(mutex);
    cancelled = true;
    armed = false;
    ex = {};
    fire = nullptr;
  }

  void arm(Instant when) override {
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      at = when;
      armed = true;
    }
    clock->schedule(shared_from_this());
  }

  bool pending() {
    std::lock_guard lock(mutex);
    return armed;
  }

  // Fires this arming (once) on its executor, unless it was cancelled meanwhile. Posted under
  // the lock, so that the executor's reference counts move only while it is held: the handler
  // takes the same lock first, which orders them before the executor may be released there.
  void post_fire() {
    std::lock_guard lock(mutex);
    if (!armed) return;
    armed = false;
    asio::post(ex, [self = shared_from_this()] { self->call(); });
  }

  // The function is called outside the lock (it may cancel or arm this timer) and kept for a
  // later arming unless the timer was cancelled during the call. An arming that comes due while
  // the function runs (on an executor that runs handlers side by side) fires once it returns.
  void call() {
    std::move_only_function<void()> f;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      if (calling) {
        again = true;
        return;
      }
      calling = true;
      f = std::move(fire);
    }
    f();
    std::lock_guard lock(mutex);
    calling = false;
    if (cancelled) return;
    fire = std::move(f);
    if (again) {
      again = false;
      asio::post(ex, [self = shared_from_this()] { self->call(); });
    }
  }
  bool calling = false;
  bool again = false;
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
  e->clock = this;
  e->ex = std::move(ex);
  e->fire = std::move(fire);
  e->arm(at);
  return e;
}

void ManualClock::schedule(const std::shared_ptr<Entry>& e) {
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    static std::uint64_t counter = 0;
    e->order = ++counter;
    due = e->at <= now_;
    if (!due) timers_.push_back(e);
  }
  if (due) e->post_fire();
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

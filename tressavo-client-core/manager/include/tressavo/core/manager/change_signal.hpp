#pragma once
// A wake-all signal for background tasks (the meeting status loop, the schedules): notify wakes
// every task waiting at that moment, and a task that was busy when it came sees it at its next
// wait, since it waits for a change after the count it last saw.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tressavo/core/runtime/waiter.hpp"

namespace tressavo::core::manager {

class ChangeSignal {
 public:
  ChangeSignal() = default;
  ChangeSignal(const ChangeSignal&) = delete;
  ChangeSignal& operator=(const ChangeSignal&) = delete;
  // Tasks still waiting wake up: their owner is going, which they find out next.
  ~ChangeSignal() { notify(); }

  // The number of notifications so far; a task keeps it to wait for the next one.
  std::uint64_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

  void notify() {
    std::vector<runtime::Waiter<std::uint64_t>> woken;
    std::uint64_t now;
    {
      std::lock_guard lock(mutex_);
      now = ++count_;
      woken.swap(waiters_);
    }
    for (auto& w : woken) std::move(w).complete(now);
  }

  // Returns the new count once it differs from `seen`: at once when a notification came since.
  boost::asio::awaitable<std::uint64_t> wait_after(std::uint64_t seen) {
    return runtime::suspend_until<std::uint64_t>([this, seen](runtime::Waiter<std::uint64_t> w) {
      std::unique_lock lock(mutex_);
      if (count_ != seen) {
        const auto now = count_;
        lock.unlock();
        std::move(w).complete(now);
        return;
      }
      waiters_.push_back(std::move(w));
    });
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t count_ = 0;
  std::vector<runtime::Waiter<std::uint64_t>> waiters_;
};

}  // namespace tressavo::core::manager

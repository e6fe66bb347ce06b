#pragma once
// Which accounts wait for a renewed session, which have a renewal task running, and the
// renewals waiting for their next try, woken at once by a network change. Nothing here calls
// out while holding a lock of its own.
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "tressavo/common/uuid.hpp"

namespace tressavo::core::manager {

class SessionRenewals {
 public:
  // The account's session expired. True when no renewal runs for it yet: the caller starts
  // one and ends it with renewal_ended.
  bool session_expired(const common::Uuid& id) {
    std::lock_guard lock(mutex_);
    expired_.insert(id);
    return running_.insert(id).second;
  }
  bool is_expired(const common::Uuid& id) const {
    std::lock_guard lock(mutex_);
    return expired_.contains(id);
  }
  bool running(const common::Uuid& id) const {
    std::lock_guard lock(mutex_);
    return running_.contains(id);
  }
  // The account no longer waits for a renewed session: renewed, signed out or removed.
  void forget(const common::Uuid& id) {
    std::lock_guard lock(mutex_);
    expired_.erase(id);
  }
  void renewal_ended(const common::Uuid& id) {
    std::lock_guard lock(mutex_);
    running_.erase(id);
  }

  // A renewal waiting for its next try; wake_waiting calls `wake` once.
  void add_waiting(std::function<void()> wake) {
    std::lock_guard lock(waiting_mutex_);
    waiting_.push_back(std::move(wake));
  }
  // Wakes every waiting renewal, outside the lock: a wake-up takes a lock of its own.
  void wake_waiting() {
    std::vector<std::function<void()>> wakers;
    {
      std::lock_guard lock(waiting_mutex_);
      wakers.swap(waiting_);
    }
    for (auto& w : wakers) w();
  }

 private:
  mutable std::mutex mutex_;  // expired_ and running_
  std::set<common::Uuid> expired_;
  std::set<common::Uuid> running_;
  std::mutex waiting_mutex_;  // waiting_
  std::vector<std::function<void()>> waiting_;
};

}  // namespace tressavo::core::manager

#pragma once
// Where the user stands in their day, beside the preferences: the UTC offset the page reported
// (the local dates of a search, working hours) and, per account, the end of the meeting the
// linked calendar has the user in. The offset is one atomic value; the meetings have their own
// lock, and nothing here calls out while holding it.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"

namespace tressavo::core::manager {

class UserSchedule {
 public:
  void set_utc_offset_minutes(std::int32_t minutes) {
    utc_offset_minutes_.store(minutes, std::memory_order_relaxed);
  }
  std::int32_t utc_offset_minutes() const {
    return utc_offset_minutes_.load(std::memory_order_relaxed);
  }

  // None: the user is in no meeting of the account.
  void set_meeting_until(const common::Uuid& account, std::optional<common::Timestamp> until) {
    std::lock_guard lock(mutex_);
    if (until)
      meetings_.insert_or_assign(account, *until);
    else
      meetings_.erase(account);
  }
  std::optional<common::Timestamp> meeting_until(const common::Uuid& account) const {
    std::lock_guard lock(mutex_);
    auto it = meetings_.find(account);
    if (it == meetings_.end()) return std::nullopt;
    return it->second;
  }
  // The account is gone.
  void forget(const common::Uuid& account) { set_meeting_until(account, std::nullopt); }

 private:
  std::atomic<std::int32_t> utc_offset_minutes_{0};
  mutable std::mutex mutex_;  // meetings_
  std::map<common::Uuid, common::Timestamp> meetings_;
};

}  // namespace tressavo::core::manager

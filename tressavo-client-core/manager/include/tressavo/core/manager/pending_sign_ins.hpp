#pragma once
// The sign-ins under way: the manager's half of each (what the user will confirm) with the
// time it ends, the browser half (redirects, device-code pollers) and the one timer that ends
// the next one due. No lock here is held while anything outside is called.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/manager/pending_sign_in.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "velmora/account/sign_in.hpp"

namespace tressavo::core::manager {

class PendingSignInList {
 public:
  void put(const common::Uuid& id, PendingAccount pending, common::Timestamp until) {
    std::lock_guard lock(mutex_);
    pending_.insert_or_assign(id, std::move(pending));
    until_.insert_or_assign(id, until);
  }
  // Keeps the sign-in until at least `until`.
  void extend(const common::Uuid& id, common::Timestamp until) {
    std::lock_guard lock(mutex_);
    auto it = until_.find(id);
    if (it != until_.end() && it->second < until) it->second = until;
  }
  // The manager's half goes; an id that is not pending is no error.
  void drop(const common::Uuid& id) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
  }
  // Both the entry and its end time go; the entry when there was one.
  std::optional<PendingAccount> take(const common::Uuid& id) {
    std::optional<PendingAccount> out;
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(id); it != pending_.end()) {
      out = std::move(it->second);
      pending_.erase(it);
    }
    until_.erase(id);
    return out;
  }
  // The finished sign-in for its confirmation. One still waiting for the browser stays
  // pending: confirming too early must not throw away the sign-in the user is in the middle of.
  common::Result<PendingAccount, model::CoreError> take_ready(const common::Uuid& id) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::unexpected(model::CoreError::invalid("unknown sign-in"));
    if (!it->second.ready)
      return std::unexpected(model::CoreError::invalid("sign-in not finished"));
    PendingAccount out = std::move(it->second);
    pending_.erase(it);
    return out;
  }
  bool contains(const common::Uuid& id) const {
    std::lock_guard lock(mutex_);
    return pending_.contains(id);
  }
  std::optional<velmora::account::Environment> environment_of(const common::Uuid& id) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::nullopt;
    return it->second.environment;
  }
  void set_existing_account(const common::Uuid& id, std::optional<common::Uuid> existing) {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(id); it != pending_.end()) it->second.existing_account = existing;
  }
  // The provider and the chat server are done; false when the sign-in ended meanwhile.
  bool finish(const common::Uuid& id, std::string email, ReadySignIn ready) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    it->second.email = std::move(email);
    it->second.ready = std::move(ready);
    return true;
  }

  // When the next pending sign-in is due.
  std::optional<common::Timestamp> next_due() const {
    std::optional<common::Timestamp> earliest;
    std::lock_guard lock(mutex_);
    for (const auto& [id, until] : until_) {
      if (pending_.contains(id) && (!earliest || until < *earliest)) earliest = until;
    }
    return earliest;
  }
  // The sign-ins due at `now`, out of the list (end times of ended ones are dropped too).
  std::vector<std::pair<common::Uuid, PendingAccount>> take_due(common::Timestamp now) {
    std::vector<std::pair<common::Uuid, PendingAccount>> gone;
    std::lock_guard lock(mutex_);
    for (auto it = until_.begin(); it != until_.end();) {
      auto entry = pending_.find(it->first);
      if (entry == pending_.end()) {
        it = until_.erase(it);
      } else if (it->second <= now) {
        gone.emplace_back(entry->first, std::move(entry->second));
        pending_.erase(entry);
        it = until_.erase(it);
      } else {
        ++it;
      }
    }
    return gone;
  }
  // Installs the expiry timer; the one it replaces, for the caller to cancel.
  std::shared_ptr<runtime::ClockTimer> replace_expiry_timer(
      std::shared_ptr<runtime::ClockTimer> timer) {
    std::lock_guard lock(mutex_);
    return std::exchange(expiry_, std::move(timer));
  }

  // The browser halves, behind their own lock.
  velmora::account::PendingSignIns& browser() { return browser_; }

 private:
  mutable std::mutex mutex_;  // pending_, until_ and expiry_
  std::map<common::Uuid, PendingAccount> pending_;
  std::map<common::Uuid, common::Timestamp> until_;
  std::shared_ptr<runtime::ClockTimer> expiry_;
  velmora::account::PendingSignIns browser_;
};

}  // namespace tressavo::core::manager

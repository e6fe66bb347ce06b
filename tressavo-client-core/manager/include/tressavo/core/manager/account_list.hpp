#pragma once
// The accounts the user added, in list order (the order of accounts.json), with the positions
// handed to accounts still being added; the local preferences; the active account; and the two
// files the list and the preferences are saved in.
//
// Three locks, in the only order they are ever nested: the list → the preferences or the
// active account. A visitor runs under the list's lock and may take an account's RuntimeState
// lock (the next in the manager's order) but nothing else: no event, no send that waits, no
// other lock of the manager. A save copies under the lock and writes after releasing it, so
// no lock that a runtime or the window takes is held while the disk syncs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/saved_file.hpp"

namespace tressavo::core::runtime {
class Clock;
}

namespace tressavo::core::manager {

struct Account;
struct RuntimeHandle;

class AccountList {
 public:
  // The files are accounts.json and prefs.json in `data_dir`; `clock` tells when a guest's
  // lease has ended.
  AccountList(const std::filesystem::path& data_dir, LocalPrefs prefs,
              std::shared_ptr<runtime::Clock> clock);
  ~AccountList();
  AccountList(const AccountList&) = delete;
  AccountList& operator=(const AccountList&) = delete;

  // ---- the entries ----
  // Runs f on the live entry (the live-account rule: a managed guest past its lease counts as
  // gone); CoreError::UnknownAccount without one.
  common::Result<void, CoreError> visit_live(const Uuid& id,
                                             const std::function<void(const Account&)>& f);
  // Runs f on the first entry with the id, lease or not; false when there is none.
  bool visit(const Uuid& id, const std::function<void(Account&)>& f);
  // Runs f on every live entry, in list order.
  void visit_live_entries(const std::function<void(const Account&)>& f);
  // Runs f on the whole list, leases not looked at.
  void visit_all(const std::function<void(std::span<const Account>)>& f);
  std::vector<Uuid> ids();

  void append(Account entry);
  // The first entry with the id, out of the list, with the place it stood; none when it is
  // not listed.
  std::optional<std::pair<Account, std::size_t>> take(const Uuid& id);
  // Puts the entry at that place, or last when the list has grown shorter.
  void insert_at(std::size_t index, Account entry);
  // Moves the entry with the id, when it is listed, to that place.
  void move_to(const Uuid& id, std::size_t index);
  // Every running runtime, each entry left without a runtime or sign-in state.
  std::vector<RuntimeHandle> take_runtimes();

  // The position of an account being added, held until the hold ends: the list's length,
  // moved past the positions in use and those held, so two accounts added at once (or one
  // added after a removal left a gap) never share a position and colour.
  class PositionHold {
   public:
    PositionHold(PositionHold&& other) noexcept
        : list_(std::exchange(other.list_, nullptr)), position_(other.position_) {}
    PositionHold& operator=(PositionHold&&) = delete;
    ~PositionHold();
    std::uint32_t position() const { return position_; }

   private:
    friend class AccountList;
    PositionHold(AccountList& list, std::uint32_t position) : list_(&list), position_(position) {}
    AccountList* list_;
    std::uint32_t position_;
  };
  [[nodiscard]] PositionHold hold_new_position();

  // ---- the preferences ----
  void visit_prefs(const std::function<void(LocalPrefs&)>& f);

  // ---- the active account ----
  std::optional<Uuid> active();
  void set_active(std::optional<Uuid> id);
  // The account becomes active when none is.
  void activate_if_none(const Uuid& id);
  // When the account was active, the first of the list becomes active (none when the list is
  // empty).
  void replace_active(const Uuid& gone);

  // ---- the files ----
  common::Result<void, CoreError> save_accounts();
  common::Result<void, CoreError> save_prefs();

 private:
  // Under mutex_: the index of the live entry.
  common::Result<std::size_t, CoreError> live_index(const Uuid& id, Timestamp now);
  // Under mutex_.
  bool is_live(const Account& entry, Timestamp now);

  std::shared_ptr<runtime::Clock> clock_;

  std::mutex mutex_;  // entries_ and held_positions_
  std::vector<Account> entries_;
  std::set<std::uint32_t> held_positions_;
  std::mutex prefs_mutex_;  // prefs_
  LocalPrefs prefs_;
  std::mutex active_mutex_;  // active_
  std::optional<Uuid> active_;

  SavedFile accounts_file_;  // its own state, never under the locks above while it writes
  SavedFile prefs_file_;
};

}  // namespace tressavo::core::manager

/*
 * Holds the ordered accounts, the local preferences and the active account id in memory, and
 * writes the first two to their files. Each of the three has its own mutex, and mutex_ also covers
 * the reserved positions. Where two are needed, mutex_ is taken first, then prefs_mutex_ or
 * active_mutex_; new code must keep that order to avoid a deadlock. Visitors run their callback
 * under the lock, so callbacks should be short and must not keep references past their return.
 * Changes stay in memory until a save method is called.
 */
#include "tressavo/core/manager/account_list.hpp"

#include <algorithm>
#include <climits>

#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/runtime/clock.hpp"

namespace tressavo::core::manager {

namespace {

std::vector<Account>::iterator find_entry(std::vector<Account>& entries, const Uuid& id) {
  return std::ranges::find(entries, id, [](const Account& a) { return a.record.id; });
}

// At that place, or last when the list is shorter.
void place(std::vector<Account>& entries, std::size_t index, Account entry) {
  const auto at = static_cast<std::ptrdiff_t>(std::min(index, entries.size()));
  entries.insert(entries.begin() + at, std::move(entry));
}

}  // namespace

AccountList::AccountList(const std::filesystem::path& data_dir, LocalPrefs prefs,
                         std::shared_ptr<runtime::Clock> clock)
    : clock_(std::move(clock)),
      prefs_(std::move(prefs)),
      accounts_file_(data_dir / ACCOUNTS_FILE),
      prefs_file_(data_dir / PREFS_FILE) {}

AccountList::~AccountList() = default;

// ---- the entries ----

bool AccountList::is_live(const Account& entry, Timestamp now) {
  // Only managed guests depend on a lease, so other accounts are live without touching
  // prefs_mutex_.
  if (!entry.record.managed_guest) return true;
  std::lock_guard prefs(prefs_mutex_);
  return account_is_live(entry.record, prefs_, now);
}

// The caller must hold mutex_, and the index is good only while it stays held. A lapsed guest
// lease gives the same UnknownAccount as an id that isn't in the list.
common::Result<std::size_t, CoreError> AccountList::live_index(const Uuid& id, Timestamp now) {
  auto it = find_entry(entries_, id);
  if (it == entries_.end() || !is_live(*it, now))
    return std::unexpected(CoreError(CoreError::UnknownAccount{}));
  return static_cast<std::size_t>(it - entries_.begin());
}

common::Result<void, CoreError> AccountList::visit_live(
    const Uuid& id, const std::function<void(const Account&)>& f) {
  const auto now = clock_->wall_now();
  std::lock_guard lock(mutex_);
  const auto i = TRY(live_index(id, now));
  f(entries_[i]);
  return {};
}

// Unlike visit_live, this also finds an account whose lease has ended, and f may change the entry.
bool AccountList::visit(const Uuid& id, const std::function<void(Account&)>& f) {
  std::lock_guard lock(mutex_);
  auto it = find_entry(entries_, id);
  if (it == entries_.end()) return false;
  f(*it);
  return true;
}

void AccountList::visit_live_entries(const std::function<void(const Account&)>& f) {
  const auto now = clock_->wall_now();
  std::lock_guard lock(mutex_);
  for (const auto& a : entries_)
    if (is_live(a, now)) f(a);
}

void AccountList::visit_all(const std::function<void(std::span<const Account>)>& f) {
  std::lock_guard lock(mutex_);
  f(entries_);
}

std::vector<Uuid> AccountList::ids() {
  std::lock_guard lock(mutex_);
  std::vector<Uuid> out;
  out.reserve(entries_.size());
  for (const auto& a : entries_) out.push_back(a.record.id);
  return out;
}

void AccountList::append(Account entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::optional<std::pair<Account, std::size_t>> AccountList::take(const Uuid& id) {
  std::lock_guard lock(mutex_);
  auto it = find_entry(entries_, id);
  if (it == entries_.end()) return std::nullopt;
  std::pair<Account, std::size_t> out{std::move(*it),
                                      static_cast<std::size_t>(it - entries_.begin())};
  entries_.erase(it);
  return out;
}

void AccountList::insert_at(std::size_t index, Account entry) {
  std::lock_guard lock(mutex_);
  place(entries_, index, std::move(entry));
}

// The index counts in the list without the moved entry: moving A to 1 in [A, B, C] first leaves
// [B, C] and then gives [B, A, C].
void AccountList::move_to(const Uuid& id, std::size_t index) {
  std::lock_guard lock(mutex_);
  auto it = find_entry(entries_, id);
  if (it == entries_.end()) return;
  Account entry = std::move(*it);
  entries_.erase(it);
  place(entries_, index, std::move(entry));
}

// The entries stay, but their handles go to the caller, so whatever destroying a handle does runs
// outside mutex_.
std::vector<RuntimeHandle> AccountList::take_runtimes() {
  std::vector<RuntimeHandle> out;
  std::lock_guard lock(mutex_);
  for (auto& a : entries_) {
    if (a.runtime) out.push_back(std::move(*a.runtime));
    // A moved-from optional still counts as set, so it is reset to show that the entry has no
    // runtime.
    a.runtime.reset();
    a.auth.reset();
  }
  return out;
}

// The hold keeps the number reserved until it is destroyed, so two accounts being added at once
// get different positions before either is in entries_. With two entries at positions 0 and 2, the
// search starts at 2, finds it taken and settles on 3.
AccountList::PositionHold AccountList::hold_new_position() {
  std::lock_guard lock(mutex_);
  std::uint32_t position = next_position(entries_.size());
  const auto taken = [&](std::uint32_t p) {
    return held_positions_.contains(p) ||
           std::ranges::any_of(entries_, [p](const Account& a) { return a.record.position == p; });
  };
  while (taken(position) && position < UINT32_MAX) ++position;
  held_positions_.insert(position);
  return PositionHold(*this, position);
}

AccountList::PositionHold::~PositionHold() {
  // A hold without a list has nothing to release. One with a list must be destroyed before that
  // list.
  if (!list_) return;
  std::lock_guard lock(list_->mutex_);
  list_->held_positions_.erase(position_);
}

// ---- the preferences ----

void AccountList::visit_prefs(const std::function<void(LocalPrefs&)>& f) {
  std::lock_guard lock(prefs_mutex_);
  f(prefs_);
}

// ---- the active account ----

std::optional<Uuid> AccountList::active() {
  std::lock_guard lock(active_mutex_);
  return active_;
}

void AccountList::set_active(std::optional<Uuid> id) {
  std::lock_guard lock(active_mutex_);
  active_ = id;
}

void AccountList::activate_if_none(const Uuid& id) {
  std::lock_guard lock(active_mutex_);
  if (!active_) active_ = id;
}

// The account must already be out of entries_, or the front entry chosen here could be the very
// one that is going.
void AccountList::replace_active(const Uuid& gone) {
  std::lock_guard lock(mutex_);
  std::lock_guard hold(active_mutex_);
  if (active_ != gone) return;
  active_ = entries_.empty() ? std::nullopt : std::optional(entries_.front().record.id);
}

// ---- the files ----

common::Result<void, CoreError> AccountList::save_accounts() {
  std::vector<AccountRecord> records;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    records.reserve(entries_.size());
    for (const auto& a : entries_) records.push_back(a.to_record());
    // Taken under the same lock as the snapshot, so number and content belong together when saves
    // overlap. Serializing and writing happen after the lock is released.
    generation = accounts_file_.take_generation();
  }
  return accounts_file_.write(generation, serialize_accounts(records));
}

common::Result<void, CoreError> AccountList::save_prefs() {
  LocalPrefs copy;
  std::uint64_t generation;
  {
    std::lock_guard lock(prefs_mutex_);
    copy = prefs_;
    generation = prefs_file_.take_generation();
  }
  return prefs_file_.write(generation, serialize_prefs(copy));
}

}  // namespace tressavo::core::manager

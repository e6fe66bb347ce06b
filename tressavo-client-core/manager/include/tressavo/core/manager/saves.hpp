#pragma once
// Saving the two files from the manager's state: the snapshot is copied under the state's lock
// (which also orders it), serialised and written after the lock is released, so no lock that a
// runtime's event handling takes is held while the disk syncs.
#include <mutex>
#include <utility>
#include <vector>

#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/saved_file.hpp"

namespace tressavo::core::manager {

// `copy` runs under `lock` and gives the records in list order.
template <class Lock, class Copy>
common::Result<void, CoreError> save_accounts(SavedFile& file, Lock& lock, Copy&& copy) {
  std::vector<AccountRecord> records;
  std::uint64_t generation;
  {
    std::lock_guard guard(lock);
    records = std::forward<Copy>(copy)();
    generation = file.take_generation();
  }
  return file.write(generation, serialize_accounts(records));
}

// `prefs` is read under `lock`.
template <class Lock>
common::Result<void, CoreError> save_prefs(SavedFile& file, Lock& lock, const LocalPrefs& prefs) {
  LocalPrefs copy;
  std::uint64_t generation;
  {
    std::lock_guard guard(lock);
    copy = prefs;
    generation = file.take_generation();
  }
  return file.write(generation, serialize_prefs(copy));
}

}  // namespace tressavo::core::manager

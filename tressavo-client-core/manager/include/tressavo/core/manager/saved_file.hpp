#pragma once
// Writing a file of the data folder so that a crash never leaves it half-written, and ordering
// the saves of one file so that the latest state is the one that stays.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

// The temporary file beside a target: its extension replaced by "json.new"
// (accounts.json -> accounts.json.new).
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Writes all bytes to the temporary file (mode 0600), syncs it, renames it over the target and
// syncs the folder. Any failure is CoreError::Store with the system's text; the target then
// keeps its previous content.
// `replaced`, when given, tells whether the rename happened (also when the folder's sync after
// it failed).
common::Result<void, model::CoreError> write_file_atomically(const std::filesystem::path& target,
                                                             std::string_view bytes,
                                                             bool* replaced = nullptr);

// Creates the folder and its missing parents, each new one with mode 0700; existing folders are
// left as they are. Failure: CoreError::Store with the system's text.
common::Result<void, model::CoreError> ensure_private_dir(const std::filesystem::path& dir);

// One file that several tasks save. A save takes its snapshot of the state under the state's
// own lock and calls take_generation() there, so generations follow the order of the states;
// write() then runs without that lock. One saver writes at a time, and no lock is held while it
// writes: a saver that comes meanwhile leaves its snapshot and waits, and the next writer takes
// the newest snapshot left, so savers that pile up behind a slow disk cost one write, not one
// each. A snapshot older than one already written is not written at all: a slow saver of an
// old state can never land last.
class SavedFile {
 public:
  explicit SavedFile(std::filesystem::path target) : target_(std::move(target)) {}

  const std::filesystem::path& path() const { return target_; }

  std::uint64_t take_generation() { return next_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // Returns once this snapshot or a later one has been written (success) or the write that
  // should have carried it failed (that write's error).
  common::Result<void, model::CoreError> write(std::uint64_t generation, std::string bytes);

 private:
  std::filesystem::path target_;
  std::atomic<std::uint64_t> next_{0};
  std::mutex mutex_;  // what follows; never held while the file is written
  std::condition_variable turn_;
  bool writing_ = false;
  std::uint64_t waiting_generation_ = 0;  // of waiting_, the newest snapshot not yet taken
  std::string waiting_;
  std::uint64_t written_ = 0;                // generation on disk
  std::uint64_t tried_ = 0;                  // the newest generation a write was tried for
  std::optional<model::CoreError> failure_;  // of the write that tried tried_, when it failed
};

}  // namespace tressavo::core::manager

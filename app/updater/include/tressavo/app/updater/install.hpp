#pragma once
// The per-user installation: every release in a folder of its own under the user's data folder,
// and a `current` symbolic link naming the one that runs.
//
//   <root>/versions/<version>/<program>    one folder per installed release
//   <root>/current -> versions/<version>   the release that starts
//
// A new release is written into a fresh staging folder beside the old ones, flushed to disk,
// renamed to its version's name and then made current by renaming a new link over `current`.
// Each step is one rename, so a crash at any moment leaves `current` naming a complete release:
// the old one or the new one, never a mix.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "tressavo/app/updater/version.hpp"

namespace tressavo::app::updater {

struct InstallLayout {
  std::filesystem::path root;
  std::string program_name = "tressavo";

  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  std::filesystem::path current_program() const { return current() / program_name; }
};

// "$XDG_DATA_HOME/velmora-tressavo" ("~/.local/share/…" when unset or not absolute); none
// without a home folder.
common::Result<std::filesystem::path, std::string> default_install_root();

// A release being written. Dropped without commit_release, it removes its staging folder.
class StagedRelease {
 public:
  StagedRelease() = default;
  StagedRelease(StagedRelease&& o) noexcept;
  StagedRelease& operator=(StagedRelease&& o) noexcept;
  ~StagedRelease();

  // Appends package bytes; fails once `limit` bytes would be exceeded.
  common::Result<void, std::string> write(std::span<const char> bytes);
  std::uint64_t size() const { return size_; }
  // The package file as written so far (for verification once complete).
  const std::filesystem::path& file() const { return file_; }
  // Flushes the file's bytes and closes it.
  common::Result<void, std::string> finish();

 private:
  friend common::Result<StagedRelease, std::string> begin_release(const InstallLayout&,
                                                                  std::uint64_t);
  friend common::Result<void, std::string> commit_release(const InstallLayout&, StagedRelease&,
                                                          const Version&);
  void discard();

  std::filesystem::path dir_, file_;
  int fd_ = -1;
  std::uint64_t size_ = 0, limit_ = 0;
};

// Makes the layout's folders (0700), clears what an interrupted install left behind (staging
// folders, temporary links) and opens a fresh staging folder.
common::Result<StagedRelease, std::string> begin_release(const InstallLayout& layout,
                                                         std::uint64_t limit);

// Turns the finished staging folder into versions/<version> and points `current` at it. The
// release that was current stays (the running program's files); older ones are removed.
common::Result<void, std::string> commit_release(const InstallLayout& layout, StagedRelease& staged,
                                                 const Version& version);

// The release `current` names ("1.2.3"), none when there is no installed release.
common::Result<std::string, std::string> current_release(const InstallLayout& layout);

// Replaces the process with the current release's program, with these arguments (argv[0]
// becomes the program's path). Returns only on failure.
common::Result<void, std::string> exec_current(const InstallLayout& layout,
                                               std::span<const std::string> args);

}  // namespace tressavo::app::updater

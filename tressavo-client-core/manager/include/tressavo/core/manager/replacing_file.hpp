#pragma once
// A file the person chose, written so that it holds either its old content or all of the new:
// the bytes go to a new file beside it (".tmp" and a random part), which is flushed to the disk,
// moved over the target and the folder flushed. Until then the target is untouched; a write that
// does not finish deletes the temporary file.
#include "tressavo/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tressavo::core::manager {

class ReplacingFile {
 public:
  // Fails with "missing parent directory" for a path without a folder, or the system's text.
  static common::Result<ReplacingFile, std::string> create(const std::filesystem::path& target);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ~ReplacingFile();  // deletes the temporary file unless committed

  common::Result<void, std::string> write(std::string_view bytes);
  std::uint64_t written() const { return written_; }
  // Flushes, moves over the target and flushes the folder. On failure the temporary file is
  // deleted and the target keeps what it held.
  common::Result<void, std::string> commit();
  // Deletes the temporary file now.
  void discard();

  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

// The whole of `bytes` through a ReplacingFile.
common::Result<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                        std::string_view bytes);

}  // namespace tressavo::core::manager

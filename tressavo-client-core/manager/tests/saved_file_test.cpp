/*
 * Exercises the writing of data files through a temporary neighbour, the creation of private
 * folders, and the ordering of snapshots by generation. The tests work on real files in a
 * temporary folder and check content, permission bits and error texts. SavedFile builds on the
 * same temporary name: a generation is taken for each snapshot first, then handed to write() with
 * the bytes.
 */
#include "tressavo/core/manager/saved_file.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::manager {
namespace {

namespace fs = std::filesystem;

using tressavo::testing::file_text;

// ASSERT macros need a function returning void, so a failed stat is recorded with EXPECT_EQ and
// the function goes on to return.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(DataFileWrite, TemporaryNameBesideTheTarget) {
  EXPECT_EQ(temporary_path_for("/d/accounts.json"), fs::path("/d/accounts.json.new"));
  EXPECT_EQ(temporary_path_for("/d/prefs.json"), fs::path("/d/prefs.json.new"));
}

TEST(DataFileWrite, ReplacesTheTargetPrivately) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "accounts.json";
  // A leftover temporary file of a crash, world-readable, is reused and narrowed.
  std::ofstream(dir.path() / "accounts.json.new") << "half";
  ::chmod((dir.path() / "accounts.json.new").c_str(), 0644);
  // The old target is readable by others as well, so the 0600 below shows that its mode is not
  // carried over.
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);

  ASSERT_TRUE(write_file_atomically(target, "new bytes"));
  EXPECT_EQ(file_text(target), "new bytes");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(dir.path() / "accounts.json.new"));
}

TEST(DataFileWrite, AFailureKeepsTheOldContent) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "prefs.json";
  std::ofstream(target) << "old";
  // A folder where the temporary file goes: the write fails before the target is touched.
  fs::create_directory(dir.path() / "prefs.json.new");
  auto r = write_file_atomically(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "store: Is a directory");
  EXPECT_EQ(file_text(target), "old");

  // The write does not create a missing parent folder; that has to exist beforehand.
  auto gone = write_file_atomically(dir.path() / "missing" / "prefs.json", "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "store: No such file or directory");
}

TEST(DataFolder, NewFoldersAre0700AndExistingOnesKept) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "shared");
  ::chmod((dir.path() / "shared").c_str(), 0755);
  // Both missing levels, a and b, are created by one call, while the mode of the existing parent
  // stays 0755.
  ASSERT_TRUE(ensure_private_dir(dir.path() / "shared" / "a" / "b"));
  EXPECT_EQ(mode_of(dir.path() / "shared"), 0755u);
  EXPECT_EQ(mode_of(dir.path() / "shared" / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "shared" / "a" / "b"), 0700u);
  // A repeated call on a folder that already exists succeeds.
  ASSERT_TRUE(ensure_private_dir(dir.path() / "shared" / "a" / "b"));

  std::ofstream(dir.path() / "file") << "x";
  auto r = ensure_private_dir(dir.path() / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "store: Not a directory");
}

TEST(SavedFile, AnOlderSnapshotNeverLandsLast) {
  testing::TempDir dir;
  SavedFile file(dir.path() / "accounts.json");
  // The order is fixed when the generations are taken, not when the writes run, so writes arriving
  // the wrong way round still leave the newer content.
  auto older = file.take_generation();
  auto newer = file.take_generation();
  ASSERT_TRUE(file.write(newer, "newer"));
  ASSERT_TRUE(file.write(older, "older"));  // superseded: succeeds without writing
  EXPECT_EQ(file_text(file.path()), "newer");
}

TEST(SavedFile, AFailedWriteDoesNotHideTheNextSnapshot) {
  testing::TempDir dir;
  SavedFile file(dir.path() / "accounts.json");
  // A folder in the place of the temporary file makes the first write fail; once it is removed,
  // the next generation must reach the disk.
  fs::create_directory(dir.path() / "accounts.json.new");
  auto first = file.take_generation();
  EXPECT_FALSE(file.write(first, "first"));
  fs::remove(dir.path() / "accounts.json.new");
  auto second = file.take_generation();
  ASSERT_TRUE(file.write(second, "second"));
  EXPECT_EQ(file_text(file.path()), "second");
}

}  // namespace
}  // namespace tressavo::core::manager

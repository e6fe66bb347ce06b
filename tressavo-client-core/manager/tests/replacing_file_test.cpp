// Files replaced through a temporary file: the target holds its old content or all of the new,
// and no temporary file is left behind whichever way the write ends.
#include "tressavo/core/manager/replacing_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::manager {
namespace {

namespace fs = std::filesystem;

// Read in binary so the bytes are compared as stored. A missing file and an empty one both give an
// empty string.
std::string replaced_contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> leftover_temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".tmp")) out.push_back(e.path().string());
  return out;
}

TEST(ReplacingFile, CommitPutsAllBytesInPlaceOfTheOld) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "out.json";
  // All three rounds use the same target: the first creates it, the second replaces it with
  // nothing, the third replaces the empty file with a large one.
  for (const std::string& bytes :
       {std::string("first"), std::string(), std::string(300'000, 'x')}) {
    auto file = ReplacingFile::create(target);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file->temporary_path().filename().string().starts_with(".tmp"));
    EXPECT_EQ(file->temporary_path().parent_path(), dir.path());
    // 300,000 bytes go in as four blocks of 65,536 and a last one of 37,856. The empty content
    // never enters the loop, so that round commits without a single write.
    for (std::size_t at = 0; at < bytes.size(); at += 65'536)
      ASSERT_TRUE(file->write(std::string_view(bytes).substr(at, 65'536)));
    EXPECT_EQ(file->written(), bytes.size());
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(replaced_contents(target), bytes);
    EXPECT_TRUE(leftover_temporaries(dir.path()).empty());
  }
  // The mask keeps the permission bits and drops the file type that st_mode also holds. The
  // committed file is readable and writable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ReplacingFile, AWriteThatDoesNotFinishLeavesTheOldFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "keep.bin";
  std::ofstream(target) << "old content";
  {
    // The inner scope matters: leaving it destroys the uncommitted file object, and that has to
    // remove the temporary file.
    auto file = ReplacingFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half of the new"));
    EXPECT_EQ(leftover_temporaries(dir.path()).size(), 1u);
  }  // dropped without commit
  EXPECT_EQ(replaced_contents(target), "old content");
  EXPECT_TRUE(leftover_temporaries(dir.path()).empty());

  auto file = ReplacingFile::create(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new"));
  // After discard() a commit has to fail instead of replacing the target with the bytes written
  // before.
  file->discard();
  EXPECT_FALSE(file->commit());
  EXPECT_EQ(replaced_contents(target), "old content");
  EXPECT_TRUE(leftover_temporaries(dir.path()).empty());
}

TEST(ReplacingFile, Refusals) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "a-folder");
  struct Case {
    const char* what;
    fs::path target;
    const char* error;  // start of the error text
    // Tells which step refuses: create() when true, otherwise commit().
    bool at_create;
  };
  const Case cases[] = {
      {"no folder", "plain-name.json", "missing parent directory", true},
      {"folder missing", dir.path() / "nowhere" / "x.json", "cannot create a temporary file", true},
      {"target is a folder", dir.path() / "a-folder", "rename failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = ReplacingFile::create(c.target);
    if (c.at_create) {
      ASSERT_FALSE(file);
      EXPECT_TRUE(file.error().starts_with(c.error)) << file.error();
      continue;
    }
    // Just the folder target gets this far: a temporary file can be made beside it and written,
    // and it is the final rename over a directory that fails. The temporary file must be gone
    // after that too.
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("bytes"));
    auto committed = file->commit();
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().starts_with(c.error)) << committed.error();
    EXPECT_TRUE(fs::is_directory(c.target));
    EXPECT_TRUE(leftover_temporaries(dir.path()).empty());
  }
  // The one-call form refuses a bare name as create() does, and otherwise leaves the whole content
  // in place.
  EXPECT_FALSE(replace_file_contents("bare", "x"));
  ASSERT_TRUE(replace_file_contents(dir.path() / "whole", "all at once"));
  EXPECT_EQ(replaced_contents(dir.path() / "whole"), "all at once");
}

}  // namespace
}  // namespace tressavo::core::manager

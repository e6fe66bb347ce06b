/*
 * Tests installing releases on a real temporary folder: staging a package, committing it,
 * switching the current link and clearing up. The tests look at the resulting folders, links and
 * file modes, so leftovers show up as unexpected names. A last test covers how the install root
 * follows from the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tressavo/app/updater/install.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::app::updater {
namespace {

namespace fs = std::filesystem;

// Each test gets a new fixture, and so an empty folder of its own. The member tmp must stay
// declared before layout, whose initial value uses its path.
struct InstallFixture : ::testing::Test {
  testing::TempDir tmp;
  InstallLayout layout{tmp.path() / "data" / "velmora-tressavo", "tressavo"};

  // Runs the full sequence of begin, write, finish and commit, and returns the first error. The
  // limit of 1 << 20 is 1048576 bytes, far above what these tests write.
  common::Result<void, std::string> install(const std::string& version, const std::string& bytes) {
    auto staged = TRY(begin_release(layout, 1 << 20));
    TRY_VOID(staged.write(bytes));
    TRY_VOID(staged.finish());
    return commit_release(layout, staged, parse_version(version).value());
  }

  // Directory order is unspecified, so the names are sorted to be comparable. Names with a leading
  // dot are included, which is how a forgotten staging folder would be noticed.
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Uses lstat so that a symbolic link would be reported itself rather than its target. The mask
  // keeps the permission bits along with setuid, setgid and sticky.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
};

TEST_F(InstallFixture, NewReleaseGoesBesideTheOldAndBecomesCurrent) {
  ASSERT_TRUE(install("0.1.11", "old program").has_value());
  EXPECT_EQ(current_release(layout).value(), "0.1.11");
  EXPECT_EQ(testing::file_text(layout.current_program()), "old program");

  ASSERT_TRUE(install("0.2.0", "new program").has_value());
  EXPECT_EQ(current_release(layout).value(), "0.2.0");
  EXPECT_EQ(testing::file_text(layout.current_program()), "new program");
  // The old release stays whole beside it; nothing else is left in the folders.
  EXPECT_EQ(testing::file_text(layout.versions() / "0.1.11" / "tressavo"), "old program");
  EXPECT_EQ(names_in(layout.versions()), (std::vector<std::string>{"0.1.11", "0.2.0"}));
  EXPECT_EQ(names_in(layout.root), (std::vector<std::string>{"current", "versions"}));
  // The link text is relative to the root, not an absolute path.
  EXPECT_EQ(fs::read_symlink(layout.current()), fs::path("versions/0.2.0"));
  // Mode 0700 gives access to the owner alone.
  EXPECT_EQ(mode_of(layout.root), 0700u);
  EXPECT_EQ(mode_of(layout.versions()), 0700u);
  EXPECT_EQ(mode_of(layout.versions() / "0.2.0" / "tressavo"), 0700u);

  // A third release: the one it replaces is kept (it may still be running), older ones go.
  ASSERT_TRUE(install("0.3.0", "newest program").has_value());
  EXPECT_EQ(names_in(layout.versions()), (std::vector<std::string>{"0.2.0", "0.3.0"}));
  EXPECT_EQ(testing::file_text(layout.current_program()), "newest program");
}

TEST_F(InstallFixture, AbandonedOrOversizedPackageLeavesNothingBehind) {
  ASSERT_TRUE(install("0.1.11", "old").has_value());
  {
    // The inner scope ends the life of the staged package without a commit, which must remove its
    // files.
    auto staged = begin_release(layout, 1 << 20);
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(staged->write(std::string("half")).has_value());
  }  // dropped: a download that failed
  {
    // The limit is inclusive: 8 bytes fit into a limit of 8, and the ninth is refused.
    auto staged = begin_release(layout, 8);
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(staged->write(std::string("12345678")).has_value());  // exactly the limit
    const auto over = staged->write(std::string("9"));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "package larger than allowed");
  }
  EXPECT_EQ(names_in(layout.versions()), std::vector<std::string>{"0.1.11"});
  EXPECT_EQ(testing::file_text(layout.current_program()), "old");
}

TEST_F(InstallFixture, LeftoversOfAKilledInstallAreClearedAndCurrentKept) {
  ASSERT_TRUE(install("0.1.11", "old").has_value());
  // What a kill at each step can leave: a staging folder, a temporary link, a folder moved aside.
  fs::create_directories(layout.versions() / ".staging-abc123");
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the install starts.
  std::ofstream(layout.versions() / ".staging-abc123" / "tressavo") << "par";
  fs::create_directories(layout.versions() / ".trash-zzz");
  // This link dangles at first, since the folder 0.2.0 is created only below.
  fs::create_symlink("versions/0.2.0", layout.root / ".current-q1w2e3");
  // And a complete but never switched-to folder of the release being installed again.
  fs::create_directories(layout.versions() / "0.2.0");
  std::ofstream(layout.versions() / "0.2.0" / "tressavo") << "stale";

  // One install must clear all of these leftovers, replace the stale 0.2.0 and still keep 0.1.11,
  // which was current until then.
  ASSERT_TRUE(install("0.2.0", "new").has_value());
  EXPECT_EQ(names_in(layout.versions()), (std::vector<std::string>{"0.1.11", "0.2.0"}));
  EXPECT_EQ(names_in(layout.root), (std::vector<std::string>{"current", "versions"}));
  EXPECT_EQ(testing::file_text(layout.current_program()), "new");
}

TEST_F(InstallFixture, InstallingTheCurrentReleaseAgainLeavesItUntouched) {
  ASSERT_TRUE(install("0.2.0", "running").has_value());
  // The second install reports success, yet the bytes of the first stay, so a program that may be
  // running is not overwritten.
  ASSERT_TRUE(install("0.2.0", "other bytes").has_value());
  EXPECT_EQ(testing::file_text(layout.current_program()), "running");
  EXPECT_EQ(names_in(layout.versions()), std::vector<std::string>{"0.2.0"});
}

TEST_F(InstallFixture, RefusesUnfinishedPackagesAndUnusableFolders) {
  auto staged = begin_release(layout, 100);
  ASSERT_TRUE(staged.has_value());
  // No finish() was called, so the commit must fail and no release may become current.
  EXPECT_FALSE(commit_release(layout, *staged, parse_version("0.2.0").value()).has_value());
  EXPECT_FALSE(current_release(layout).has_value());

  // The root must be an absolute path, and in the case below a plain file in its place is refused
  // too.
  EXPECT_FALSE(begin_release(InstallLayout{"relative/path"}, 100).has_value());
  const fs::path file_root = tmp.path() / "plain-file";
  std::ofstream(file_root) << "x";
  EXPECT_FALSE(begin_release(InstallLayout{file_root}, 100).has_value());
}

TEST(InstallRoot, FollowsTheXdgDataFolder) {
  struct Case {
    const char *xdg, *home, *root;
  };
  // A null entry means the variable is unset. An empty or relative XDG_DATA_HOME counts as unset
  // and falls back to HOME; with neither there is no root.
  const Case cases[] = {
      {"/x/data", "/home/a", "/x/data/velmora-tressavo"},
      {nullptr, "/home/a", "/home/a/.local/share/velmora-tressavo"},
      {"", "/home/a", "/home/a/.local/share/velmora-tressavo"},
      {"relative", "/home/a", "/home/a/.local/share/velmora-tressavo"},
      {nullptr, nullptr, nullptr},
  };
  // The environment belongs to the whole process, so the old values are copied before the loop
  // changes them and put back afterwards. had_xdg tells an unset variable from an empty one.
  const std::string saved_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  const bool had_xdg = std::getenv("XDG_DATA_HOME") != nullptr;
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    const auto root = default_install_root();
    if (c.root) {
      EXPECT_EQ(root.value(), fs::path(c.root));
    } else {
      EXPECT_FALSE(root.has_value());
    }
  }
  had_xdg ? ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace tressavo::app::updater

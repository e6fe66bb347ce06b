/*
 * Checks the file store against a real temporary folder, and the key helpers and the choice of
 * store without touching the disk. The fixture builds a fresh store per test over a folder that
 * does not exist yet, so tests can see when it is created. Several tests look past the interface
 * at file names and permission bits, or place files by hand through key_path, to pin down the
 * layout on disk and the handling of damage.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace velmora::account {
namespace {

namespace fs = std::filesystem;

// Keeps only the nine permission bits, dropping the file type that st_mode also carries.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Members are initialised in declaration order: folder is built from dir and store from folder, so
// the order must stay.
class FileSecretsTest : public ::testing::Test {
 protected:
  tressavo::testing::TempDir dir;
  fs::path folder = dir.path() / "data" / "secrets";
  FileSecrets store{folder};
};

TEST_F(FileSecretsTest, MissingKeyReadsNoneAndDeletes) {
  EXPECT_EQ(store.get("tressavo-session:abc").value(), std::nullopt);
  EXPECT_TRUE(store.remove("tressavo-session:abc"));
  EXPECT_FALSE(fs::exists(folder)) << "only a write creates the folder";
}

TEST_F(FileSecretsTest, WriteOverwriteDeleteWithPrivateModes) {
  ASSERT_TRUE(store.set("tressavo-session:abc", Secret("one")));
  ASSERT_TRUE(store.set("tressavo-session:abc", Secret("two")));
  EXPECT_EQ(store.get("tressavo-session:abc").value()->expose(), "two");
  // Exactly one name also proves that neither write left its ".new" file behind. The ":" of the
  // key shows up as "_".
  EXPECT_EQ(names_in(folder), std::set<std::string>{"tressavo-session_abc"});
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "tressavo-session_abc"), 0600u);
  ASSERT_TRUE(store.remove("tressavo-session:abc"));
  EXPECT_EQ(store.get("tressavo-session:abc").value(), std::nullopt);
}

TEST_F(FileSecretsTest, ExistingLooseFolderIsTightened) {
  fs::create_directories(folder);
  // Loosens the folder to 0777, so the check below fails unless set changes the mode of a folder
  // it did not create.
  fs::permissions(folder, fs::perms::all);
  ASSERT_TRUE(store.set("k", Secret("v")));
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(FileSecretsTest, IllegalKeysAreRefusedBeforeAnyFileAccess) {
  // 129 characters is one over the limit, and the last line of the test shows that 128 still
  // passes. "ä" is refused because its bytes are outside the accepted ASCII set.
  const std::string cases[] = {"", std::string(129, 'a'), "a/b", "a.b", "..", "a b", "ä"};
  for (const auto& key : cases) {
    EXPECT_EQ(store.set(key, Secret("v")),
              std::unexpected(AccountError::secret_store("illegal secret key")))
        << key;
    // This tests the Result, not the optional inside it: a legal but missing key would give a
    // successful Result and fail the expectation.
    EXPECT_FALSE(store.get(key)) << key;
    EXPECT_FALSE(store.remove(key)) << key;
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(store.set(std::string(128, 'a'), Secret("v")));
}

// Without the "%5F" escape both keys would map to the file "a_b", and the second write would
// replace the first value.
TEST_F(FileSecretsTest, KeysDifferingInColonOrUnderscoreKeepTheirOwnFiles) {
  ASSERT_TRUE(store.set("a:b", Secret("colon")));
  ASSERT_TRUE(store.set("a_b", Secret("underscore")));
  EXPECT_EQ(store.get("a:b").value()->expose(), "colon");
  EXPECT_EQ(store.get("a_b").value()->expose(), "underscore");
}

TEST_F(FileSecretsTest, TextThatIsNotUtf8IsAnError) {
  ASSERT_TRUE(store.set("k", Secret("v")));
  // Bypasses set to plant the bytes; 0xFF can't start a UTF-8 sequence. The temporary stream
  // closes at the end of the statement, so the file is complete before get reads it.
  std::ofstream(store.key_path("k").value(), std::ios::binary) << "\xff\xfe";
  const auto got = store.get("k");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<AccountError::SecretStore>());
}

TEST_F(FileSecretsTest, FailedWriteKeepsTheEarlierValue) {
  ASSERT_TRUE(store.set("k", Secret("old")));
  // A folder where the ".new" file would go makes the write fail even for root.
  fs::path blocker = store.key_path("k").value();
  blocker += ".new";
  // Opening a directory for writing fails, so set returns before it reaches the rename and the
  // file under the real name is left alone.
  fs::create_directory(blocker);
  const auto failed = store.set("k", Secret("new"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<AccountError::SecretStore>());
  EXPECT_EQ(store.get("k").value()->expose(), "old");
}

// Covers separators that sanitising would turn into "_", text moved from the server to the user, a
// differing scheme, and long servers that would differ only after a cut.
TEST(RefreshTokenKey, DistinctAccountsNeverShareAKey) {
  struct Pair {
    std::string server, user;
  };
  // Each group spells two identities that a sanitised, cut key would merge.
  const Pair pairs[] = {
      {"https://id.example.com/realm", "a.b"},
      {"https://id.example.com/realm", "a_b"},
      {"https://id.example.com/realm", "a@b"},
      {"https://id.example.com", "realm:a.b"},
      {"http://id.example.com/realm", "a.b"},
      {"https://id.example.com/realm" + std::string(120, 'x'), "alice"},
      {"https://id.example.com/realm" + std::string(120, 'x'), "bob"},
  };
  std::set<std::string> keys;
  // Only key_path is called on this store, so the folder need not exist.
  FileSecrets store{"/nonexistent"};
  std::set<fs::path> files;
  for (const auto& p : pairs) {
    const std::string key = refresh_token_key(p.server, p.user);
    EXPECT_TRUE(key.starts_with("refresh:")) << key;
    // The key is "refresh:" plus two hex digits for each of the 32 digest bytes, 8 + 64 = 72
    // characters, within the limit of key_path.
    EXPECT_LE(key.size(), 128u);
    EXPECT_TRUE(store.key_path(key)) << key;
    keys.insert(key);
    files.insert(store.key_path(key).value());
  }
  EXPECT_EQ(keys.size(), std::size(pairs));
  // Counted apart from the keys, since the mapping to file names could merge two keys that differ.
  EXPECT_EQ(files.size(), std::size(pairs));
  EXPECT_EQ(refresh_token_key("https://i", "s"), refresh_token_key("https://i", "s"));
}

TEST(SanitizeKeyPart, OneUnderscorePerCharacter) {
  EXPECT_EQ(sanitize_key_part("id.example.com/a@b-C9"), "id_example_com_a_b-C9");
  // The two characters take two and three bytes in UTF-8, yet the five bytes give only two
  // underscores.
  EXPECT_EQ(sanitize_key_part("ä€x"), "__x");
  EXPECT_EQ(sanitize_key_part(""), "");
}

// The concrete type is visible only through dynamic_cast, as the function returns the base class.
// The override itself is not the secrets folder; "secrets" is appended to it.
TEST(ChooseSecretStore, FilesOnlyUnderAnOverride) {
  const auto files = choose_secret_store(fs::path("/data"));
  ASSERT_NE(dynamic_cast<FileSecrets*>(files.get()), nullptr);
  EXPECT_EQ(dynamic_cast<FileSecrets*>(files.get())->folder(), fs::path("/data/secrets"));
  EXPECT_NE(dynamic_cast<KeyringSecrets*>(choose_secret_store(std::nullopt).get()), nullptr);
}

}  // namespace
}  // namespace velmora::account

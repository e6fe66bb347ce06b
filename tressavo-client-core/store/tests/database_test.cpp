/*
 * Opens stores through open_store_file and open_store_memory and checks what an open leaves
 * behind: folders and files with their modes, the schema, the version row and the connection
 * roles. The tests then look past the store, running SQL on its connections or calling stat on its
 * files. Those on files work in their own TempDir and reopen a path to see how existing content is
 * taken or refused. The small helpers turn sqlite_master, the meta table and file modes into
 * values that compare directly.
 */
#include "tressavo/core/store/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "store_fixture.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::store {
namespace {

using tressavo::testing::TempDir;

// The bytes run a0 to af, so a swapped byte or a misplaced hyphen shows up in the expected path.
common::Uuid account() {
  common::Uuid u;
  for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  return u;
}

// In LIKE, `_` stands for exactly one character, so 'fts_%' needs at least four characters. It
// drops the tables behind the full-text index but keeps `fts` itself. The type is pasted into the
// SQL, so pass plain literals.
std::vector<std::string> names(Connection& c, std::string_view type) {
  auto st =
      c.prepare(std::string("SELECT name FROM sqlite_master WHERE type = '") + std::string(type) +
                "' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'fts_%' ORDER BY name");
  EXPECT_TRUE(st.has_value());
  std::vector<std::string> out;
  while (*st->step()) out.push_back(*st->column_text(0));
  return out;
}

// Sorting by k fixes the positions the tests index: "schema" comes before "x".
std::vector<std::pair<std::string, Bytes>> meta_rows(Connection& c) {
  auto st = c.prepare("SELECT k, v FROM meta ORDER BY k");
  std::vector<std::pair<std::string, Bytes>> out;
  while (*st->step()) out.emplace_back(*st->column_text(0), st->column_blob(1).value_or(Bytes{}));
  return out;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat s {};
  ::stat(p.c_str(), &s);
  return s.st_mode & 0777;
}

TEST(AccountDbPath, IsTheHyphenatedIdUnderAccounts) {
  EXPECT_EQ(account_db_path("/data", account()),
            std::filesystem::path("/data/accounts/a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf.sqlite"));
}

TEST(OpenStoreFile, FirstOpenCreatesPrivateFolderFileSchemaAndVersionRow) {
  TempDir dir;
  auto path = account_db_path(dir.path() / "app", account());
  auto store = open_store_file(path);
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(mode_of(dir.path() / "app"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "app" / "accounts"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);

  auto& w = *store->writer_connection()->conn;
  EXPECT_EQ(names(w, "table"), (std::vector<std::string>{"channels", "fts", "images", "messages",
                                                         "meta", "outbox", "users"}));
  EXPECT_EQ(names(w, "index"), (std::vector<std::string>{"messages_seq", "messages_thread"}));
  auto meta = meta_rows(w);
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0].first, "schema");
  // The version is stored as eight bytes with the lowest first, so version 1 is 01 followed by
  // seven zeros.
  EXPECT_EQ(meta[0].second, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));

  auto mode = w.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(*mode->column_text(0), "wal");
  // In WAL mode this insert goes to the -wal file, so that file exists when its mode is read on
  // the next line.
  store->writer_connection()->conn->exec("INSERT INTO meta (k, v) VALUES ('x', x'01')").value();
  EXPECT_EQ(mode_of(std::filesystem::path(path.string() + "-wal")), 0600u);
}

TEST(OpenStoreFile, ReopenKeepsRowsAndWritesNoSecondVersionRow) {
  TempDir dir;
  auto path = dir.path() / "a.sqlite";
  {
    // The inner scope closes the first store before the path is opened again, so the second open
    // works from what is on disk.
    auto store = open_store_file(path);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(
        store->writer_connection()->conn->exec("INSERT INTO meta (k, v) VALUES ('x', x'0102')"));
  }
  auto store = open_store_file(path);
  ASSERT_TRUE(store.has_value()) << store.error();
  auto meta = meta_rows(*store->writer_connection()->conn);
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0].first, "schema");
  EXPECT_EQ(meta[1].second, (Bytes{1, 2}));
}

TEST(OpenStoreFile, ReaderConnectionIsReadOnly) {
  TempDir dir;
  auto store = open_store_file(dir.path() / "a.sqlite");
  ASSERT_TRUE(store.has_value());
  testing::read_beside_a_write(*store);
  auto r = store->reader_connection()->conn->exec("INSERT INTO meta (k, v) VALUES ('x', x'01')");
  EXPECT_FALSE(r.has_value());
}

// Each case overwrites the version value in a fresh store, closes it and opens it again. A blob
// other than the eight bytes of version 1 is refused by name, and so is a right number of the
// wrong length. Values that are no blob must fail as a store error too.
TEST(OpenStoreFile, VersionRule) {
  struct Case {
    const char* name;
    const char* value_sql;
    const char* error;  // nullptr: opens
  };
  const Case cases[] = {
      {"version_1", "x'0100000000000000'", nullptr},
      {"version_2", "x'0200000000000000'", "store: unknown schema version"},
      {"four_bytes", "x'01000000'", "store: unknown schema version"},
      {"integer", "1", ""},
      {"text", "'1'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.path() / "a.sqlite";
    {
      auto store = open_store_file(path);
      ASSERT_TRUE(store.has_value());
      auto& w = *store->writer_connection()->conn;
      ASSERT_TRUE(
          w.exec(std::string("UPDATE meta SET v = ") + c.value_sql + " WHERE k = 'schema'"));
      // This row is a marker: it is counted after the refused open to show that the refusal did
      // not clear or rebuild the tables.
      ASSERT_TRUE(w.exec("INSERT INTO channels (id, data) VALUES (x'01', x'02')"));
    }
    auto store = open_store_file(path);
    if (c.error == nullptr) {
      EXPECT_TRUE(store.has_value());
      continue;
    }
    ASSERT_FALSE(store.has_value());
    EXPECT_TRUE(store.error().is<CoreError::Store>());
    if (*c.error != '\0') {
      EXPECT_EQ(store.error().text(), c.error);
    }
    // The refused file is left as it was.
    auto raw = Connection::open(path.string(), OPEN_FLAGS_READER);
    // Connection::open does not apply the version rule, so it can look into a file that
    // open_store_file has just refused.
    ASSERT_TRUE(raw.has_value());
    auto st = (*raw)->prepare("SELECT count(*) FROM channels");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_int(0), 1);
  }
}

TEST(OpenStoreFile, FolderThatCannotBeCreatedIsAStoreError) {
  TempDir dir;
  // A regular file stands where a parent folder would have to be, so creating "accounts" beneath
  // it must fail.
  auto blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  auto store = open_store_file(blocker / "accounts" / "a.sqlite");
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(store.error().is<CoreError::Store>());
}

TEST(OpenStoreMemory, OneConnectionInBothRolesAndNoFile) {
  auto store = open_store_memory();
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(store->writer_connection(), store->reader_connection());
  EXPECT_TRUE(store->writer_connection()->conn->is_memory());
  auto meta = meta_rows(*store->writer_connection()->conn);
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0].first, "schema");
}

}  // namespace
}  // namespace tressavo::core::store

/*
 * Exercises the SQLite wrapper on real databases: the statement cache, typed column reads,
 * transaction guards and connection recovery. Most tests take a fresh in-memory connection with
 * one table, t, and judge the outcome by counting its rows. A file in a temporary directory is
 * used where two connections must see the same data or the data must outlast a connection.
 */
#include "tressavo/core/store/sqlite.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tressavo/core/store/database.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::store {
namespace {

using tressavo::testing::TempDir;

std::unique_ptr<Connection> memory() {
  auto c = Connection::open(":memory:", OPEN_FLAGS_WRITER);
  // ASSERT macros need a function that returns void, so helpers that return a value use EXPECT.
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE((*c)->exec("CREATE TABLE t (x INTEGER)"));
  return std::move(*c);
}

std::int64_t count(Connection& c) {
  auto st = c.prepare("SELECT count(*) FROM t");
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(*st->step());
  return st->column_int(0);
}

TEST(StatementCache, KeepsAtMostSixteenAndDropsTheLeastRecentlyUsed) {
  auto c = memory();
  auto sql = [](int i) { return "SELECT " + std::to_string(i); };
  // The SQL text tells entries apart, so sixteen different numbers fill the cache exactly.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(c->cached(sql(i)).has_value());
  EXPECT_EQ(c->cached_count(), 16u);
  auto first = c->cached(sql(0));  // now the most recently used
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(c->cached(sql(16)).has_value());  // evicts "SELECT 1"
  EXPECT_EQ(c->cached_count(), 16u);
  // The statement in use survives the eviction of its cache entry.
  ASSERT_TRUE(*first->step());
  EXPECT_EQ(first->column_int(0), 0);
}

TEST(StatementCache, ABorrowedStatementOutlivesItsEviction) {
  auto c = memory();
  auto held = c->cached("SELECT 42");
  ASSERT_TRUE(held.has_value());
  // Twenty new texts exceed the sixteen places, which pushes out "SELECT 42" while it is still
  // held here.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(c->cached("SELECT " + std::to_string(i + 100)).has_value());
  ASSERT_TRUE(*held->step());
  EXPECT_EQ(held->column_int(0), 42);
}

TEST(StatementUse, DroppingAUseResetsSoTheReaderSeesLaterCommits) {
  TempDir dir;
  auto path = (dir.path() / "a.sqlite").string();
  auto w = Connection::open(path, OPEN_FLAGS_WRITER,
                            [](Connection& c) { return configure_connection(c, true); });
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2)"));
  auto r = Connection::open(path, OPEN_FLAGS_READER);
  ASSERT_TRUE(r.has_value());
  {
    // The end of this block drops the statement with a row unread. If it were not reset, its read
    // transaction would stay open and the count below could miss the third row.
    auto st = (*r)->cached("SELECT x FROM t");
    ASSERT_TRUE(*st->step());  // left in the middle of its rows
  }
  ASSERT_TRUE((*w)->exec("INSERT INTO t VALUES (3)"));
  auto st = (*r)->cached("SELECT count(*) FROM t");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_int(0), 3);
}

TEST(StatementUse, ColumnTypeErrorsAreStoreErrors) {
  auto c = memory();
  auto st = c->prepare("SELECT 1, 'a', x'00'");
  ASSERT_TRUE(*st->step());
  // SQLite itself would convert the integer to bytes; the wrapper reports a type mismatch as an
  // error instead.
  EXPECT_FALSE(st->column_blob(0).has_value());
  EXPECT_TRUE(st->column_blob(0).error().is<CoreError::Store>());
  EXPECT_FALSE(st->column_text(2).has_value());
  EXPECT_EQ(*st->column_text(1), "a");
  EXPECT_EQ(*st->column_blob(2), Bytes{0});
}

TEST(StatementUse, EmptyBlobIsStoredAsABlobNotNull) {
  auto c = memory();
  ASSERT_TRUE(c->exec("CREATE TABLE b (v BLOB)"));
  auto ins = c->prepare("INSERT INTO b VALUES (?1)");
  // SQLite binds NULL when handed a null pointer, which an empty buffer may have, so the stored
  // type is checked rather than the length.
  ASSERT_TRUE(ins->bind_blob(1, Bytes{}));
  ASSERT_TRUE(ins->run());
  auto st = c->prepare("SELECT typeof(v) FROM b");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->column_text(0), "blob");
}

TEST(Transaction, DroppedGuardRollsBackCommitKeeps) {
  auto c = memory();
  {
    // Leaving the block without a commit makes the guard's destructor undo the insert.
    auto t = Transaction::begin(*c);
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
  }
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(count(*c), 0);
  auto t = Transaction::begin(*c);
  ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(t->commit());
  EXPECT_EQ(count(*c), 1);
}

TEST(Transaction, ATransactionLeftOpenByAFailedHolderIsRolledBackNotWedged) {
  auto c = memory();
  ASSERT_TRUE(c->exec("BEGIN; INSERT INTO t VALUES (9)"));
  ASSERT_TRUE(c->in_transaction());
  // SQLite refuses a BEGIN inside an open transaction, so the leftover one has to end first. Row 9
  // goes with it, and the final count is 1, not 2.
  auto t = Transaction::begin(*c);
  ASSERT_TRUE(t.has_value()) << t.error();
  ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(t->commit());
  EXPECT_EQ(count(*c), 1);
}

TEST(Transaction, AFailedCommitRollsBackAndLeavesTheConnectionUsable) {
  auto c = memory();
  ASSERT_TRUE(
      c->exec("CREATE TABLE p (id INTEGER PRIMARY KEY); "
              "CREATE TABLE ch (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED); "
              "PRAGMA foreign_keys = ON"));
  auto t = Transaction::begin(*c);
  ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1); INSERT INTO ch VALUES (5)"));
  // SQLite keeps the transaction open after a commit fails on a deferred key, so the guard must
  // roll back itself. That also removes the valid row in t.
  auto r = t->commit();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<CoreError::Store>());
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(count(*c), 0);
  EXPECT_TRUE(Transaction::begin(*c).has_value());
}

TEST(Connection, RecoverReopensAFileConnectionStuckInATransaction) {
  TempDir dir;
  // A file keeps its committed rows when a connection closes, whereas an in-memory database would
  // vanish with it.
  auto path = (dir.path() / "a.sqlite").string();
  auto c = Connection::open(path, OPEN_FLAGS_WRITER);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE((*c)->exec("CREATE TABLE t (x INTEGER)"));
  // A statement still stepping inside the transaction: the rollback has to reset it first.
  ASSERT_TRUE((*c)->exec("INSERT INTO t VALUES (1), (2)"));
  ASSERT_TRUE((*c)->exec("BEGIN; INSERT INTO t VALUES (3)"));
  auto st = (*c)->cached("SELECT x FROM t");
  ASSERT_TRUE(*st->step());
  // Rows 1 and 2 were committed before BEGIN and stay; row 3 was not, so the count is 2.
  ASSERT_TRUE((*c)->recover());
  EXPECT_FALSE((*c)->in_transaction());
  EXPECT_EQ(count(**c), 2);
}

}  // namespace
}  // namespace tressavo::core::store

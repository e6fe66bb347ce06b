// Wipe, pruning, retention, unreadable rows, which connection reads and what a read sees of an
// open or a concurrent batch.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include "hex.hpp"
#include "store_fixture.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::core::store {
namespace {

using namespace testing;

// The log sink is a plain function with no state of its own, so the collected lines have to live
// in globals.
std::vector<std::string> g_warnings;
std::mutex g_warnings_mutex;
// Flattens one log record into a single string, so a test can search the message and its fields
// together: message "m" with a field a=1 is kept as "m a=1". Levels other than warn are dropped,
// which keeps an unrelated info line from becoming the first entry of the list.
void capture(common::LogLevel level, std::string_view message,
             std::span<const common::LogField> fields) {
  if (level != common::LogLevel::warn) return;
  std::lock_guard lock(g_warnings_mutex);
  std::string line(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  g_warnings.push_back(line);
}

// Collects warnings for as long as the object lives. The constructor empties the list first, so
// lines from an earlier test are not counted. The destructor sets the sink to null and not back to
// an earlier one, so two of these must not overlap.
class CapturedLog {
 public:
  CapturedLog() {
    g_warnings.clear();
    common::set_log_sink(capture);
  }
  ~CapturedLog() { common::set_log_sink(nullptr); }
  std::vector<std::string> warnings() const { return g_warnings; }
};

// Reads the raw bytes in binary mode, so nothing is translated on the way. A file that does not
// exist gives an empty string, because the iterator of an unopened stream is at its end at once;
// callers can therefore append the "-wal" file without asking whether it is there.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fills the store with marker words, wipes it, then looks for the markers in the raw files, once
// with the store open and once after it has closed. Row counts alone would not do: SQLite can
// leave the bytes of deleted rows in free pages and in the log.
TEST(StoreWipe, EmptiesEveryTableAndLeavesNoReadableContentInTheFiles) {
  TempDir dir;
  // The folder "accounts" does not exist yet in the fresh directory, so opening the store has to
  // create it.
  auto path = dir.path() / "accounts" / "w.sqlite";
  {
    auto store = open_store_file(path);
    ASSERT_TRUE(store.has_value());
    std::vector<StoreWrite> fill;
    // The same marker word goes into 300 rows, so a single page left uncleared would be enough to
    // give it away in the search below.
    for (std::uint64_t s = 1; s <= 300; ++s) {
      fill.push_back(
          StoreWrite::PutMessage{msg(1, s, "zanzibarquartz secret number " + std::to_string(s))});
    }
    fill.push_back(StoreWrite::PutUsers{{user(1, "Quillonmerrow", "quillon@x")}});
    ASSERT_TRUE(store->write_batch(fill));
    ASSERT_TRUE(store->put_image("avatar:a", "image/png", Bytes(5000, 0x42), IMAGE_CACHE_CAP));
    std::vector<StoreWrite> wipe = {StoreWrite::Wipe{}};
    ASSERT_TRUE(store->write_batch(wipe));
    auto& c = *store->writer_connection()->conn;
    // The counts run as plain SQL on the writer connection and include meta, so the wipe takes the
    // schema version row as well. That is why the test ends by checking that a new open puts this
    // row back.
    for (const char* table : {"fts", "messages", "channels", "users", "images", "outbox", "meta"}) {
      auto st = c.prepare(std::string("SELECT count(*) FROM ") + table);
      ASSERT_TRUE(*st->step());
      EXPECT_EQ(st->column_int(0), 0) << table;
    }
    // Still usable.
    std::vector<StoreWrite> again = {StoreWrite::PutMessage{msg(1, 1, "after")}};
    ASSERT_TRUE(store->write_batch(again));
    EXPECT_EQ(store->search_messages("after", 5)->size(), 1u);
    // With the store still open, recent pages may exist only in the log, so the main file and the
    // log are searched together.
    auto files = file_text(path) + file_text(path.string() + "-wal");
    EXPECT_EQ(files.find("zanzibarquartz"), std::string::npos);
    EXPECT_EQ(files.find("Quillonmerrow"), std::string::npos);
  }
  // Closing moves log content into the main file, which could carry old text along, so the search
  // is repeated once the store is gone.
  auto files = file_text(path) + file_text(path.string() + "-wal");
  EXPECT_EQ(files.find("zanzibarquartz"), std::string::npos);
  // The next open writes the version row again.
  auto store = open_store_file(path);
  ASSERT_TRUE(store.has_value());
  auto st =
      store->writer_connection()->conn->prepare("SELECT count(*) FROM meta WHERE k = 'schema'");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_int(0), 1);
}

// Closing folds the log back: the file alone holds everything and no log is left behind, so a
// copy of the main file taken after the store is gone is complete.
TEST(StoreFile, ClosingMovesTheLogIntoTheFile) {
  TempDir dir;
  auto path = dir.path() / "close.sqlite";
  {
    // The store lives only in this block; its destructor at the closing brace is the step under
    // test.
    auto store = open_store_file(path);
    ASSERT_TRUE(store.has_value());
    std::vector<StoreWrite> fill;
    for (std::uint64_t s = 1; s <= 200; ++s)
      fill.push_back(StoreWrite::PutMessage{msg(1, s, "kept word " + std::to_string(s))});
    ASSERT_TRUE(store->write_batch(fill));
    // The reader is open and has read, so it holds the file open as well.
    read_beside_a_write(*store);
    EXPECT_EQ(store->message_page(channel_id(1), {PageAnchor::Latest{}}, 5)->size(), 5u);
  }
  std::error_code ec;
  // A missing log makes file_size set ec and return a meaningless huge number, so ec has to be
  // tested before the size. Either a missing log or an empty one passes.
  auto wal_size = std::filesystem::file_size(path.string() + "-wal", ec);
  EXPECT_TRUE(ec || wal_size == 0) << wal_size;
  // Number 200 is the last message of the batch, searched for in the main file alone as raw bytes,
  // without SQLite and without the log.
  EXPECT_NE(file_text(path).find("kept word 200"), std::string::npos);
}

TEST(StoreFile, AReaderSeesTheStateBeforeAnOpenBatch) {
  TempDir dir;
  auto store = open_store_file(dir.path() / "r.sqlite");
  ASSERT_TRUE(store.has_value());
  std::vector<StoreWrite> first = {StoreWrite::PutMessage{msg(1, 1, "one")}};
  ASSERT_TRUE(store->write_batch(first));
  auto& w = *store->writer_connection()->conn;
  {
    // The transaction is opened by hand because write_batch would commit before returning, and the
    // read has to happen in between.
    auto txn = Transaction::begin(w);
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(store_apply_write(w, StoreWrite::PutMessage{msg(1, 2, "two")}));
    // Both changes are still uncommitted at the read below. A read on the writer connection would
    // see them: two rows, the first with its body cleared. The expected answer is one row that
    // still says "one".
    ASSERT_TRUE(store_apply_write(w, StoreWrite::DeleteMessage{channel_id(1), 1, {5}}));
    auto page = store->message_page(channel_id(1), {PageAnchor::Latest{}}, 10);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ((*page)[0].body, "one");
  }
  // The transaction went out of scope without a commit, so its writes are undone: message 2 is
  // gone and the count is still 1.
  EXPECT_EQ(store->message_page(channel_id(1), {PageAnchor::Latest{}}, 10)->size(), 1u);
}

// Opening a connection reads and parses the whole schema, so a store opens its reader only for
// the first read that finds a write under way; reads before it run on the idle writer.
TEST(StoreFile, TheReaderOpensForTheFirstReadThatMeetsAWrite) {
  TempDir dir;
  auto store = open_store_file(dir.path() / "r.sqlite");
  ASSERT_TRUE(store.has_value());
  std::vector<StoreWrite> first = {StoreWrite::PutMessage{msg(1, 1, "one")}};
  ASSERT_TRUE(store->write_batch(first));
  EXPECT_EQ(store->message_page(channel_id(1), {PageAnchor::Latest{}}, 10)->size(), 1u);
  EXPECT_TRUE(store->load_meta().has_value());
  // A write, a page read and a meta read have all run by now, none of them beside another write,
  // so the reader must still be closed.
  EXPECT_FALSE(store->reader_connection()->conn->is_open());
  read_beside_a_write(*store);
  EXPECT_TRUE(store->reader_connection()->conn->is_open());
}

// Code to run in the middle of a store call, at the moment it logs a warning. It is a global
// because the sink function cannot capture anything.
std::function<void()> g_at_warning;
// The hook is tested before the call, since calling an empty std::function throws.
void run_at_warning(common::LogLevel level, std::string_view, std::span<const common::LogField>) {
  if (level == common::LogLevel::warn && g_at_warning) g_at_warning();
}

// users() answers from one state of the file. Another connection deletes Bob while Ann's row
// is being read (at the warning her unreadable row raises); Bob, read after her, is still found.
TEST(StoreFile, UsersComeFromOneStateOfTheFile) {
  TempDir dir;
  auto path = dir.path() / "u.sqlite";
  auto store = open_store_file(path);
  ASSERT_TRUE(store.has_value());
  std::vector<StoreWrite> users = {
      StoreWrite::PutUsers{{user(1, "Ann", "a@x"), user(2, "Bob", "b@x")}}};
  ASSERT_TRUE(store->write_batch(users));
  ASSERT_TRUE(
      store->writer_connection()->conn->exec("UPDATE users SET data = x'90' WHERE name = 'Ann'"));
  // A second connection to the same file stands for another writer. Deleting through the store's
  // own connection would not show whether users() holds on to one state of the file.
  auto other = Connection::open(path.string(), OPEN_FLAGS_WRITER);
  ASSERT_TRUE(other.has_value());
  bool deleted = false;
  // The flag keeps the delete from running again on a later warning, and it also records that the
  // delete succeeded while users() was still at work.
  g_at_warning = [&] {
    if (!deleted) deleted = (*other)->exec("DELETE FROM users WHERE name = 'Bob'").has_value();
  };
  common::set_log_sink(run_at_warning);
  // Ann has to come before Bob: her warning triggers the delete, and Bob is looked up after it.
  const Uuid ids[] = {user_id(1), user_id(2)};
  auto found = store->users(ids);
  // The sink and the hook are removed before the last users() call, which meets Ann's unreadable
  // row again. The hook also refers to locals of this test and must not outlive them.
  common::set_log_sink(nullptr);
  g_at_warning = nullptr;
  // Without this check the test could pass with no delete at all, and finding Bob would prove
  // nothing.
  ASSERT_TRUE(deleted);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].display_name, "Bob");
  // A new call starts from the current state of the file: Ann is unreadable and Bob is deleted, so
  // nothing is left.
  EXPECT_TRUE(store->users(ids)->empty());
}

// Entries sit on both sides of the cutoff 1'000. Acked row 2 at 999 goes, while row 1 at exactly
// 1'000 stays. Row 3 is acked with no time given and row 5 is in flight. Rows 4 and 6 have time 1
// but are queued and failed, so age alone does not remove them.
TEST_F(StoreTest, PruneBoundaries) {
  const Timestamp cutoff{1'000};
  write({StoreWrite::PutOutbox{outbox_row(1, OutboxStatus::Acked, Timestamp{1'000})},
         StoreWrite::PutOutbox{outbox_row(2, OutboxStatus::Acked, Timestamp{999})},
         StoreWrite::PutOutbox{outbox_row(3, OutboxStatus::Acked)},
         StoreWrite::PutOutbox{outbox_row(4, OutboxStatus::Queued, Timestamp{1})},
         StoreWrite::PutOutbox{outbox_row(5, OutboxStatus::InFlight)},
         StoreWrite::PutOutbox{outbox_row(6, OutboxStatus::Failed, Timestamp{1})},
         StoreWrite::PutMessage{msg(1, 1, "ancient", 999)},
         StoreWrite::PutMessage{msg(1, 2, "boundary", 1'000)}});
  auto n = store().prune(cutoff, cutoff);
  ASSERT_TRUE(n.has_value()) << n.error();
  // Outbox row 2 and message 1 are both removed, yet the result is 1, so it counts only one of the
  // two kinds.
  EXPECT_EQ(*n, 1u);
  std::vector<Uuid> left;
  auto rows = store().outbox();
  ASSERT_TRUE(rows.has_value());
  for (const auto& r : *rows) left.push_back(r.id);
  EXPECT_EQ(left, (std::vector<Uuid>{outbox_row(1).id, outbox_row(4).id, outbox_row(5).id,
                                     outbox_row(6).id}));
  EXPECT_TRUE(found("ancient").empty());
  EXPECT_EQ(found("boundary"), std::vector<std::uint64_t>{2});
  expect_index_consistent();
}

TEST_F(StoreTest, RetentionKeepsTheCutoffAndRemovesOlderMessagesWithTheirIndexRows) {
  write({StoreWrite::PutMessage{msg(1, 1, "older", 1'999)},
         StoreWrite::PutMessage{msg(1, 2, "kept", 2'000)},
         StoreWrite::PutOutbox{outbox_row(1, OutboxStatus::Acked, Timestamp{1})}});
  EXPECT_EQ(*store().apply_retention({2'000}), 1u);
  EXPECT_TRUE(found("older").empty());
  EXPECT_EQ(found("kept"), std::vector<std::uint64_t>{2});
  // The acked row with time 1 survives: retention leaves the outbox alone, unlike prune.
  EXPECT_EQ(store().outbox()->size(), 1u);
  expect_index_consistent();
}

// A step that fails half-way through prune, retention or an image store undoes the whole call.
TEST_F(StoreTest, AFailingStepLeavesTheDatabaseAsBeforeTheCall) {
  const struct {
    const char* name;
    const char* refused;                     // the table whose deletions fail
    std::function<bool(SqliteStore&)> call;  // true: the call succeeded
  } cases[] = {
      {"prune_message_deletion", "messages",
       [](SqliteStore& s) { return s.prune({1'000}, {1'000}).has_value(); }},
      {"retention_message_deletion", "messages",
       [](SqliteStore& s) { return s.apply_retention({1'000}).has_value(); }},
      {"retention_picture_deletion", "images",
       [](SqliteStore& s) { return s.apply_retention({1'000}).has_value(); }},
      {"put_image_eviction", "images",
       [](SqliteStore& s) {
         // The 2 MiB picture already stored and these 3 MiB together must exceed IMAGE_CACHE_CAP.
         // Otherwise nothing would be evicted, the trigger would not fire and the call would
         // succeed.
         return s.put_image("avatar:new", "image/png", Bytes(3 * 1024 * 1024, 1), IMAGE_CACHE_CAP)
             .has_value();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework runs SetUp once per test, so the loop calls it for each case; the rows
    // and the trigger named "refuse" from the case before must not carry over.
    SetUp();
    // The picture is stored at time 5, well before the cutoff of 1'000, so retention has an old
    // picture to delete.
    store().set_clock([] { return Timestamp{5}; });
    write({StoreWrite::PutOutbox{outbox_row(1, OutboxStatus::Acked)},
           StoreWrite::PutMessage{msg(1, 1, "ancient", 1)}});
    ASSERT_TRUE(
        store().put_image("picture:old", "image/png", Bytes(2 * 1024 * 1024, 2), IMAGE_CACHE_CAP));
    // RAISE(ABORT) undoes only the statement that failed and leaves the transaction open. Earlier
    // steps of the call therefore disappear only if the call itself rolls back, which the checks
    // below look for.
    ASSERT_TRUE(conn().exec(std::string("CREATE TRIGGER refuse BEFORE DELETE ON ") + c.refused +
                            " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(c.call(store()));
    EXPECT_EQ(store().outbox()->size(), 1u);
    EXPECT_EQ(found("ancient"), std::vector<std::uint64_t>{1});
    EXPECT_TRUE(store().image("picture:old")->has_value());
    EXPECT_FALSE(store().image("avatar:new")->has_value());
    expect_index_consistent();
  }
}

TEST_F(StoreTest, UnreadableCacheRowsAreSkippedWithAWarning) {
  CapturedLog log;
  ChannelRecord ch;
  ch.id = channel_id(1);
  write({StoreWrite::PutMessage{msg(1, 1, "good one")},
         StoreWrite::PutMessage{msg(1, 2, "bad one")},
         StoreWrite::PutMessage{msg(1, 3, "good two")}, StoreWrite::PutChannel{ch},
         StoreWrite::PutUsers{{user(1, "Ann", "a@x"), user(2, "Anna", "b@x")}}});
  // The blobs are overwritten with plain SQL because the store's own writes would encode a
  // readable row. The index entry of message 2 stays, so the search for "one" below still matches
  // it and has to skip it when reading the row.
  ASSERT_TRUE(conn().exec("UPDATE messages SET data = x'82' WHERE seq = 2"));
  ASSERT_TRUE(conn().exec("UPDATE channels SET data = x'c0'"));
  ASSERT_TRUE(conn().exec("UPDATE users SET data = x'90' WHERE name = 'Anna'"));
  auto page = store().message_page(channel_id(1), {PageAnchor::Latest{}}, 10);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[1].seq, 3u);
  EXPECT_EQ(found("one"), std::vector<std::uint64_t>{1});
  // The outer result holds a value and the inner optional is empty: an unreadable cached row reads
  // as absent and not as an error.
  EXPECT_FALSE(store().message(channel_id(1), 2)->has_value());
  EXPECT_TRUE(store().channels()->empty());
  EXPECT_FALSE(store().channel(channel_id(1))->has_value());
  EXPECT_EQ(store().search_users("ann", 10)->size(), 1u);
  // A write to the unreadable message changes nothing and fails nothing; a new copy replaces it.
  write({StoreWrite::SetPinned{channel_id(1), 2, true}});
  write({StoreWrite::PutMessage{msg(1, 2, "repaired")}});
  EXPECT_EQ(stored(1, 2).body, "repaired");
  auto warnings = log.warnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings[0].find("corrupt row: "), std::string::npos) << warnings[0];
}

TEST_F(StoreTest, UnreadableOutboxAndMetaRowsFailInsteadOfBeingDropped) {
  write({StoreWrite::PutOutbox{outbox_row(1, OutboxStatus::Acked)},
         StoreWrite::PutMessage{msg(1, 1, "x", 1)}, StoreWrite::PutMeta{AccountMeta{}}});
  // A well-formed row with one byte added still decodes up to its end, so the error has to come
  // from the check for leftover bytes, hence "1 trailing bytes" below.
  auto data = *encode_row_blob(outbox_row(2));
  data.push_back(0xc0);
  auto ins = conn().prepare("INSERT INTO outbox (id, data) VALUES (x'02', ?1)");
  ASSERT_TRUE(ins->bind_blob(1, data));
  ASSERT_TRUE(ins->run());
  auto rows = store().outbox();
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().text(), "store: corrupt row: 1 trailing bytes");
  // prune stops before changing anything.
  EXPECT_FALSE(store().prune({1'000'000}, {1'000'000}).has_value());
  // The message has time 1, far below the cutoff of 1'000'000, so a prune that went on past the
  // unreadable row would have removed it and this count would be 0.
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);

  ASSERT_TRUE(conn().exec("UPDATE meta SET v = x'81a8757365725f73657100' WHERE k = 'account'"));
  // With no stored row load_meta answers a default AccountMeta. A row that is there but cannot be
  // decoded must be an error, or the account's state would silently start over.
  auto meta = store().load_meta();
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().text(), "store: corrupt row: decode: missing field `cell_epoch`");
}

}  // namespace
}  // namespace tressavo::core::store

/*
 * Runs the message row functions directly on the connection of an in-memory store: upsert, paging,
 * threads, search and deletion. The functions take a row's data as opaque bytes, so the fixture
 * stores the sequence number as text and reads results back as plain numbers. A message and its
 * full-text row are written by two separate calls joined by the rid, and the tests that replace or
 * delete rows check that the two tables still agree.
 */
#include "tressavo/core/store/message_rows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::store {
namespace {

// The number is the last byte of the id and the rest are zero, so channel 1 can also be written as
// an SQL literal, as the channel deletion test does.
common::Uuid row_channel(std::uint8_t n) {
  common::Uuid u;
  u.bytes[15] = n;
  return u;
}

// Rows whose data is the text "<seq>", so results read back as sequence numbers.
class MessageRows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_store_memory();
    ASSERT_TRUE(s.has_value());
    store_.emplace(std::move(*s));
  }
  Connection& conn() { return *store_->writer_connection()->conn; }

  // Stores the message first, because the full-text row is keyed by the rid that the upsert
  // returns. Without a text the index is still called, with nullopt, which leaves the message with
  // no full-text row.
  std::int64_t put(std::uint8_t ch, std::uint64_t seq,
                   std::optional<std::uint64_t> root = std::nullopt, std::int64_t created = 1000,
                   std::optional<std::string> text = std::nullopt) {
    std::string s = std::to_string(seq);
    auto rid = upsert_message_row(conn(), {row_channel(ch), seq, root, {created}},
                                  Bytes(s.begin(), s.end()));
    EXPECT_TRUE(rid.has_value());
    auto r = write_index_text(conn(), *rid,
                              text ? std::optional<std::string_view>(*text) : std::nullopt);
    EXPECT_TRUE(r.has_value());
    return *rid;
  }
  // Keeps the order of the rows, so the expected lists check sorting as well as content.
  static std::vector<std::uint64_t> seqs(const Result<std::vector<Bytes>>& rows) {
    EXPECT_TRUE(rows.has_value());
    std::vector<std::uint64_t> out;
    for (const auto& b : *rows) out.push_back(std::stoull(std::string(b.begin(), b.end())));
    return out;
  }
  std::vector<std::uint64_t> search(std::string_view text, std::uint64_t limit = 50) {
    return seqs(search_message_rows(conn(), text, limit));
  }
  std::int64_t count(std::string_view sql) {
    auto st = conn().prepare(sql);
    EXPECT_TRUE(*st->step());
    return st->column_int(0);
  }
  // Every full-text row belongs to a message row.
  void expect_index_consistent() {
    EXPECT_EQ(count("SELECT count(*) FROM fts WHERE rowid NOT IN (SELECT rid FROM messages)"), 0);
  }

  std::optional<SqliteStore> store_;
};

// The second put has the same channel and sequence number, so it updates the row in place. The rid
// must not change, since the full-text row hangs on it, and the old words must no longer be found.
TEST_F(MessageRows, UpsertKeepsTheRidAndReplacesTheIndexedText) {
  auto first = put(1, 5, std::nullopt, 1000, "alpha words");
  auto second = put(1, 5, std::nullopt, 1000, "beta words");
  EXPECT_EQ(first, second);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_TRUE(search("alpha").empty());
  EXPECT_EQ(search("beta"), std::vector<std::uint64_t>{5});
  expect_index_consistent();
}

// The rowid in fts is the message's rid, so each message can be looked up in the index on its own.
TEST_F(MessageRows, NoTextMeansNoIndexRowButAnEmptyTextHasOne) {
  auto a = put(1, 1, std::nullopt, 1000, std::nullopt);
  auto b = put(1, 2, std::nullopt, 1000, std::string());
  EXPECT_EQ(count(("SELECT count(*) FROM fts WHERE rowid = " + std::to_string(a)).c_str()), 0);
  EXPECT_EQ(count(("SELECT count(*) FROM fts WHERE rowid = " + std::to_string(b)).c_str()), 1);
}

TEST_F(MessageRows, PageAnchors) {
  for (std::uint64_t s = 90; s <= 110; ++s) put(1, s);
  put(1, 105, 100);  // a thread reply replaces 105 as a row of the thread, so 105 is not top level
  put(2, 99);        // another channel
  struct Case {
    const char* name;
    PageAnchor anchor;
    std::uint64_t limit;
    std::vector<std::uint64_t> seqs;
  };
  // Around takes limit / 2 rows before the anchor and the rest from the anchor on. Limit 5 gives 2
  // + 3 (98, 99, then 100 to 102) and limit 4 gives 2 + 2. Near the start a short half is not made
  // up: around 92 with limit 10 wants five before, finds 90 and 91, and still takes five from 92
  // to 96. Pages are ascending for each anchor.
  const Case cases[] = {
      {"before", {PageAnchor::Before{100}}, 3, {97, 98, 99}},
      {"latest", {PageAnchor::Latest{}}, 3, {108, 109, 110}},
      {"after_excludes_anchor", {PageAnchor::After{100}}, 3, {101, 102, 103}},
      {"after_skips_replies", {PageAnchor::After{103}}, 2, {104, 106}},
      {"around_odd", {PageAnchor::Around{100}}, 5, {98, 99, 100, 101, 102}},
      {"around_even", {PageAnchor::Around{100}}, 4, {98, 99, 100, 101}},
      {"around_one", {PageAnchor::Around{100}}, 1, {100}},
      {"around_near_start", {PageAnchor::Around{92}}, 10, {90, 91, 92, 93, 94, 95, 96}},
      {"limit_zero", {PageAnchor::Latest{}}, 0, {}},
      {"huge_limit_takes_default", {PageAnchor::Before{93}}, ~0ull, {90, 91, 92}},
      {"anchor_beyond_sql_range", {PageAnchor::Before{~0ull}}, 1, {110}},
      {"after_max_is_empty", {PageAnchor::After{~0ull}}, 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seqs(message_page_rows(conn(), row_channel(1), c.anchor, c.limit)), c.seqs);
  }
}

TEST_F(MessageRows, ThreadRepliesAreTheLastOnesInAscendingOrderWithoutTheRoot) {
  put(1, 10);
  put(1, 11, 10);
  put(1, 14, 10);
  put(1, 20, 10);
  put(1, 21, 30);
  // The limit picks the highest replies, 14 and 20 out of 11, 14 and 20, and then returns them
  // ascending. 21 belongs to root 30 and stays out.
  EXPECT_EQ(seqs(thread_reply_rows(conn(), row_channel(1), 10, 2)),
            (std::vector<std::uint64_t>{14, 20}));
  EXPECT_EQ(seqs(thread_reply_rows(conn(), row_channel(1), 10, 200)),
            (std::vector<std::uint64_t>{11, 14, 20}));
  EXPECT_TRUE(seqs(thread_reply_rows(conn(), row_channel(1), 10, 0)).empty());
  EXPECT_EQ(seqs(message_page_rows(conn(), row_channel(1), {PageAnchor::Latest{}}, 10)),
            std::vector<std::uint64_t>{10});
  // The latest message counts thread replies too.
  auto latest = latest_message_row(conn(), row_channel(1));
  // 21 is a reply to a root that is not stored, and it still counts as the latest message of the
  // channel.
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ(std::string((*latest)->begin(), (*latest)->end()), "21");
  EXPECT_FALSE(latest_message_row(conn(), row_channel(9))->has_value());
}

TEST_F(MessageRows, SequenceNumbersAboveTheSignedRangeAreClamped) {
  // SQLite integers are signed 64-bit, so the largest unsigned number is stored as
  // 9223372036854775807, and a lookup with that value finds it.
  put(1, ~0ull);
  auto row = load_message_row_raw(conn(), row_channel(1), 9223372036854775807ull);
  ASSERT_TRUE(row.has_value());
  EXPECT_TRUE(row->has_value());
}

TEST_F(MessageRows, SearchMatchesPrefixesOfEveryWordNewestStoredFirst) {
  put(1, 1, std::nullopt, 1000, "Café au lait");
  put(1, 2, std::nullopt, 1000, "cafeteria opening");
  put(1, 3, std::nullopt, 1000, "tea only");
  // Case and accents are ignored, so "cafe" matches "Café" and the start of "cafeteria". All three
  // rows have the same created_at, so the order comes from storing: 2 was put after 1.
  EXPECT_EQ(search("cafe"), (std::vector<std::uint64_t>{2, 1}));
  // Every word has to match, and row 2 has no word that starts with "lait".
  EXPECT_EQ(search("CAFÉ lait"), std::vector<std::uint64_t>{1});
  EXPECT_EQ(search("cafe", 1), std::vector<std::uint64_t>{2});
  // seqs() also expects the search to succeed, so input without words must give an empty result
  // and not a query error. Quotes, brackets and OR from the user must not act as query syntax
  // either.
  EXPECT_TRUE(search("!!!").empty());
  EXPECT_TRUE(search("\U0001F600").empty());
  EXPECT_TRUE(search("\") OR (\"").empty());
  EXPECT_EQ(search("tea"), std::vector<std::uint64_t>{3});
}

TEST_F(MessageRows, DeleteChannelTakesItsMessagesAndIndexRowsOnly) {
  put(1, 1, std::nullopt, 1000, "shared word");
  put(2, 1, std::nullopt, 1000, "shared word");
  // The id literal equals row_channel(1), so this row has to go together with the messages of
  // channel 1, while the outbox row must stay.
  ASSERT_TRUE(conn().exec(
      "INSERT INTO channels (id, data) VALUES (x'00000000000000000000000000000001', x'00')"));
  ASSERT_TRUE(conn().exec("INSERT INTO outbox (id, data) VALUES (x'01', x'00')"));
  ASSERT_TRUE(delete_channel_rows(conn(), row_channel(1)));
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM channels"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 1);
  EXPECT_EQ(search("shared").size(), 1u);
  expect_index_consistent();
}

// With a cutoff of 1000 the rows created at 999 and 998 go and the one at exactly 1000 stays. A
// reply is judged by its own age: 3 is deleted although its root, 2, is kept.
TEST_F(MessageRows, AgeDeletionKeepsTheCutoffItselfAndTakesIndexRows) {
  put(1, 1, std::nullopt, 999, "old word");
  put(1, 2, std::nullopt, 1000, "kept word");
  put(1, 3, 2, 998, "old reply");
  auto n = delete_messages_before(conn(), {1000});
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 2u);
  EXPECT_TRUE(search("old").empty());
  EXPECT_EQ(search("word"), std::vector<std::uint64_t>{2});
  expect_index_consistent();
}

}  // namespace
}  // namespace tressavo::core::store

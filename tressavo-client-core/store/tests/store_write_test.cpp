/*
 * Checks what batches of StoreWrite values do to messages, the search index, channels, users, the
 * outbox and the account meta. Tests write through the fixture and then look at the result through
 * the store's reads or by counting rows in SQL. The rules for a single message form a table of
 * cases, each run on a store set up again. Other tests cover text that might upset a search query,
 * how far the deleting writes reach, and a batch that fails half-way. Many end by checking that
 * the index still agrees with the messages.
 */
#include <gtest/gtest.h>

#include <functional>

#include "store_fixture.hpp"
#include "tressavo/core/store/row_codec.hpp"

namespace tressavo::core::store {
namespace {

using namespace testing;
using model::ReactionSummary;

// The ids are built from one byte, so n must not exceed 255 or they would repeat.
std::vector<Uuid> users_1_to(int n) {
  std::vector<Uuid> v;
  for (int i = 1; i <= n; ++i) v.push_back(user_id(static_cast<std::uint8_t>(i)));
  return v;
}

// The channel and the message number are fixed to the one message that MessageWriteCases stores;
// add = false takes the reaction back.
StoreWrite react(std::string emoji, std::uint8_t user, bool add) {
  return StoreWrite::React{channel_id(1), 5, std::move(emoji), user_id(user), add};
}

// Each case: a message 5 in channel 1 stored as `before`, one batch of `writes`, then the
// stored message compared with `after` (none: the message must be unchanged).
struct MessageCase {
  const char* name;
  // Runs twice per case, on the message to store and on the expected one, so it must produce the
  // same result each time. Empty means the message is stored as built.
  std::function<void(model::Message&)> before;
  std::vector<StoreWrite> writes;
  // Changes the expected message, which already carries what `before` did. The loop clears its
  // reactions first, so those that should remain have to be listed in full.
  std::function<void(model::Message&)> after;
};

TEST_F(StoreTest, MessageWriteCases) {
  const Timestamp t1{100}, t2{200};
  // The returned function keeps its own copy of the list, so it can be called repeatedly and after
  // the argument is gone.
  auto reactions = [](std::vector<ReactionSummary> r) {
    return [r](model::Message& m) { m.reactions = r; };
  };
  // At most 50 users are listed per emoji while the count goes on: the 51st makes it 51 with the
  // list unchanged. Taking back a reaction by an unlisted user lowers the count only when it
  // exceeds the list. With 51 counted and 50 listed it drops to 50; with 50 and 50 everyone is
  // listed, so that user never reacted and nothing changes.
  const MessageCase cases[] = {
      {"react_adds_new_entry_at_the_end",
       reactions({{"a", 1, {user_id(9)}}}),
       {react("b", 2, true)},
       reactions({{"a", 1, {user_id(9)}}, {"b", 1, {user_id(2)}}})},
      {"react_same_user_twice_counts_once",
       {},
       {react("a", 2, true), react("a", 2, true)},
       reactions({{"a", 1, {user_id(2)}}})},
      {"react_51st_user_grows_count_only",
       reactions({{"a", 50, users_1_to(50)}}),
       {react("a", 51, true)},
       reactions({{"a", 51, users_1_to(50)}})},
      {"react_take_back_unlisted_when_list_is_short",
       reactions({{"a", 51, users_1_to(50)}}),
       {react("a", 60, false)},
       reactions({{"a", 50, users_1_to(50)}})},
      {"react_take_back_unlisted_when_list_is_full",
       reactions({{"a", 50, users_1_to(50)}}),
       {react("a", 60, false)},
       reactions({{"a", 50, users_1_to(50)}})},
      {"react_take_back_last_removes_entry",
       reactions({{"x", 1, {user_id(1)}}, {"a", 1, {user_id(2)}}, {"y", 1, {user_id(3)}}}),
       {react("a", 2, false)},
       reactions({{"x", 1, {user_id(1)}}, {"y", 1, {user_id(3)}}})},
      {"react_take_back_listed_keeps_others",
       reactions({{"a", 2, {user_id(1), user_id(2)}}}),
       {react("a", 1, false)},
       reactions({{"a", 1, {user_id(2)}}})},
      {"react_case_differs_is_another_emoji",
       reactions({{"ok", 1, {user_id(1)}}}),
       {react("OK", 1, true)},
       reactions({{"ok", 1, {user_id(1)}}, {"OK", 1, {user_id(1)}}})},
      {"react_take_back_unknown_emoji",
       reactions({{"a", 1, {user_id(1)}}}),
       {react("b", 1, false)},
       reactions({{"a", 1, {user_id(1)}}})},
      {"thread_reply_on_root_without_count",
       {},
       {StoreWrite::ThreadReply{channel_id(1), 5, t1}},
       [&](model::Message& m) {
         // The root had no reply count, so the first reply starts it at 1.
         m.reply_count = 1;
         m.last_reply_at = t1;
       }},
      {"thread_reply_later_counts",
       [&](model::Message& m) {
         m.reply_count = 3;
         m.last_reply_at = t1;
       },
       {StoreWrite::ThreadReply{channel_id(1), 5, t2}},
       [&](model::Message& m) {
         // The reply at t2 is newer than the last one at t1, so the count goes from 3 to 4 and the
         // time moves on.
         m.reply_count = 4;
         m.last_reply_at = t2;
       }},
      {"thread_reply_at_same_time_ignored",
       [&](model::Message& m) {
         m.reply_count = 3;
         m.last_reply_at = t1;
       },
       {StoreWrite::ThreadReply{channel_id(1), 5, t1}},
       [&](model::Message& m) {
         // A reply no newer than last_reply_at is taken as already counted, so applying the same
         // reply twice does not raise the count.
         m.reply_count = 3;
         m.last_reply_at = t1;
       }},
      {"delete_leaves_tombstone",
       [&](model::Message& m) {
         // Every field a deletion might touch is filled, so the expectation shows which ones
         // survive.
         m.reactions = {{"a", 1, {user_id(1)}}};
         m.attachments = {model::Attachment{model::UnknownKind{"future"}}};
         m.pinned = true;
         m.reply_count = 2;
         m.edited_at = t1;
       },
       {StoreWrite::DeleteMessage{channel_id(1), 5, t2}},
       [&](model::Message& m) {
         // The pin, the reply count and the edit time stay, while the body and attachments go. The
         // reactions go too, but need no line here because the loop has already cleared them from
         // the expected message.
         m.pinned = true;
         m.reply_count = 2;
         m.edited_at = t1;
         m.body.clear();
         m.attachments.clear();
         m.deleted_at = t2;
       }},
      {"edit_replaces_body_attachments_and_time",
       {},
       {StoreWrite::EditMessage{
           channel_id(1), 5, "fresh words", {model::Attachment{model::UnknownKind{"k"}}}, t2}},
       [&](model::Message& m) {
         m.body = "fresh words";
         m.attachments = {model::Attachment{model::UnknownKind{"k"}}};
         m.edited_at = t2;
       }},
      {"edit_of_deleted_message_stays_deleted",
       {},
       {StoreWrite::DeleteMessage{channel_id(1), 5, t1},
        StoreWrite::EditMessage{channel_id(1), 5, "revived", {}, t2}},
       [&](model::Message& m) {
         // The edit leaves no trace: the body stays empty and edited_at is not set.
         m.body.clear();
         m.deleted_at = t1;
       }},
      {"pin",
       {},
       {StoreWrite::SetPinned{channel_id(1), 5, true}},
       [](model::Message& m) { m.pinned = true; }},
      {"writes_to_unknown_messages_do_nothing",
       {},
       {StoreWrite::SetPinned{channel_id(1), 6, true},
        StoreWrite::ThreadReply{channel_id(2), 5, t1},
        StoreWrite::EditMessage{channel_id(1), 7, "x", {}, t1},
        StoreWrite::DeleteMessage{channel_id(1), 8, t1},
        StoreWrite::React{channel_id(1), 9, "a", user_id(1), true}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own empty store, since all of them use message 5 of channel 1.
    SetUp();
    model::Message m = msg(1, 5, "original words");
    if (c.before) c.before(m);
    write({StoreWrite::PutMessage{m}});
    // All writes of a case form one batch, so a later write has to see the effect of an earlier
    // one before the commit, as when the edit follows the deletion.
    write(c.writes);
    model::Message want = msg(1, 5, "original words");
    if (c.before) c.before(want);
    if (c.after) {
      want.reactions.clear();
      c.after(want);
    }
    EXPECT_EQ(stored(1, 5), want);
    // Still one row: writes aimed at messages that are not stored must not create them.
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
    expect_index_consistent();
  }
}

TEST_F(StoreTest, TheIndexFollowsBodies) {
  // The first body carries markup around the word and the third is empty; the word has to be found
  // without its asterisks, and the empty body must not upset the index.
  write({StoreWrite::PutMessage{msg(1, 1, "**alpha** first")},
         StoreWrite::PutMessage{msg(1, 2, "beta")}, StoreWrite::PutMessage{msg(1, 3, "")}});
  EXPECT_EQ(found("alpha"), std::vector<std::uint64_t>{1});
  // Same (channel, seq) again: one row, the new text only.
  write({StoreWrite::PutMessage{msg(1, 1, "gamma")}});
  EXPECT_TRUE(found("alpha").empty());
  EXPECT_EQ(found("gamma"), std::vector<std::uint64_t>{1});
  // Edited: new words found, old ones not.
  write({StoreWrite::EditMessage{channel_id(1), 2, "delta", {}, {5}}});
  EXPECT_TRUE(found("beta").empty());
  EXPECT_EQ(found("delta"), std::vector<std::uint64_t>{2});
  // Deleted, and a deleted message stored whole: never found.
  auto deleted = msg(1, 4, "epsilon");
  deleted.deleted_at = Timestamp{9};
  // Covers both ways to a deleted message: one deleted in place, whose index entry must go, and
  // one that arrives already deleted but with its text, which must not be indexed at all.
  write({StoreWrite::DeleteMessage{channel_id(1), 2, {6}}, StoreWrite::PutMessage{deleted}});
  EXPECT_TRUE(found("delta").empty());
  EXPECT_TRUE(found("epsilon").empty());
  // The edit of the deleted message does not make it searchable again.
  write({StoreWrite::EditMessage{channel_id(1), 2, "zeta", {}, {7}}});
  EXPECT_TRUE(found("zeta").empty());
  expect_index_consistent();
}

TEST_F(StoreTest, NoTypedTextBreaksTheSearchQuery) {
  write({StoreWrite::PutMessage{msg(1, 1, "foo bar")}, StoreWrite::PutMessage{msg(1, 2, "baz")}});
  // Typed text is searched as words, not as query syntax. An OR taken as an operator would find
  // "baz" in message 2, but as a word it has to match and nothing is found. NEAR fails in the same
  // way. In the column and star case the signs drop out, and the words that remain all fit message
  // 1.
  const struct {
    const char* name;
    // The strings with a NUL are built with an explicit length, because a plain literal would end
    // at the NUL. It separates words, and "ba" matches as a prefix of both "bar" and "baz".
    std::string text;
    std::vector<std::uint64_t> seqs;
  } cases[] = {
      {"nul_between_words", std::string("foo\0bar", 7), {1}},
      {"nul_at_the_end", std::string("ba\0", 3), {2, 1}},
      {"quote_and_operators", "fo\" OR \"baz", {}},
      {"column_filter_and_star", "bar:ba* ^foo", {1}},
      {"near_group", "NEAR(foo bar)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = store().search_messages(c.text, 50);
    ASSERT_TRUE(r.has_value()) << r.error();
    std::vector<std::uint64_t> seqs;
    for (const auto& m : *r) seqs.push_back(m.seq);
    // The order is compared as well: for "ba", message 2 comes before message 1.
    EXPECT_EQ(seqs, c.seqs);
  }
}

TEST_F(StoreTest, DeleteChannelTakesMessagesAndIndexButNotOtherChannelsOrOutbox) {
  ChannelRecord ch;
  ch.id = channel_id(1);
  write({StoreWrite::PutChannel{ch}, StoreWrite::PutMessage{msg(1, 1, "word")},
         StoreWrite::PutMessage{msg(2, 1, "word")}, StoreWrite::PutOutbox{outbox_row(1)}});
  write({StoreWrite::DeleteChannel{channel_id(1)}});
  // The outer dereference needs a successful read; a missing channel is an empty optional inside
  // it, not an error.
  EXPECT_EQ(*store().channel(channel_id(1)), std::nullopt);
  EXPECT_FALSE(store().message(channel_id(1), 1)->has_value());
  EXPECT_TRUE(store().message(channel_id(2), 1)->has_value());
  // Both messages have number 1 and found() gives only numbers, so the count shows that one hit is
  // left and the reads above show which channel it belongs to.
  EXPECT_EQ(found("word").size(), 1u);
  EXPECT_EQ(store().outbox()->size(), 1u);
  expect_index_consistent();
}

TEST_F(StoreTest, ClearCachesTakesUsersAndImagesOnly) {
  AccountMeta meta;
  meta.user_seq = 7;
  ChannelRecord ch;
  ch.id = channel_id(1);
  write({StoreWrite::PutChannel{ch}, StoreWrite::PutMessage{msg(1, 1, "word")},
         StoreWrite::PutUsers{{user(1, "Ann", "ann@x")}}, StoreWrite::PutOutbox{outbox_row(1)},
         StoreWrite::PutMeta{meta}});
  ASSERT_TRUE(store().put_image("avatar:u", "image/png", Bytes{1, 2}, IMAGE_CACHE_CAP));
  write({StoreWrite::ClearCaches{}});
  EXPECT_EQ(count("SELECT count(*) FROM users"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM images"), 0);
  EXPECT_EQ(store().channels()->size(), 1u);
  EXPECT_EQ(found("word").size(), 1u);
  EXPECT_EQ(store().outbox()->size(), 1u);
  // The sequence number survives, so clearing the caches does not reset the account meta.
  EXPECT_EQ(store().load_meta()->user_seq, 7u);
}

TEST_F(StoreTest, EmptyBatchDoesNothing) {
  write({});
  // An empty batch must not leave a transaction open on the connection, where it would get in the
  // way of the next one.
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(StoreTest, ABatchWhoseSecondWriteFailsLeavesNothing) {
  // The channel insert is refused by a trigger on this connection only.
  ASSERT_TRUE(
      conn().exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.channels BEGIN "
                  "SELECT RAISE(ABORT, 'refused by test'); END"));
  ChannelRecord ch;
  ch.id = channel_id(1);
  // The order matters: the message is written before the refused channel and gives the rollback
  // something to undo, and the users come after it, so they must not be written at all.
  std::vector<StoreWrite> batch = {StoreWrite::PutMessage{msg(1, 1, "word")},
                                   StoreWrite::PutChannel{ch},
                                   StoreWrite::PutUsers{{user(1, "Ann", "a")}}};
  auto r = store().write_batch(batch);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "store: refused by test");
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  // The index row was added along with the message and has to be undone with it.
  EXPECT_EQ(count("SELECT count(*) FROM fts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM users"), 0);
  EXPECT_FALSE(conn().in_transaction());
  // The store goes on serving.
  ASSERT_TRUE(conn().exec("DROP TRIGGER refuse"));
  // The same batch goes through once the trigger is gone, so the failure left neither a lock nor
  // half-written rows behind.
  write(batch);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
}

TEST_F(StoreTest, PutOutboxKeepsTheEntrysPlaceAndOutboxReadsOrd) {
  write({StoreWrite::PutOutbox{outbox_row(1)}, StoreWrite::PutOutbox{outbox_row(2)},
         StoreWrite::PutOutbox{outbox_row(3)}});
  // Entry 1 is stored again with a new status after entry 2 was deleted. It must keep place 1 and
  // not move to the end, and entry 3 keeps place 3, so the gap is not closed up.
  write({StoreWrite::DeleteOutbox{outbox_row(2).id},
         StoreWrite::PutOutbox{outbox_row(1, OutboxStatus::InFlight)}});
  auto rows = store().outbox();
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, outbox_row(1).id);
  EXPECT_EQ((*rows)[0].order, 1);
  EXPECT_EQ((*rows)[0].status, OutboxStatus::InFlight);
  EXPECT_EQ((*rows)[1].order, 3);
}

TEST_F(StoreTest, LoadMetaDefaultThenStored) {
  // Nothing has been stored yet, and this reads as a default AccountMeta, not as an error.
  EXPECT_EQ(*store().load_meta(), AccountMeta{});
  AccountMeta meta;
  meta.cell_epoch = 3;
  meta.threads = {{channel_id(1), 4, 5, 6}};
  meta.reminded = {{channel_id(1), 4, {77}}};
  write({StoreWrite::PutMeta{meta}});
  EXPECT_EQ(*store().load_meta(), meta);
}

TEST_F(StoreTest, UsersInTheOrderAskedAndSearch) {
  write({StoreWrite::PutUsers{{user(1, "Ann Lee", "al@x"), user(2, "Lee Annika", "lee@x"),
                               user(3, "Joanna", "ann.j@x"), user(4, "Bob", "bob@x"),
                               user(5, "100% Real", "r@x")}}});
  // An unknown id is left out and a repeated one is answered each time, so these three ids give
  // two users.
  std::vector<Uuid> ids = {user_id(1), user_id(9), user_id(1)};
  auto got = store().users(ids);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].display_name, "Ann Lee");
  auto names = [&](std::string_view q, std::uint64_t limit = 50) {
    std::vector<std::string> out;
    auto users = store().search_users(q, limit);
    EXPECT_TRUE(users.has_value());
    // After a failed search the loop runs over an empty list, so the test reports the failure
    // above and carries on.
    for (const auto& u : users.value_or(std::vector<model::User>{})) out.push_back(u.display_name);
    return out;
  };
  // Spaces around the query are ignored and so is letter case; the matches come back sorted by
  // name.
  EXPECT_EQ(names("  ann "), (std::vector<std::string>{"Ann Lee", "Joanna", "Lee Annika"}));
  // The limit applies after sorting, so the one result is the first name in order.
  EXPECT_EQ(names("ann", 1), std::vector<std::string>{"Ann Lee"});
  EXPECT_EQ(names("100%"), std::vector<std::string>{"100% Real"});
  // As LIKE wildcards, "%" and "_" would match all five users; they are taken literally and find
  // nobody.
  EXPECT_TRUE(names("%").empty());
  EXPECT_TRUE(names("_").empty());
  // The quote has to stay part of the search text. If it ended an SQL string, the OR 1=1 would
  // return everyone.
  EXPECT_TRUE(names("a' OR 1=1 --").empty());
}

}  // namespace
}  // namespace tressavo::core::store

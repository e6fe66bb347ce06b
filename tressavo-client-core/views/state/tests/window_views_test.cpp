// The message page, thread, everything, saved and quick-switch views over an engine state and a
// real SQLite store holding the rows.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/views/window_views.hpp"

namespace tressavo::core::views {
namespace {

// Builds readable ids: the kind goes in the first byte and n, highest byte first, in the last
// four. Bytes 6 and 8 carry the version 4 and variant marks. For n = 1005 (0x3ED) byte 14 is 0x03
// and byte 15 is 0xED.
Uuid wv_id(std::uint8_t kind, std::uint32_t n) {
  Uuid u;
  u.bytes[0] = kind;
  u.bytes[12] = static_cast<std::uint8_t>(n >> 24);
  u.bytes[13] = static_cast<std::uint8_t>(n >> 16);
  u.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  u.bytes[15] = static_cast<std::uint8_t>(n);
  u.bytes[6] = 0x40;
  u.bytes[8] = 0x80;
  return u;
}

// The first byte tells the kinds apart, so the number 1 can serve for an account, a user and a
// channel without a clash. W_OTHER is absent from the state unless a test adds it.
const Uuid W_ACCOUNT = wv_id(0xAC, 1);
const Uuid W_ME = wv_id(0x11, 1);
const Uuid W_ANNA = wv_id(0x11, 2);
const Uuid W_CHANNEL = wv_id(0xC0, 1);
const Uuid W_OTHER = wv_id(0xC0, 2);
const Uuid W_EMPTY = wv_id(0xC0, 3);
// 2026-10-01T12:00:00Z
const Timestamp W_NOW{1'790'856'000'000'000};
// Timestamps count microseconds, so a day is 24 * 3600 * 1,000,000.
constexpr std::int64_t W_DAY = 86'400'000'000;

// An empty email leaves the field unset, so a user without an address differs from one with an
// empty address.
model::User wv_user(const Uuid& uid, std::string name, std::string email = {}) {
  model::User u;
  u.id = uid;
  u.display_name = std::move(name);
  if (!email.empty()) u.email = std::move(email);
  return u;
}

// The message id is seq * 1000 plus the last byte of the channel id, so message 9 in W_CHANNEL
// gets 9001. Two channels with the same last byte would share ids at equal sequence numbers; keep
// those bytes distinct within a test.
model::Message wv_message(const Uuid& channel, std::uint64_t seq, const Uuid& author,
                          std::optional<std::uint64_t> root = std::nullopt) {
  model::Message m;
  m.channel = channel;
  m.seq = seq;
  m.id = wv_id(0xAA, static_cast<std::uint32_t>(seq * 1000 + channel.bytes[15]));
  m.author_id = author;
  m.body = "message " + std::to_string(seq);
  m.thread_root_seq = root;
  // Messages start a day before W_NOW and lie one minute apart by sequence number, so a higher
  // number is newer. The thread test relies on this spacing for grouping.
  m.created_at = Timestamp{W_NOW.micros - W_DAY + static_cast<std::int64_t>(seq) * 60'000'000};
  return m;
}

// All rows get the creation time W_NOW and an id from n. Tests set send_at or failure afterwards
// where a case needs them.
store::OutboxRow wv_outbox(std::uint32_t n, const Uuid& channel, store::OutboxStatus status,
                           store::OutboxPayload payload) {
  store::OutboxRow r;
  r.id = wv_id(0x0B, n);
  r.channel = channel;
  r.status = status;
  r.payload = std::move(payload);
  r.created_at = W_NOW;
  return r;
}

// A root makes the row an unsent thread reply; without one it is a top-level message.
store::OutboxPayload wv_send(std::string body, std::optional<std::uint64_t> root = std::nullopt) {
  return {store::OutboxSend{std::move(body), root, {}}};
}

// Channel W_CHANNEL holds top-level messages 5..14 (9 and 10 are the own user's) and a thread
// reply 15 under 5; the record says 15 events, all applied, history known down to 5.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<store::SqliteStore>(std::move(*store::open_store_memory()));
    std::vector<store::StoreWrite> writes;
    for (std::uint64_t s = 5; s <= 14; ++s)
      writes.push_back(store::StoreWrite::PutMessage{
          wv_message(W_CHANNEL, s, s == 9 || s == 10 ? W_ME : W_ANNA)});
    // Replies use up sequence numbers of the channel, so last_seq is 15 while the newest top-level
    // row is 14. A page that reaches 14 still counts as the newest window.
    writes.push_back(store::StoreWrite::PutMessage{wv_message(W_CHANNEL, 15, W_ANNA, 5)});
    // Anna is written to the store and not to the state, so her name shows up in a view when the
    // store's user rows are consulted.
    writes.push_back(store::StoreWrite::PutUsers{{wv_user(W_ANNA, "Anna")}});
    ASSERT_TRUE(store->write_batch(writes));

    record.id = W_CHANNEL;
    record.name = "general";
    record.known = true;
    record.last_seq = 15;
    // Messages 9 to 14 are past this mark, but 9 and 10 are the own user's. The first unread
    // message is therefore 11.
    record.last_read_seq = 8;
    record.seqs.applied = 15;
    // The floor says how far back the history is known. At 5 there may be older messages on the
    // server; a test sets it to 1 for a complete history.
    record.seqs.floor = 5;
    // 400 days back lies beyond a retention of 12 months, so a complete history of this channel
    // counts as trimmed once that retention is set.
    record.created_at = Timestamp{W_NOW.micros - 400 * W_DAY};
    empty.id = W_EMPTY;
    empty.name = "new";
    empty.known = true;
  }

  // Replaces the channels, users and retention outright, so a test can call it again per case.
  // Other fields, such as the saved entries, stay as they were.
  void set_state(const store::ChannelRecord& c, std::optional<std::uint8_t> retention) {
    state.with_write([&](engine::RuntimeStateData& d) {
      model::Me me;
      me.user = wv_user(W_ME, "Me");
      d.me = me;
      // The own user alone, so other authors have to be found through the store.
      d.users = {{W_ME, me.user}};
      d.channels = {{c.id, c}, {W_EMPTY, empty}};
      d.retention_months = retention;
    });
  }

  // A failed assertion here returns from this helper, not from the calling test.
  void put_outbox(std::vector<store::OutboxRow> rows) {
    std::vector<store::StoreWrite> writes;
    for (auto& r : rows) writes.push_back(store::StoreWrite::PutOutbox{std::move(r)});
    ASSERT_TRUE(store->write_batch(writes));
  }

  // The rows of a page: stored ones by sequence number, unsent ones by their delivery.
  static std::vector<std::string> rows_of(std::span<const MessageView> views) {
    std::vector<std::string> rows;
    for (const MessageView& v : views) {
      if (v.seq)
        rows.push_back(std::to_string(*v.seq));
      else
        rows.push_back(v.delivery == Delivery::failed ? "failed" : "pending");
    }
    return rows;
  }

  // Both ends are included: seqs(12, 14) gives "12", "13", "14".
  static std::vector<std::string> seqs(std::uint64_t from, std::uint64_t to) {
    std::vector<std::string> out;
    for (std::uint64_t s = from; s <= to; ++s) out.push_back(std::to_string(s));
    return out;
  }

  // GoogleTest builds a new fixture for each test, so neither the state nor the in-memory store
  // carries over.
  engine::RuntimeState state;
  std::shared_ptr<store::SqliteStore> store;
  store::ChannelRecord record;
  store::ChannelRecord empty;
};

using Kind = WindowAnchor::Kind;

// Walks through the anchors and the flags that come with a window. A flag depends on the rows read
// and on the channel record together, so each row names the record change it needs.
TEST_F(WindowFixture, MessagePageAnchorsAndFlags) {
  struct Case {
    const char* what;
    WindowAnchor anchor;
    std::uint32_t limit;
    std::function<void(store::ChannelRecord&)> tweak;
    std::optional<std::uint8_t> retention;
    std::vector<std::string> rows;
    // Whether older or newer messages remain, whether retention cut the history, and whether the
    // page is still waiting for data.
    bool before, after, trimmed, loading;
    // The first message in the window that is past the read mark and not the own user's, and the
    // sequence number before which the caller should fetch older history.
    std::optional<std::uint64_t> first_unread, load_older;
  };
  auto same = [](store::ChannelRecord&) {};
  // With the floor at 1 there is nothing older to fetch, so a short window is final and must not
  // ask the server.
  auto complete = [](store::ChannelRecord& c) { c.seqs.floor = 1; };
  auto fully_read = [](store::ChannelRecord& c) { c.last_read_seq = 15; };
  // A hole in the applied events. It keeps the newest window loading, while the older window read
  // before 12 is shown as it is.
  auto gap = [](store::ChannelRecord& c) { c.seqs.gaps = {{10, 12}}; };
  // Applied up to 13 of 15: the newest window may still change, so it must report loading even
  // when it is full.
  auto behind = [](store::ChannelRecord& c) { c.seqs.applied = 13; };
  // Complete history in a channel of 10 days: retention of 12 months cannot have removed anything
  // from it, so the trimmed flag has to stay off.
  auto young = [](store::ChannelRecord& c) {
    c.seqs.floor = 1;
    c.created_at = Timestamp{W_NOW.micros - 10 * W_DAY};
  };
  const std::vector<std::string> all = seqs(5, 14);
  // Middle windows split the limit: around 10 with limit 4 takes 8 and 9 before it, then 10 and
  // 11. The first-unread anchor does the same at 9, the number after the read mark, and gives 7 to
  // 10. That window holds no unread message by others, so its first unread number is empty
  // although 11 exists further down.
  const Case cases[] = {
      {"short newest window: older history asked for",
       {Kind::latest, 0},
       50,
       same,
       {},
       all,
       true,
       false,
       false,
       true,
       11,
       5},
      {"full newest window",
       {Kind::latest, 0},
       3,
       same,
       {},
       seqs(12, 14),
       true,
       false,
       false,
       false,
       12,
       {}},
      {"limit 0 reads one",
       {Kind::latest, 0},
       0,
       same,
       {},
       {"14"},
       true,
       false,
       false,
       false,
       14,
       {}},
      {"limit 1000 reads at most 200",
       {Kind::latest, 0},
       1000,
       same,
       {},
       all,
       true,
       false,
       false,
       true,
       11,
       5},
      {"first unread in the middle, only own messages unread in the window",
       {Kind::first_unread, 0},
       4,
       same,
       {},
       seqs(7, 10),
       true,
       true,
       false,
       false,
       {},
       {}},
      {"first unread on a read channel is the newest window",
       {Kind::first_unread, 0},
       3,
       fully_read,
       {},
       seqs(12, 14),
       true,
       false,
       false,
       false,
       {},
       {}},
      {"around includes the sequence number itself",
       {Kind::around, 10},
       4,
       same,
       {},
       seqs(8, 11),
       true,
       true,
       false,
       false,
       11,
       {}},
      {"before reaches the oldest stored",
       {Kind::before, 7},
       50,
       same,
       {},
       seqs(5, 6),
       true,
       true,
       false,
       true,
       {},
       5},
      {"after reaches the newest",
       {Kind::after, 12},
       50,
       same,
       {},
       seqs(13, 14),
       true,
       false,
       false,
       false,
       13,
       {}},
      {"nothing stored before 5: the server is asked",
       {Kind::before, 5},
       50,
       same,
       {},
       {},
       true,
       false,
       false,
       true,
       {},
       5},
      {"complete history trimmed by retention",
       {Kind::latest, 0},
       50,
       complete,
       12,
       all,
       false,
       false,
       true,
       false,
       11,
       {}},
      {"complete history, channel younger than the cutoff",
       {Kind::latest, 0},
       50,
       young,
       12,
       all,
       false,
       false,
       false,
       false,
       11,
       {}},
      {"complete history without retention",
       {Kind::latest, 0},
       50,
       complete,
       {},
       all,
       false,
       false,
       false,
       false,
       11,
       {}},
      {"a gap keeps the full newest window loading",
       {Kind::latest, 0},
       3,
       gap,
       {},
       seqs(12, 14),
       true,
       false,
       false,
       true,
       12,
       {}},
      {"unapplied events keep the newest window loading",
       {Kind::latest, 0},
       3,
       behind,
       {},
       seqs(12, 14),
       true,
       false,
       false,
       true,
       12,
       {}},
      {"a gap does not load an older window",
       {Kind::before, 12},
       2,
       gap,
       {},
       seqs(10, 11),
       true,
       true,
       false,
       false,
       11,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tweak works on a copy, so one case cannot leak into the next.
    store::ChannelRecord r = record;
    c.tweak(r);
    set_state(r, c.retention);
    auto built = build_message_page(state, *store, W_ACCOUNT, W_CHANNEL, c.anchor, c.limit, W_NOW);
    ASSERT_TRUE(built) << built.error().text();
    const MessagePage& p = built->page;
    EXPECT_EQ(rows_of(p.messages), c.rows);
    EXPECT_EQ(p.has_more_before, c.before);
    EXPECT_EQ(p.has_more_after, c.after);
    EXPECT_EQ(p.history_trimmed, c.trimmed);
    EXPECT_EQ(p.loading, c.loading);
    EXPECT_EQ(p.first_unread_seq, c.first_unread);
    // The page is what the window shows; the asks tell the caller what to fetch. Older history is
    // asked for when a window comes up short at the floor: 10 rows of 50 stop at 5, so the ask is
    // "before 5".
    EXPECT_EQ(built->asks.load_older_before, c.load_older);
    EXPECT_EQ(p.last_read_seq, r.last_read_seq);
  }
}

TEST_F(WindowFixture, PendingRowsOnlyInTheNewestWindow) {
  set_state(record, std::nullopt);
  auto queued = wv_outbox(1, W_CHANNEL, store::OutboxStatus::Queued, wv_send("hello"));
  auto failed = wv_outbox(2, W_CHANNEL, store::OutboxStatus::Failed, wv_send("oops"));
  failed.failure = "rejected";
  auto scheduled = wv_outbox(3, W_CHANNEL, store::OutboxStatus::Queued, wv_send("later"));
  // One microsecond ahead of now is enough to count as scheduled and stay off the page.
  scheduled.send_at = Timestamp{W_NOW.micros + 1};
  auto due = wv_outbox(4, W_CHANNEL, store::OutboxStatus::Queued, wv_send("due"));
  // A send time equal to now is due, so this row must appear as pending.
  due.send_at = W_NOW;
  // Besides the scheduled row, four of these must stay out: the acknowledged one, the reply under
  // 5, the one for another channel, and the edit, which is not a new message.
  put_outbox({queued, failed, scheduled, due,
              wv_outbox(5, W_CHANNEL, store::OutboxStatus::Acked, wv_send("sent")),
              wv_outbox(6, W_CHANNEL, store::OutboxStatus::Queued, wv_send("reply", 5)),
              wv_outbox(7, W_OTHER, store::OutboxStatus::Queued, wv_send("elsewhere")),
              wv_outbox(8, W_CHANNEL, store::OutboxStatus::InFlight, {store::OutboxEdit{}}),
              wv_outbox(9, W_CHANNEL, store::OutboxStatus::InFlight, wv_send("flying"))});

  auto newest =
      build_message_page(state, *store, W_ACCOUNT, W_CHANNEL, {Kind::latest, 0}, 2, W_NOW);
  ASSERT_TRUE(newest);
  // The limit of 2 counts stored messages; unsent rows come on top of it, after the stored ones.
  // They are rows 1, 2, 4 and 9, so the failed one is second among them.
  EXPECT_EQ(rows_of(newest->page.messages),
            (std::vector<std::string>{"13", "14", "pending", "failed", "pending", "pending"}));
  // Index 3 is the failed row: two stored messages and one pending row precede it.
  const MessageView& f = newest->page.messages[3];
  EXPECT_EQ(f.failure, std::optional<std::string>("rejected"));
  // An unsent row has no stored author, so the view has to fill in the own user.
  EXPECT_EQ(f.author.id, W_ME);

  auto older =
      build_message_page(state, *store, W_ACCOUNT, W_CHANNEL, {Kind::before, 13}, 2, W_NOW);
  ASSERT_TRUE(older);
  // Message 13 and later follow this window, so the unsent rows would be out of place below 12.
  EXPECT_EQ(rows_of(older->page.messages), (std::vector<std::string>{"11", "12"}));

  // No stored message at all still counts as the newest window.
  auto alone = build_message_page(state, *store, W_ACCOUNT, W_OTHER, {Kind::latest, 0}, 50, W_NOW);
  EXPECT_FALSE(alone) << "W_OTHER is not in the state";
  // Adds the channel with no events at all, so the page consists of outbox row 7 and nothing is
  // left to load.
  state.with_write([&](engine::RuntimeStateData& d) {
    store::ChannelRecord o = empty;
    o.id = W_OTHER;
    d.channels.emplace(W_OTHER, o);
  });
  alone = build_message_page(state, *store, W_ACCOUNT, W_OTHER, {Kind::latest, 0}, 50, W_NOW);
  ASSERT_TRUE(alone);
  EXPECT_EQ(rows_of(alone->page.messages), (std::vector<std::string>{"pending"}));
  EXPECT_FALSE(alone->page.has_more_before || alone->page.has_more_after || alone->page.loading);
}

TEST_F(WindowFixture, EmptyAndUnknownChannels) {
  // Retention is set on purpose: a channel without messages has nothing that could have been
  // trimmed.
  set_state(record, 12);
  auto built = build_message_page(state, *store, W_ACCOUNT, W_EMPTY, {Kind::latest, 0}, 50, W_NOW);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->page.messages.empty());
  EXPECT_FALSE(built->page.has_more_before || built->page.has_more_after ||
               built->page.history_trimmed || built->page.loading);
  // An empty channel must not trigger a fetch, or opening it would ask the server for history that
  // does not exist.
  EXPECT_FALSE(built->asks.load_older_before);
  EXPECT_TRUE(built->asks.pictures.empty());

  wire::JsonTextWriter out;
  write_message_page(built->page, out);
  // Compares the whole text, so the key order is fixed too. There is no key for the first unread
  // number, which has no value here.
  EXPECT_EQ(out.text(), R"({"accountId":")" + to_string(W_ACCOUNT) + R"(","channelId":")" +
                            to_string(W_EMPTY) +
                            R"(","messages":[],"hasMoreBefore":false,"hasMoreAfter":false,)"
                            R"("historyTrimmed":false,"lastReadSeq":0,"loading":false})");

  auto unknown =
      build_message_page(state, *store, W_ACCOUNT, W_OTHER, {Kind::latest, 0}, 50, W_NOW);
  ASSERT_FALSE(unknown);
  // A channel missing from the state is an error, unlike a known channel without messages, which
  // gives an empty page.
  EXPECT_EQ(unknown.error(), model::CoreError::invalid("unknown channel"));
}

TEST_F(WindowFixture, PageAsksForPicturesAndAvatarsOfUngroupedRows) {
  // A link preview image not cached yet, and one that is.
  model::Message m = wv_message(W_OTHER, 3, W_ANNA);
  m.attachments.push_back({model::LinkPreview{"https://a.test/", "A", std::nullopt, std::nullopt,
                                              "https://a.test/i.png"}});
  m.attachments.push_back({model::LinkPreview{"https://b.test/", "B", std::nullopt, std::nullopt,
                                              "https://b.test/i.png"}});
  ASSERT_TRUE(store->write_batch(std::vector<store::StoreWrite>{store::StoreWrite::PutMessage{m}}));
  const std::uint8_t png[] = {1, 2, 3};
  // The cache key is the picture's address with "picture:" in front. The key has to match what the
  // page looks up, or the cached image would be asked for again.
  ASSERT_TRUE(store->put_image("picture:https://b.test/i.png", "image/png", png, 1 << 20));
  store::ChannelRecord o = empty;
  o.id = W_OTHER;
  o.last_seq = 3;
  o.seqs.applied = 3;
  // With the floor at 1 and all 3 events applied, the history is complete and the page has no
  // reason to ask for older messages.
  o.seqs.floor = 1;
  set_state(o, std::nullopt);
  auto built = build_message_page(state, *store, W_ACCOUNT, W_OTHER, {Kind::latest, 0}, 50, W_NOW);
  ASSERT_TRUE(built);
  // Of the two previews only the uncached one is asked for, so a picture already in the store is
  // not fetched again.
  EXPECT_EQ(built->asks.pictures, (std::vector<std::string>{"https://a.test/i.png"}));
  EXPECT_EQ(built->asks.avatar_users, (std::vector<Uuid>{W_ANNA}));
  // The author came from the store's user rows.
  EXPECT_EQ(built->page.messages.at(0).author.name, "Anna");
}

TEST_F(WindowFixture, ThreadRepliesCountsAndUnsentReplies) {
  // Root 20 with replies 21.. stored as the case says.
  struct Case {
    const char* what;
    // What the server says about the root; `stored` is what has arrived locally. The gap between
    // them decides between loading and being finished.
    std::uint32_t reply_count;
    std::uint64_t stored;
    bool has_more, loading;
  };
  // A thread view shows up to 200 replies. With 200 of 250 stored the view is full, so it reports
  // more without loading. With 150 of 250 it is short of what it could show, so it does both.
  const Case cases[] = {
      {"more than 200 replies, 200 stored", 250, 200, true, false},
      {"150 of 250 stored", 250, 150, true, true},
      {"all 3 stored", 3, 3, false, false},
      {"root without a count", 0, 0, false, false},
  };
  std::uint32_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new channel per case keeps the replies of the previous case out of this one.
    const Uuid ch = wv_id(0xC1, ++round);
    model::Message root = wv_message(ch, 20, W_ANNA);
    // A count of 0 leaves the field unset, which is how a root without replies looks.
    if (c.reply_count) root.reply_count = c.reply_count;
    std::vector<store::StoreWrite> writes{store::StoreWrite::PutMessage{root}};
    // Sequence numbers run on from the root: 150 stored replies take 21 to 170.
    for (std::uint64_t k = 0; k < c.stored; ++k)
      writes.push_back(store::StoreWrite::PutMessage{wv_message(ch, 21 + k, W_ANNA, 20)});
    ASSERT_TRUE(store->write_batch(writes));
    set_state(record, std::nullopt);  // the thread's channel is not in the state
    auto built = build_thread(state, *store, W_ACCOUNT, ch, 20, W_NOW);
    ASSERT_TRUE(built) << built.error().text();
    ASSERT_TRUE(built->view);
    EXPECT_EQ(built->view->replies.size(), c.stored);
    EXPECT_EQ(built->view->has_more, c.has_more);
    EXPECT_EQ(built->view->loading, c.loading);
    // The request to fetch the thread goes with the loading flag, so a view that claims to be
    // loading has something on the way.
    EXPECT_EQ(built->asks.load_thread, c.loading);
    EXPECT_EQ(built->view->root.seq, std::optional<std::uint64_t>(20));
    if (c.stored) {
      EXPECT_EQ(built->view->replies.front().seq, std::optional<std::uint64_t>(21));
      // Replies by one author a minute apart group after the first; the root's author comes last.
      EXPECT_EQ(built->asks.avatar_users, (std::vector<Uuid>{W_ANNA, W_ANNA}));
    }
  }

  // Unsent replies are always shown; a scheduled one is not; a failed one says so.
  auto queued = wv_outbox(11, W_CHANNEL, store::OutboxStatus::Queued, wv_send("soon", 5));
  auto failed = wv_outbox(12, W_CHANNEL, store::OutboxStatus::Failed, wv_send("no", 5));
  auto later = wv_outbox(13, W_CHANNEL, store::OutboxStatus::Queued, wv_send("later", 5));
  // A minute ahead, so this reply is scheduled and must stay out of the thread.
  later.send_at = Timestamp{W_NOW.micros + 60'000'000};
  // Neither may show under root 5: the first has no root, the second belongs to root 6.
  put_outbox({queued, failed, later,
              wv_outbox(14, W_CHANNEL, store::OutboxStatus::Queued, wv_send("top level")),
              wv_outbox(15, W_CHANNEL, store::OutboxStatus::Queued, wv_send("other", 6))});
  set_state(record, std::nullopt);
  auto built = build_thread(state, *store, W_ACCOUNT, W_CHANNEL, 5, W_NOW);
  ASSERT_TRUE(built && built->view);
  // The stored reply comes first and the unsent ones follow, as on the message page.
  EXPECT_EQ(rows_of(built->view->replies), (std::vector<std::string>{"15", "pending", "failed"}));
  // The root carries no reply count: nothing is missing.
  EXPECT_FALSE(built->view->loading);

  // A root that is not stored is no error: the view is empty and the caller is asked to load the
  // thread, so the window can fill in later.
  auto absent = build_thread(state, *store, W_ACCOUNT, W_CHANNEL, 99, W_NOW);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->view);
  EXPECT_TRUE(absent->asks.load_thread);
  EXPECT_TRUE(absent->asks.avatar_users.empty());
  wire::JsonTextWriter out;
  write_thread(absent->view, out);
  // The missing view is written as a bare JSON null, so a reader can tell it from a thread without
  // replies.
  EXPECT_EQ(out.text(), "null");
}

// ---- across accounts ----

struct WvAccount {
  // One account with its own state and in-memory store, so several accounts can be set up side by
  // side in one test.
  std::shared_ptr<engine::RuntimeState> state = std::make_shared<engine::RuntimeState>();
  std::shared_ptr<store::SqliteStore> store =
      std::make_shared<store::SqliteStore>(std::move(*store::open_store_memory()));
  // Hands out raw pointers to the state and the store, so the WvAccount must outlive the view. The
  // colour text has six digits when n is a single digit.
  ViewAccount view(std::uint32_t n) {
    return {wv_id(0xAC, n), "Company " + std::to_string(n), "#00000" + std::to_string(n),
            state.get(), store.get()};
  }
  // As in the fixture, a failed write ends this helper and not the test that called it.
  void put(std::vector<store::StoreWrite> writes) { ASSERT_TRUE(store->write_batch(writes)); }
};

// These channels use their own kind byte and are marked as known, which the quick switch needs in
// order to list them.
store::ChannelRecord wv_channel(std::uint32_t n, model::ChannelKind kind,
                                std::optional<std::string> name) {
  store::ChannelRecord c;
  c.id = wv_id(0xC2, n);
  c.kind = kind;
  c.name = std::move(name);
  c.known = true;
  return c;
}

// Replaces the time derived from the sequence number with minutes before W_NOW, so a larger value
// is older and the order in time can differ from the order in the channel.
model::Message wv_at(const Uuid& channel, std::uint64_t seq, const Uuid& author,
                     std::int64_t minutes, std::optional<std::uint64_t> root = std::nullopt) {
  model::Message m = wv_message(channel, seq, author, root);
  m.created_at = Timestamp{W_NOW.micros - minutes * 60'000'000};
  return m;
}

TEST(WindowEverything, ItemsOfThreeAccountsNewestFirst) {
  WvAccount a, b, c;
  // Account a: a read dm, a hidden dm without mentions, a muted public channel with a mention,
  // a followed thread with unread replies, and one whose root and replies are both missing.
  auto dm = wv_channel(1, model::ChannelKind::dm, std::nullopt);
  dm.members = {W_ME, W_ANNA};
  dm.last_seq = 2;
  dm.last_read_seq = 2;
  auto hidden = wv_channel(2, model::ChannelKind::dm, "hidden");
  // Its message is the newest of all at one minute, so if hidden conversations were let in it
  // would head the list.
  hidden.hidden = true;
  auto muted = wv_channel(3, model::ChannelKind::public_, "announcements");
  muted.muted = true;
  // A mention gets through although the channel is muted. The badge below is {false, 1}: muting
  // silences the unread flag but not the mention count.
  muted.mention_count = 1;
  muted.last_seq = 9;
  auto quiet = wv_channel(4, model::ChannelKind::public_, "quiet");
  // Unread but without a mention, so the channel gives no item of its own; it can show up through
  // its threads and still counts in the total.
  quiet.last_seq = 3;
  a.state->with_write([&](engine::RuntimeStateData& d) {
    model::Me me;
    me.user = wv_user(W_ME, "Me");
    d.me = me;
    d.users = {{W_ANNA, wv_user(W_ANNA, "Anna")}};
    for (const auto* ch : {&dm, &hidden, &muted, &quiet}) d.channels.emplace(ch->id, *ch);
    // Thread 1 is read to 1 of 3 and gives an item. Thread 7 has no stored message to show, and
    // thread 2 is read to 3 of 3, so neither appears, although message 2 is newer than the reply
    // in thread 1.
    d.threads = {{quiet.id, 1, 1, 3}, {quiet.id, 7, 0, 8}, {quiet.id, 2, 3, 3}};
  });
  a.put({store::StoreWrite::PutUsers{{wv_user(W_ANNA, "Anna")}},
         store::StoreWrite::PutMessage{wv_at(dm.id, 2, W_ANNA, 30)},
         store::StoreWrite::PutMessage{wv_at(hidden.id, 1, W_ANNA, 1)},
         store::StoreWrite::PutMessage{wv_at(muted.id, 9, W_ANNA, 10)},
         store::StoreWrite::PutMessage{wv_at(quiet.id, 1, W_ANNA, 50)},
         store::StoreWrite::PutMessage{wv_at(quiet.id, 3, W_ANNA, 20, 1)},
         store::StoreWrite::PutMessage{wv_at(quiet.id, 2, W_ANNA, 5)}});
  // Account b: an unread group conversation whose newest message is a thread reply, at the
  // same time as a's thread item.
  auto group = wv_channel(5, model::ChannelKind::group, "crew");
  // Unread at 1 of 4. The item must show message 4, the thread reply, with its root 3, because a
  // conversation shows its newest message of either sort.
  group.last_seq = 4;
  group.last_read_seq = 1;
  b.state->with_write([&](engine::RuntimeStateData& d) { d.channels.emplace(group.id, group); });
  b.put({store::StoreWrite::PutUsers{{wv_user(W_ANNA, "Anna")}},
         store::StoreWrite::PutMessage{wv_at(group.id, 3, W_ANNA, 40)},
         store::StoreWrite::PutMessage{wv_at(group.id, 4, W_ANNA, 20, 3)}});
  // Account c: a conversation with nothing stored.
  auto bare = wv_channel(6, model::ChannelKind::dm, "bare");
  // The record speaks of 5 events but no message is stored, so there is nothing to show and no
  // item results.
  bare.last_seq = 5;
  c.state->with_write([&](engine::RuntimeStateData& d) { d.channels.emplace(bare.id, bare); });

  const ViewAccount accounts[] = {a.view(1), b.view(2), c.view(3)};
  auto built = build_everything(accounts, W_NOW);
  ASSERT_TRUE(built) << built.error().text();
  struct Want {
    Uuid account;
    ActivityKind kind;
    Uuid channel;
    std::uint64_t seq;
    std::optional<std::uint64_t> root;
    engine::UnreadSummary badge;
  };
  // Ages are 10, 20, 20 and 30 minutes. In the tie at 20 the item of the first account comes
  // before that of the second, so the order of the accounts matters.
  const std::vector<Want> want = {
      {accounts[0].id, ActivityKind::mention, muted.id, 9, {}, {false, 1}},
      {accounts[0].id, ActivityKind::thread, quiet.id, 3, 1, {true, 0}},
      {accounts[1].id, ActivityKind::direct, group.id, 4, 3, {true, 0}},
      {accounts[0].id, ActivityKind::direct, dm.id, 2, {}, {false, 0}},
  };
  ASSERT_EQ(built->items.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    const EverythingItem& i = built->items[k];
    EXPECT_EQ(i.account_id, want[k].account);
    EXPECT_EQ(i.kind, want[k].kind);
    EXPECT_EQ(i.channel_id, want[k].channel);
    EXPECT_EQ(i.seq, want[k].seq);
    EXPECT_EQ(i.thread_root_seq, want[k].root);
    EXPECT_EQ(i.badge, want[k].badge);
    EXPECT_EQ(i.author.name, "Anna");
  }
  // The conversation has no name, so it is labelled by the other member; the own user record in
  // this state is what leaves "Me" out.
  EXPECT_EQ(built->items[3].channel_label, "Anna");
  EXPECT_EQ(built->items[2].company_name, "Company 2");
  // The total covers the accounts as a whole: the unread flags are joined and the single mention
  // is counted.
  EXPECT_EQ(built->total, (engine::UnreadSummary{true, 1}));

  wire::JsonTextWriter out;
  write_everything(*built, out);
  const std::string text = out.text();
  EXPECT_NE(
      text.find(R"("kind":"thread","channelId":")" + to_string(quiet.id) +
                R"(","channelLabel":"quiet","channelKind":"public","seq":3,"threadRootSeq":1,)"),
      std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(R"("total":{"unread":true,"mentions":1}})")) << text;

  // No accounts at all is valid input and gives an empty list with a zero total.
  auto none = build_everything({}, W_NOW);
  ASSERT_TRUE(none);
  wire::JsonTextWriter empty_out;
  write_everything(*none, empty_out);
  EXPECT_EQ(empty_out.text(), R"({"items":[],"total":{"unread":false,"mentions":0}})");
}

TEST(WindowEverything, KeepsTheNewest100) {
  WvAccount a;
  std::vector<store::StoreWrite> writes;
  // The writes are collected while the state is being filled and put into the store afterwards,
  // outside the state's lock.
  a.state->with_write([&](engine::RuntimeStateData& d) {
    for (std::uint32_t n = 1; n <= 150; ++n) {
      // Ids run from 101 to 250, so their last bytes stay distinct. The message ids are derived
      // from that byte and would collide past 255.
      auto ch = wv_channel(100 + n, model::ChannelKind::dm, "dm " + std::to_string(n));
      d.channels.emplace(ch.id, ch);
      writes.push_back(store::StoreWrite::PutMessage{wv_at(ch.id, 1, W_ANNA, n)});
    }
  });
  a.put(writes);
  const ViewAccount accounts[] = {a.view(1)};
  auto built = build_everything(accounts, W_NOW);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->items.size(), 100u);
  EXPECT_EQ(built->items.front().channel_label, "dm 1");
  // Channel n has a message n minutes old, so "dm 1" is the newest. Cutting after sorting keeps 1
  // to 100 and drops 101 to 150.
  EXPECT_EQ(built->items.back().channel_label, "dm 100");
}

TEST(WindowQuickSwitch, SearchText) {
  // Blanks, '#' and '@' are stripped from the front in any mix, while a '#' inside the text stays.
  // The no-break space and the capital É show that both trimming and lowercasing go beyond ASCII.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  #Dev ", "dev"},         {"##@#dev", "dev"}, {"###", ""},
      {"\u00a0\tÉcole", "école"}, {"a#b", "a#b"},     {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(quick_switch_search_text(in), want) << in;
}

TEST(WindowQuickSwitch, RankingAcrossAccounts) {
  WvAccount a, b;
  const Uuid dev_person = wv_id(0x11, 10), devon = wv_id(0x11, 11), zed = wv_id(0x11, 12),
             dev_me = wv_id(0x11, 13);
  // Takes the record by value and returns it with an opening time, so it can wrap wv_channel
  // directly. Records built without it count as not yet opened.
  auto opened = [](store::ChannelRecord c, std::int64_t minutes_ago) {
    c.last_opened = Timestamp{W_NOW.micros - minutes_ago * 60'000'000};
    return c;
  };
  auto dev_team = opened(wv_channel(1, model::ChannelKind::public_, "dev-team"), 60);
  dev_team.topic = "the team";
  dev_team.last_seq = 4;
  dev_team.mention_count = 2;
  auto devops = opened(wv_channel(2, model::ChannelKind::private_, "devops"), 5);
  auto web_dev = opened(wv_channel(3, model::ChannelKind::public_, "web-dev"), 1);
  auto webdev = opened(wv_channel(4, model::ChannelKind::public_, "webdev"), 2);
  auto secret = wv_channel(5, model::ChannelKind::public_, "dev-secret");
  // Matches by name but is not known, so it must be missing from the results.
  secret.known = false;
  auto archived = wv_channel(6, model::ChannelKind::public_, "dev-archive");
  // Archived and hidden, yet still to be found by name: it appears in the results after the other
  // matches at the start of a label.
  archived.archived = true;
  archived.hidden = true;
  auto dm = wv_channel(7, model::ChannelKind::dm, std::nullopt);
  // One conversation that includes the own user. Dev Person must be offered through it once, not a
  // second time as a person.
  dm.members = {dev_me, dev_person};
  a.state->with_write([&](engine::RuntimeStateData& d) {
    model::Me me;
    me.user = wv_user(dev_me, "Dev Me");
    d.me = me;
    d.users = {{dev_person, wv_user(dev_person, "Dev Person")}};
    for (const auto* c : {&dev_team, &devops, &web_dev, &webdev, &secret, &archived, &dm})
      d.channels.emplace(c->id, *c);
  });
  // Devon and Zed exist in the store alone, so people are searched there and not just in the
  // state. Zed matches by email, and the own user must not be offered.
  a.put({store::StoreWrite::PutUsers{
      {wv_user(dev_person, "Dev Person", "dp@x.test"), wv_user(devon, "Devon", "devon@x.test"),
       wv_user(zed, "Zed", "dev@x.test"), wv_user(dev_me, "Dev Me", "me@x.test")}}});
  // Account b: a prefix match opened most recently of all.
  auto devb = opened(wv_channel(8, model::ChannelKind::public_, "dev"), 0);
  b.state->with_write([&](engine::RuntimeStateData& d) { d.channels.emplace(devb.id, devb); });

  const ViewAccount accounts[] = {a.view(1), b.view(2)};
  auto built = build_quick_switch(accounts, "#Dev");
  ASSERT_TRUE(built) << built.error().text();
  std::vector<std::string> labels;
  for (const QuickSwitchItem& i : *built) labels.push_back(i.label);
  // Where the text matches outweighs recency: web-dev and webdev were opened after devops, but the
  // text is not at the start of their names, so they follow. Among the opened prefix matches the
  // latest leads: dev at 0 minutes, devops at 5, dev-team at 60. Zed, matched by email, is last.
  EXPECT_EQ(labels, (std::vector<std::string>{"dev", "devops", "dev-team", "Dev Person", "Devon",
                                              "dev-archive", "web-dev", "webdev", "Zed"}));
  const QuickSwitchItem& team = (*built)[2];
  EXPECT_EQ(team.kind, QuickSwitchKind::channel);
  EXPECT_EQ(team.detail, std::optional<std::string>("the team"));
  // Nothing is marked read in this channel, so 4 events make it unread, next to its 2 mentions.
  EXPECT_EQ(team.badge, (engine::UnreadSummary{true, 2}));
  EXPECT_EQ((*built)[0].company_name, "Company 2");
  EXPECT_EQ((*built)[3].kind, QuickSwitchKind::conversation);
  // A conversation is opened by its channel id, while a person without one carries the user id, as
  // Devon does below.
  EXPECT_EQ((*built)[3].channel_id, std::optional<Uuid>(dm.id));
  EXPECT_EQ((*built)[4].kind, QuickSwitchKind::person);
  EXPECT_EQ((*built)[4].user_id, std::optional<Uuid>(devon));
  EXPECT_EQ((*built)[4].detail, std::optional<std::string>("devon@x.test"));

  wire::JsonTextWriter out;
  // Writes Devon alone. The query goes out as typed, "#Dev", although the search used the stripped
  // and lowercased text.
  write_quick_switch("#Dev", std::span(*built).subspan(4, 1), out);
  EXPECT_EQ(out.text(),
            R"({"query":"#Dev","items":[{"accountId":")" + to_string(accounts[0].id) +
                R"(","companyName":"Company 1","companyColor":"#000001","kind":"person",)"
                R"("userId":")" +
                to_string(devon) +
                R"(","label":"Devon","detail":"devon@x.test",)"
                R"("badge":{"unread":false,"mentions":0}}]})");

  // A blank query lists the opened channels, most recently opened first, and no people.
  for (std::string_view blank : {"", "   ", "##"}) {
    auto recent = build_quick_switch(accounts, blank);
    ASSERT_TRUE(recent);
    labels.clear();
    for (const QuickSwitchItem& i : *recent) labels.push_back(i.label);
    // The times are 0, 1, 2, 5 and 60 minutes ago across both accounts. The conversation and the
    // archived channel have no opening time and stay out.
    EXPECT_EQ(labels, (std::vector<std::string>{"dev", "web-dev", "webdev", "devops", "dev-team"}))
        << blank;
  }
}

TEST(WindowQuickSwitch, KeepsTheBest30) {
  WvAccount a;
  a.state->with_write([&](engine::RuntimeStateData& d) {
    for (std::uint32_t n = 0; n < 45; ++n) {
      // Every one a prefix match, in the state in reverse label order.
      auto c = wv_channel(n, model::ChannelKind::public_, "team-" + std::to_string(144 - n));
      d.channels.emplace(c.id, c);
    }
  });
  const ViewAccount accounts[] = {a.view(1)};
  auto built = build_quick_switch(accounts, "team");
  ASSERT_TRUE(built);
  ASSERT_EQ(built->size(), 30u);
  EXPECT_EQ(built->front().label, "team-100");
  // The names are team-144 down to team-100, all with three digits, so text order equals number
  // order. None was opened, so the label decides, and the best 30 are 100 to 129. A cut made
  // before sorting could keep the wrong ones.
  EXPECT_EQ(built->back().label, "team-129");
}

TEST_F(WindowFixture, SavedItemsAndDrafts) {
  store::ChannelRecord r = record;
  r.draft = "channel draft";
  r.thread_drafts = {{7, "thread draft"}};
  // The saved entries are added further down, after this call, which does not touch them.
  set_state(r, std::nullopt);
  model::Message gone = wv_message(W_OTHER, 3, W_ANNA);
  // Deleted, and stored nowhere but in the saved entry itself, so the view has to work from that
  // copy.
  gone.deleted_at = W_NOW;
  const Timestamp remind{W_NOW.micros + 1000};
  state.with_write([&](engine::RuntimeStateData& d) {
    // Three sources for the content: a stored message, a copy kept in the entry, and nothing at
    // all. The items come back in this order, which is not the order of their saving times.
    d.saved = {{W_CHANNEL, 6, remind, Timestamp{W_NOW.micros - 5}, std::nullopt},
               {W_OTHER, 3, std::nullopt, Timestamp{W_NOW.micros - 9}, gone},
               {W_CHANNEL, 99, std::nullopt, W_NOW, std::nullopt}};
  });
  auto items = build_saved(state, *store, W_ACCOUNT, W_NOW);
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 3u);
  const SavedItem& stored = (*items)[0];
  EXPECT_EQ(stored.channel_label, "general");
  EXPECT_EQ(stored.preview, "message 6");
  EXPECT_EQ(stored.remind_at, std::optional<Timestamp>(remind));
  ASSERT_TRUE(stored.author);
  EXPECT_EQ(stored.author->name, "Anna");
  const SavedItem& copy = (*items)[1];
  // W_OTHER is not in the state, so no label can be built and the text stays empty.
  EXPECT_EQ(copy.channel_label, "");
  EXPECT_EQ(copy.preview, "");
  // A deleted message loses its preview text but keeps its author and time.
  EXPECT_TRUE(copy.author && copy.at);
  const SavedItem& lost = (*items)[2];
  // Number 99 is neither stored nor kept as a copy. The entry stays in the list, without author,
  // time or root, so the user can still see it.
  EXPECT_FALSE(lost.author || lost.at || lost.thread_root_seq);

  wire::JsonTextWriter out;
  // Fields without a value are left out of the object instead of being written as null; the
  // channel label and the empty preview remain.
  write_saved(std::span(*items).subspan(2), out);
  EXPECT_EQ(
      out.text(),
      R"({"items":[{"accountId":")" + to_string(W_ACCOUNT) + R"(","channelId":")" +
          to_string(W_CHANNEL) +
          R"(","channelLabel":"general","seq":99,"preview":"","savedAt":"2026-10-01T12:00:00Z"}]})");

  EXPECT_EQ(stored_draft(state, W_CHANNEL, std::nullopt),
            std::optional<std::string>("channel draft"));
  EXPECT_EQ(stored_draft(state, W_CHANNEL, 7), std::optional<std::string>("thread draft"));
  // A thread without a draft, a channel without one and a channel missing from the state all give
  // no value, so callers need not tell them apart.
  EXPECT_EQ(stored_draft(state, W_CHANNEL, 42), std::nullopt);
  EXPECT_EQ(stored_draft(state, W_EMPTY, std::nullopt), std::nullopt);
  EXPECT_EQ(stored_draft(state, W_OTHER, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tressavo::core::views

namespace tressavo::core::views {
namespace {

// The runtime writes through the store's writer connection; the page reads through its own
// reader on the write-ahead log, so a write transaction that stays open (a large batch) must
// not hold the window's thread.
TEST(WindowBusyStore, AnOpenWriteDoesNotHoldUpThePage) {
  // mkdtemp replaces the six X's in place and therefore needs a writable, null-terminated buffer,
  // which data() of a non-const string provides.
  std::string dir_text = (std::filesystem::temp_directory_path() / "window-busy-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir_text.data()), nullptr);
  const std::filesystem::path dir = dir_text;
  {
    // A store on disk, since the page is meant to read through a connection of its own next to the
    // writer's.
    auto opened = store::open_store_file(dir / "store.db");
    ASSERT_TRUE(opened) << opened.error().text();
    store::SqliteStore st(std::move(*opened));
    ASSERT_TRUE(st.write_batch(std::vector<store::StoreWrite>{
        store::StoreWrite::PutMessage{wv_message(W_CHANNEL, 1, W_ANNA)}}));
    engine::RuntimeState state;
    state.with_write([](engine::RuntimeStateData& d) {
      store::ChannelRecord c;
      c.id = W_CHANNEL;
      c.known = true;
      c.last_seq = 2;
      // The state already counts 2 events as applied while the store has committed one message,
      // which is the situation during a large batch.
      c.seqs.applied = 2;
      c.seqs.floor = 1;
      d.channels.emplace(W_CHANNEL, c);
    });

    // The two signals frame the open transaction: `writing` says that it has begun and written,
    // `release` lets it end.
    std::promise<void> writing, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread writer([&] {
      (void)st.write([&](store::Connection& conn) -> store::Result<void> {
        TRY_VOID(store::store_apply_write(
            conn, store::StoreWrite::PutMessage{wv_message(W_CHANNEL, 2, W_ANNA)}));
        // Signals after the row was applied but before the transaction commits, so the page below
        // has to meet an unfinished write.
        writing.set_value();
        released.wait();
        return {};
      });
    });
    // Without this wait the page could run before the write began and the test would prove
    // nothing.
    writing.get_future().wait();
    // Run off this thread so that a page stuck behind the writer fails the test instead of
    // hanging it.
    auto page = std::async(std::launch::async, [&] {
      return build_message_page(state, st, W_ACCOUNT, W_CHANNEL, {Kind::latest, 0}, 50, W_NOW);
    });
    // A generous limit, so a slow machine does not fail the test while a blocked page still does.
    const bool answered = page.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Release and join come before the assertion. Leaving early with the writer still joinable
    // would end the program, and the page's future waits for its task when it is destroyed.
    release.set_value();
    writer.join();
    ASSERT_TRUE(answered) << "the page waited for the writer";
    auto built = page.get();
    ASSERT_TRUE(built) << built.error().text();
    // The page reads the last committed state: the message being written is not in it yet.
    EXPECT_EQ(built->page.messages.size(), 1u);
  }
  // Runs after the inner block has closed the store, so its files are no longer open when they are
  // deleted.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tressavo::core::views

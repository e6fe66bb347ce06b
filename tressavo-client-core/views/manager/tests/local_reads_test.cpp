// Local search across accounts, message sources and message links, over a manager whose
// accounts have in-memory stores and runtimes that never run.
#include "tressavo/core/views/local_reads.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "manager_test_support.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/store/store.hpp"
#include "tressavo/core/views/search_view_json.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::views {
namespace {

using manager::test_support::id_of;
using manager::test_support::record_of;
using model::CoreError;
using store::StoreWrite;

// The manager needs a sink at bootstrap; this one drops each event, because the tests below check
// only what the read functions return.
struct ReadsSink : manager::EventSink {
  void emit(manager::CoreEvent) override {}
};

// The channel and the two authors that `reports` writes. Tests use id_of(61) as a second channel,
// whose messages must stay apart from this one.
const Uuid reads_channel = id_of(60);
const Uuid reads_anna = id_of(70);
const Uuid reads_bob = id_of(71);

// Builds a manager on a clock moved by hand, so a test picks the exact microsecond at which a
// grant or lease ends. `SetUp` makes the manager, `open` adds an account with its own store, and
// the read functions then work on `*mgr`.
class LocalReads : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets = std::make_shared<velmora::account::FileSecrets>(dir.path() / "secrets");
    auto m = manager::test_support::bootstrap_on_loop(
        manager::test_support::idle_config(dir.path(), secrets), std::make_shared<ReadsSink>(), io,
        clock);
    ASSERT_TRUE(m) << m.error().text();
    mgr = *m;
  }

  // Opens the account with a store holding `writes`.
  std::shared_ptr<store::Store> open(const manager::AccountRecord& r,
                                     std::vector<StoreWrite> writes = {}) {
    EXPECT_TRUE(secrets->set(manager::session_secret_key(r.id), common::Secret("s")));
    auto st = store::open_store_memory();
    EXPECT_TRUE(st);
    auto shared = std::make_shared<store::SqliteStore>(std::move(*st));
    // The writes go in before the runtime starts, so the account comes up over a store that
    // already holds them. A caller that passes no writes gets an empty store and no batch call.
    if (!writes.empty()) {
      EXPECT_TRUE(shared->write_batch(writes));
    }
    EXPECT_TRUE(mgr->start_account_runtime(r, false, shared));
    // The runtime and the caller share this one store object; it is not a copy.
    return shared;
  }

  // `n` messages with the word "report", the i-th at base + i seconds, by Anna for even i.
  static std::vector<StoreWrite> reports(std::uint8_t tag, int n, std::int64_t base_seconds) {
    model::User anna{reads_anna, "Anna Smith", "anna@x", model::Role::member, {}, {}, {}, true};
    model::User bob{reads_bob, "Bob", "bob@x", model::Role::member, {}, {}, {}, true};
    std::vector<StoreWrite> writes;
    // Both users are written even when `n` is 0, so an account without hits still has a store with
    // content. Author filters and the author names on hits rely on these records.
    writes.push_back(StoreWrite::PutUsers{{anna, bob}});
    for (int i = 0; i < n; ++i) {
      model::Message m;
      m.channel = reads_channel;
      m.seq = static_cast<std::uint64_t>(i + 1);
      // The first id byte pattern comes from `i` and byte 1 is then set to `tag`, so message 3 of
      // one account differs from message 3 of another as long as their tags differ.
      m.id = id_of(static_cast<std::uint8_t>(i));
      m.id.bytes[1] = tag;
      m.author_id = i % 2 == 0 ? reads_anna : reads_bob;
      m.body = "weekly report " + std::to_string(i);
      // Timestamps count microseconds: base 1000 and i = 2 give 1'002'000'000.
      m.created_at = {(base_seconds + i) * 1'000'000};
      writes.push_back(StoreWrite::PutMessage{m});
    }
    return writes;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the manager first and the
  // directory last. Keep `dir` at the top and `mgr` at the bottom.
  testing::TempDir dir;
  std::shared_ptr<velmora::account::FileSecrets> secrets;
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<manager::Manager> mgr;
};

// Checks that the limit of fifty applies to the merged result and not to each account, and that
// `has_more` tells whether anything was cut off. It also covers queries that must find nothing and
// the author filter.
TEST_F(LocalReads, SearchTakesTheNewestFiftyOfEveryAccount) {
  struct Case {
    const char* what;
    std::vector<int> per_account;  // hits of each account, newest in the last one
    const char* query;
    std::size_t hits;
    bool more;
  };
  // Two accounts of 40 have 80 matches, so 50 come back and more remain; exactly 50 matches leave
  // nothing over, while 51 do. In an account of five, Anna wrote messages 0, 2 and 4 and Bob wrote
  // 1 and 3, which gives the filter counts 3 and 2. A filter needs a search word beside it to give
  // hits.
  const Case cases[] = {
      {"two accounts of 40", {40, 40}, "report", 50, true},
      {"exactly fifty", {50}, "report", 50, false},
      {"fifty-one", {51}, "report", 50, true},
      {"fifty over three accounts", {20, 20, 10}, "report", 50, false},
      {"an account without hits", {0, 3}, "report", 3, false},
      {"empty query", {5}, "", 0, false},
      {"white space", {5}, "  \t ", 0, false},
      {"filters alone find nothing", {5}, "from:anna", 0, false},
      {"author filter", {5}, "report from:anna", 3, false},
      {"author filter matches e-mail", {5}, "report from:bob@", 2, false},
  };
  // Runs on through all cases, because they share one temp directory: no case reuses the account
  // id of an earlier one.
  std::uint8_t next = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // GoogleTest has already called this once before the test body. Calling it again replaces
    // `mgr`, so accounts opened for earlier cases cannot add hits to this one.
    SetUp();  // a fresh manager per case
    for (std::size_t k = 0; k < c.per_account.size(); ++k)
      open(record_of(next++), reports(static_cast<std::uint8_t>(k), c.per_account[k],
                                      1000 + 100 * static_cast<std::int64_t>(k)));
    auto found = search_local(*mgr, c.query);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->hits.size(), c.hits);
    EXPECT_EQ(found->has_more, c.more);
    // Newest first must hold across account borders too. The accounts start 100 seconds apart and
    // hold at most 51 messages at one-second steps, so their time ranges never overlap. Lists of
    // zero or one hit skip the loop.
    for (std::size_t k = 1; k < found->hits.size(); ++k)
      EXPECT_GE(found->hits[k - 1].at, found->hits[k].at);
  }
}

// The messages lie at 1000 and 1001 seconds in `a`, and at 2000 and 2001 in `b`. Newest first, hit
// 0 is therefore Bob's second message in `b` and hit 3 is Anna's first in `a`.
TEST_F(LocalReads, SearchHitsCarryTheirAccountAndStoredAuthors) {
  const auto a = record_of(1);
  const auto b = record_of(2);
  open(a, reports(1, 2, 1000));
  open(b, reports(2, 2, 2000));
  auto found = search_local(*mgr, "report");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->hits.size(), 4u);
  EXPECT_EQ(found->hits[0].account_id, b.id);
  EXPECT_EQ(found->hits[0].author.name, "Bob");
  EXPECT_EQ(found->hits[3].account_id, a.id);
  EXPECT_EQ(found->hits[3].author.name, "Anna Smith");
  // Only the head and tail of the JSON are compared: the head pins the key order and the account
  // of the first hit, the tail the `hasMore` flag.
  wire::JsonTextWriter out;
  search_results_to_json({"report", SearchSource::Local, found->hits, found->has_more}, out);
  const std::string json = out.take();
  EXPECT_TRUE(json.starts_with(R"({"query":"report","source":"local","hits":[{"accountId":")" +
                               to_string(b.id)))
      << json;
  EXPECT_TRUE(json.ends_with(R"(],"hasMore":false})")) << json;
}

// A guest lease grants some channels until some time: search and sources see only those.
TEST_F(LocalReads, GuestGrantsLimitSearchAndSources) {
  const auto r = record_of(1);
  auto writes = reports(1, 4, 1000);
  // A match in a second channel of the same account, so that a grant for one channel can be seen
  // to hide the other.
  model::Message other;
  other.channel = id_of(61);
  other.seq = 1;
  other.id = id_of(90);
  other.author_id = reads_anna;
  other.body = "report elsewhere";
  other.created_at = {5'000'000'000};
  writes.push_back(StoreWrite::PutMessage{other});
  open(r, std::move(writes));
  // Searches afresh on each call, so the same count can be taken before the lease, under it and
  // after its end.
  auto hits_in = [&](const Uuid& channel) {
    auto found = search_local(*mgr, "report");
    EXPECT_TRUE(found);
    std::size_t n = 0;
    for (const auto& h : found->hits) n += h.channel_id == channel ? 1 : 0;
    return n;
  };
  ASSERT_EQ(hits_in(id_of(61)), 1u);  // no lease: everything

  // The grant names one channel and ends one microsecond from now. The other channel has no entry,
  // so its message drops out of the search and its source is refused, although it is still in the
  // store.
  manager::GuestLease lease;
  lease.projects.entries[reads_channel] = Timestamp{clock->wall_now().micros + 1};
  ASSERT_TRUE(mgr->set_guest_lease(r.id, lease));
  EXPECT_EQ(hits_in(reads_channel), 4u);
  EXPECT_EQ(hits_in(id_of(61)), 0u);
  EXPECT_EQ(message_source(*mgr, r.id, id_of(61), 1, {}),
            std::unexpected(CoreError::invalid("guest_access_ended")));
  EXPECT_TRUE(message_source(*mgr, r.id, reads_channel, 1, {}));

  // The clock now equals the end of the grant, and that already counts as ended: the end time
  // itself is outside the granted span.
  clock->advance(std::chrono::microseconds(1));  // the grant ends
  EXPECT_EQ(hits_in(reads_channel), 0u);
  EXPECT_EQ(message_source(*mgr, r.id, reads_channel, 1, {}),
            std::unexpected(CoreError::invalid("guest_access_ended")));
}

TEST_F(LocalReads, MessageSourceFromStoreOrOutbox) {
  const auto r = record_of(1);
  model::Message stored;
  stored.channel = reads_channel;
  stored.seq = 5;
  stored.id = id_of(80);
  stored.author_id = reads_anna;
  stored.body = "**as** _typed_ \\- kept";
  stored.created_at = {1'000'000};
  // Copies the stored message with its body and adds a deletion time. The text is still in the
  // store, so the refusal must come from `deleted_at`.
  model::Message gone = stored;
  gone.seq = 6;
  gone.id = id_of(81);
  gone.body = "still stored";
  gone.deleted_at = Timestamp{2'000'000};
  // Makes one outbox row; its id is what the cases below pass as the key.
  auto outbox = [](std::uint8_t id, Uuid channel, store::OutboxPayload payload) {
    store::OutboxRow row;
    row.id = id_of(id);
    row.channel = channel;
    row.payload = std::move(payload);
    return StoreWrite::PutOutbox{row};
  };
  // Three queued rows, of which only id 90 can answer for `reads_channel`: 91 is an edit and not a
  // send, and 92 belongs to another channel.
  open(r, {StoreWrite::PutMessage{stored}, StoreWrite::PutMessage{gone},
           outbox(90, reads_channel, {store::OutboxSend{"queued *text*", {}, {}}}),
           outbox(91, reads_channel, {store::OutboxEdit{5, "edited", {}}}),
           outbox(92, id_of(61), {store::OutboxSend{"elsewhere", {}, {}}})});

  struct Case {
    const char* what;
    Uuid account;
    std::optional<std::uint64_t> seq;
    std::optional<Uuid> key;
    common::Result<std::string, CoreError> answer;
  };
  const auto invalid = [](const char* t) { return std::unexpected(CoreError::invalid(t)); };
  // The order of the checks shows in the answers. The unknown account is reported even though seq
  // and key are both absent, and seq 7 with key 90 fails although that key alone would give the
  // queued text. Stored text comes back with its markup and backslash untouched.
  const Case cases[] = {
      {"stored", r.id, 5, {}, "**as** _typed_ \\- kept"},
      {"deleted", r.id, 6, {}, invalid("message deleted")},
      {"not stored", r.id, 7, {}, invalid("message not local")},
      {"seq wins over key", r.id, 7, id_of(90), invalid("message not local")},
      {"queued send", r.id, {}, id_of(90), "queued *text*"},
      {"queued edit", r.id, {}, id_of(91), invalid("message not local")},
      {"other channel's send", r.id, {}, id_of(92), invalid("message not local")},
      {"neither", r.id, {}, {}, invalid("seq or key required")},
      {"unknown account first", id_of(42), {}, {}, std::unexpected(CoreError::UnknownAccount{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(message_source(*mgr, c.account, reads_channel, c.seq, c.key), c.answer);
  }
}

// A link is built from the account's server address, the channel and the seq, and carries no
// account. Resolving must therefore find an account by server, and two accounts here share one.
TEST_F(LocalReads, LinksAreMadeAndResolvedPerServer) {
  auto first = record_of(1);
  first.environment.tressavo = "https://chat.example.test/team";
  auto same_server = record_of(2);
  same_server.environment.tressavo = "https://chat.example.test/team";
  auto other = record_of(3);
  other.environment.tressavo = "http://127.0.0.1:8080";
  auto no_server = record_of(4);
  no_server.environment.tressavo.reset();
  for (const auto* r : {&first, &same_server, &other}) open(*r);
  // No runtime starts without a chat server; the account is still listed.
  mgr->keep_unopened(no_server);
  const Uuid channel = *common::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");

  const std::string link = *message_link(*mgr, first.id, channel, 42);
  EXPECT_EQ(link, "https://chat.example.test/team/m/0f0e0d0c-0b0a-4908-8706-050403020100/42");
  EXPECT_EQ(message_link(*mgr, id_of(42), channel, 1),
            std::unexpected(CoreError(CoreError::UnknownAccount{})));
  EXPECT_EQ(message_link(*mgr, no_server.id, channel, 1),
            std::unexpected(CoreError::invalid("environment without tressavo")));
  // A managed guest whose lease has ended has no links.
  auto guest = record_of(5, true);
  open(guest);
  // A lease that ends at the current time has already ended, so the open guest is answered like an
  // account that does not exist.
  manager::GuestLease lease;
  lease.until = clock->wall_now();
  ASSERT_TRUE(mgr->set_guest_lease(guest.id, lease));
  EXPECT_EQ(message_link(*mgr, guest.id, channel, 1),
            std::unexpected(CoreError(CoreError::UnknownAccount{})));

  struct Case {
    const char* what;
    std::string url;
    std::optional<ResolvedLink> resolved;
  };
  // `first` and `same_server` both fit the first link, and the one opened first is expected. The
  // unknown host and the path without a message both resolve to nothing, with no error.
  const Case cases[] = {
      {"the first of two on one server", link, ResolvedLink{first.id, channel, 42}},
      {"white space around", " \n" + link + "\t ", ResolvedLink{first.id, channel, 42}},
      {"other server", *message_link(*mgr, other.id, channel, 7),
       ResolvedLink{other.id, channel, 7}},
      {"unknown server", "https://chat.example.org/m/0f0e0d0c-0b0a-4908-8706-050403020100/1", {}},
      {"not a message", "https://chat.example.test/team/settings", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resolve_message_link(*mgr, c.url), c.resolved);
  }
  // An unresolved link is written as JSON null, not as an empty object.
  EXPECT_EQ(resolved_link_json(resolve_message_link(*mgr, link)),
            R"({"accountId":")" + to_string(first.id) +
                R"(","channelId":"0f0e0d0c-0b0a-4908-8706-050403020100","seq":42})");
  EXPECT_EQ(resolved_link_json(std::nullopt), "null");
}

}  // namespace
}  // namespace tressavo::core::views

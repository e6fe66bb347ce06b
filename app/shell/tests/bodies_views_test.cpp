// The message window and list commands from the request's text to the answer's text: the real
// dispatcher, the shell's bodies and a core started on a data folder that holds one account
// whose store already has a channel with messages (no network: the account does not connect).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <typeindex>

#include "tressavo/app/shell/command_bodies.hpp"
#include "states_only_app.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::app::shell {
namespace {

using test_support::StatesOnlyApp;

using common::Uuid;

// Sets a kind byte first and a number last, so ids of different kinds can't collide and equal
// arguments give equal ids. Bytes 6 and 8 carry the version 4 and variant marks of a UUID: kind
// 0x11 with n 2 is 11000000-0000-4000-8000-000000000002.
Uuid bv_uuid(std::uint8_t kind, std::uint8_t n) {
  Uuid u;
  u.bytes[0] = kind;
  u.bytes[6] = 0x40;
  u.bytes[8] = 0x80;
  u.bytes[15] = n;
  return u;
}

const Uuid BV_ACCOUNT = bv_uuid(0xAC, 1);
const Uuid BV_USER = bv_uuid(0x11, 1);
const Uuid BV_ANNA = bv_uuid(0x11, 2);
const Uuid BV_CHANNEL = bv_uuid(0xC0, 1);


// Keeps posted work until the test calls run_all, so a request advances on the test's own thread
// and in a fixed order.
class BvQueue final : public commands::Executor {
 public:
  void post(std::move_only_function<void()> work) override { queue_.push_back(std::move(work)); }
  // An item leaves the queue before it runs, so work that posts to this same queue appends to it
  // and still runs within this call.
  void run_all() {
    while (!queue_.empty()) {
      auto w = std::move(queue_.front());
      queue_.pop_front();
      w();
    }
  }

 private:
  std::deque<std::move_only_function<void()>> queue_;
};

// Both fields empty means no answer came. It is shared with the reply because the request owns the
// reply, and the test reads the answer afterwards.
struct BvAnswer {
  std::optional<std::string> resolved;
  std::optional<std::string> rejected;
};

class BvReply final : public platform::IpcReply {
 public:
  explicit BvReply(std::shared_ptr<BvAnswer> a) : answer_(std::move(a)) {}
  void resolve(std::string json) override { answer_->resolved = std::move(json); }
  void reject(std::string json) override { answer_->rejected = std::move(json); }

 private:
  std::shared_ptr<BvAnswer> answer_;
};

// Drops the core's events: these tests look at answers alone.
struct NoEvents : core::front::EventSink {
  void on_event(core::front::Event) override {}
};

class ViewCommands : public ::testing::Test {
 protected:
  // Writes the data folder as a finished login would leave it, but starts no core. A test can
  // therefore ask before start_core as well as after it.
  void SetUp() override {
    const auto data = dir.path() / "data";
    core::manager::AccountRecord r;
    r.id = BV_ACCOUNT;
    r.email = "me@example.test";
    r.display_name = "Me";
    r.company_name = "Example";
    r.company_id = bv_uuid(0xC5, 1);
    r.company_color = "#2563EB";
    r.environment.issuer = "https://idp.example.test";
    r.environment.tressavo = "http://127.0.0.1:9";
    r.user_id = BV_USER;
    r.device_id = bv_uuid(0xDE, 1);
    r.sub = "sub-1";
    std::filesystem::create_directories(data / "accounts");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // core reads it.
    std::ofstream(data / "accounts.json") << core::manager::serialize_accounts({r});
    velmora::account::FileSecrets secrets(data / "secrets");
    // Stored as a file secret under a key made from the account id, which matches the Files kind
    // that start_core configures.
    ASSERT_TRUE(secrets.set(core::manager::session_secret_key(r.id), common::Secret("session")));

    const auto db = core::store::account_db_path(data, r.id);
    std::filesystem::create_directories(db.parent_path());
    auto store = core::store::open_store_file(db);
    ASSERT_TRUE(store) << store.error().text();
    core::store::ChannelRecord c;
    c.id = BV_CHANNEL;
    c.name = "general";
    c.known = true;
    // Three messages with the first one read: the page test expects lastReadSeq 1 and
    // firstUnreadSeq 2 from these two numbers.
    c.last_seq = 3;
    c.last_read_seq = 1;
    c.seqs.applied = 3;
    c.seqs.floor = 1;
    c.draft = "half a thought";
    // The author is stored beside the channel, since the page shows messages under the name "Anna"
    // and not under an id.
    std::vector<core::store::StoreWrite> writes{core::store::StoreWrite::PutChannel{c},
                                                core::store::StoreWrite::PutUsers{{anna()}}};
    for (std::uint64_t s = 1; s <= 3; ++s) {
      core::model::Message m;
      m.channel = BV_CHANNEL;
      m.seq = s;
      m.id = bv_uuid(0xAA, static_cast<std::uint8_t>(s));
      m.author_id = BV_ANNA;
      m.body = "line **" + std::to_string(s) + "**";
      // One microsecond apart, so ordering by time and ordering by seq agree.
      m.created_at = common::Timestamp{1'790'000'000'000'000 + static_cast<std::int64_t>(s)};
      writes.push_back(core::store::StoreWrite::PutMessage{m});
    }
    // The store is a local of SetUp and is gone before start_core opens the same folder.
    ASSERT_TRUE(store->write_batch(writes));
  }

  static core::model::User anna() {
    core::model::User u;
    u.id = BV_ANNA;
    u.display_name = "Anna";
    u.email = "anna@example.test";
    return u;
  }

  // Needs the folder from SetUp. A failed assertion here only leaves this function, so the calling
  // test would go on without a managed core.
  void start_core() {
    core::front::Config c;
    c.data_dir = dir.path() / "data";
    c.server_url = "https://chat.example.test";
    c.secret_store = core::front::SecretStoreKind::Files;
    c.device_label = "test";
    c.background = false;
    auto started = core::front::Core::start(std::move(c), std::make_shared<NoEvents>());
    ASSERT_TRUE(started) << started.error().detail;
    auto holder = std::make_shared<Core>();
    holder->manager = *started;
    app.manage(holder);
  }

  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the core has stopped when the temporary
    // folder goes. The holder is null in the test that starts no core.
    if (auto* holder = app.try_state<Core>(); holder && holder->manager) holder->manager->stop();
  }

  // The request's answer: the resolved text, or "rejected: " and the error's text.
  std::string call(std::string command, std::string payload) {
    auto answer = std::make_shared<BvAnswer>();
    platform::IpcRequest request{std::move(command), std::move(payload),
                                 std::make_unique<BvReply>(answer), &app};
    EXPECT_TRUE(handler.call(request, {"app://main/index.html", true}));
    // The work can hop from main to pool and back, so main is drained twice. An answer that needed
    // another pool step would show up as "no answer".
    main.run_all();
    pool.run_all();
    main.run_all();
    if (answer->rejected) return "rejected: " + *answer->rejected;
    return answer->resolved.value_or("no answer");
  }

  // The extra text is spliced inside args and has to begin with its own comma: `,"rootSeq":7`
  // lands right after the channelId value.
  std::string ids(std::string_view extra = {}) {
    return R"({"args":{"accountId":")" + to_string(BV_ACCOUNT) + R"(","channelId":")" +
           to_string(BV_CHANNEL) + "\"" + std::string(extra) + "}}";
  }

  // The handler is built from the members above it, so it stays last and is destroyed first. The
  // folder comes first and outlives them.
  testing::TempDir dir;
  StatesOnlyApp app;
  HeldCore held;
  ShellBodies bodies{held};
  BvQueue main, pool;
  commands::InvokeHandler handler{bodies, held, main, pool, commands::InvokeOptions{}};
};

TEST_F(ViewCommands, BeforeTheCoreStartsEveryViewAnswersNotStarted) {
  // Bound to an app that manages no core, which is the state the three calls below must report.
  held.bind(app);
  const std::string not_started =
      R"(rejected: {"code":"INTERNAL","message":"the core did not start"})";
  EXPECT_EQ(call("core_everything", "{}"), not_started);
  EXPECT_EQ(call("core_quick_switch", R"({"args":{"query":"x"}})"), not_started);
  EXPECT_EQ(call("core_messages", ids(R"(,"anchor":{"type":"latest"},"limit":5)")), not_started);
}

TEST_F(ViewCommands, AnswersFromTheStoredAccount) {
  held.bind(app);
  start_core();
  const std::string account = to_string(BV_ACCOUNT), channel = to_string(BV_CHANNEL);

  // One message before seq 3 is message 2. Message 1 lies before it and message 3 after it, hence
  // both hasMore flags are true.
  const std::string page =
      call("core_messages", ids(R"(,"anchor":{"type":"before","seq":3},"limit":1)"));
  EXPECT_TRUE(page.starts_with(R"({"accountId":")" + account + R"(","channelId":")" + channel +
                               R"(","messages":[{)"))
      << page;
  EXPECT_TRUE(page.ends_with(R"(],"hasMoreBefore":true,"hasMoreAfter":true,"historyTrimmed":false,)"
                             R"("lastReadSeq":1,"firstUnreadSeq":2,"loading":false})"))
      << page;
  EXPECT_NE(page.find(R"("name":"Anna")"), std::string::npos) << page;

  // A root that isn't stored resolves to null and is not an error.
  EXPECT_EQ(call("core_thread", ids(R"(,"rootSeq":7)")), "null");
  EXPECT_EQ(call("core_draft", ids()), R"("half a thought")");
  // Drafts are kept per thread: the channel's own draft must not be given for thread 42.
  EXPECT_EQ(call("core_draft", ids(R"(,"threadRoot":42)")), "null");
  EXPECT_EQ(call("core_scheduled", R"({"args":{"accountId":")" + account + R"("}})"),
            R"({"accountId":")" + account + R"(","items":[]})");
  EXPECT_EQ(call("core_saved", R"({"args":{"accountId":")" + account + R"("}})"),
            R"({"items":[]})");
  const std::string everything = call("core_everything", "{}");
  EXPECT_TRUE(everything.starts_with(R"({"items":[)")) << everything;
  const std::string people = call("core_quick_switch", R"({"args":{"query":"@ann"}})");
  // Comparing the whole text also proves that neither the channel nor the account's own user
  // matched the query.
  EXPECT_EQ(people, R"({"query":"@ann","items":[{"accountId":")" + account +
                        R"(","companyName":"Example","companyColor":"#2563EB","kind":"person",)"
                        R"("userId":")" +
                        to_string(BV_ANNA) +
                        R"(","label":"Anna","detail":"anna@example.test",)"
                        R"("badge":{"unread":false,"mentions":0}}]})");
}

TEST_F(ViewCommands, ErrorsAreTheCommandsErrorObjects) {
  held.bind(app);
  start_core();
  // Well formed but unknown, so it passes the dispatcher's decoding and is refused by the body.
  const std::string unknown_account = R"({"args":{"accountId":")" + to_string(bv_uuid(0xAC, 9)) +
                                      R"(","channelId":")" + to_string(BV_CHANNEL) +
                                      R"(","anchor":{"type":"latest"},"limit":5}})";
  EXPECT_EQ(call("core_messages", unknown_account),
            R"(rejected: {"code":"NOT_FOUND","message":"unknown account"})");
  const std::string unknown_channel = R"({"args":{"accountId":")" + to_string(BV_ACCOUNT) +
                                      R"(","channelId":")" + to_string(bv_uuid(0xC0, 9)) +
                                      R"(","anchor":{"type":"latest"},"limit":5}})";
  // The account is checked with success here, and a channel it lacks is a VALIDATION_ERROR where
  // an unknown account was NOT_FOUND.
  EXPECT_EQ(call("core_messages", unknown_channel),
            R"(rejected: {"code":"VALIDATION_ERROR","message":"invalid: unknown channel"})");
  // Undecodable arguments never reach a body: the dispatcher's plain text.
  const std::string bad_anchor =
      call("core_messages", ids(R"(,"anchor":{"type":"sideways"},"limit":5)"));
  // The error is a JSON string, hence the quote before its text; errors from a body are objects
  // with a code.
  EXPECT_TRUE(bad_anchor.starts_with("rejected: \"invalid args")) << bad_anchor;
  const std::string no_limit = call("core_messages", ids(R"(,"anchor":{"type":"latest"})"));
  EXPECT_TRUE(no_limit.starts_with("rejected: \"invalid args")) << no_limit;
}

}  // namespace
}  // namespace tressavo::app::shell

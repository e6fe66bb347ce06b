// The message commands as the page calls them: the program's own bodies behind the dispatcher,
// a real core signed in to the Node test chat server on loopback. What the server received
// (its channel record, its live-session frames, its recorded REST requests), what the command
// answered and which events the page got afterwards. Skipped when node or the server's packages
// are missing.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../../../tressavo-client-core/engine/tests/integration/testserver_harness.hpp"
#include "tressavo/app/commands/dispatcher.hpp"
#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/front.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::app::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace testserver = core::engine::testserver;

// The main thread's queue, filled from any thread.
class LockedQueue final : public commands::Executor {
 public:
  // The lock is held only while the queue is touched, so a worker or one of the core's threads may
  // post while the test thread is busy with earlier work.
  void post(std::move_only_function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ready_.notify_all();
  }
  // Runs the queued work until pred holds; false after the limit.
  bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    // The limit is looked at between two pieces of work and never interrupts one, so a slow
    // predicate or work item can run past it. The predicate comes first: if it already holds, the
    // function returns true and leaves the queued work where it is.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::unique_lock lock(mutex_);
      // The condition may change without work arriving (the server's state): look again soon.
      if (!ready_.wait_for(lock, 10ms, [&] { return !queue_.empty(); })) continue;
      auto w = std::move(queue_.front());
      queue_.pop_front();
      // The work runs with the lock released, because it may post to this same queue and the mutex
      // is not recursive. The predicate is called without the lock too, which lets the tests ask
      // the server from inside it.
      lock.unlock();
      w();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
};

// The shell's small pool for task bodies.
class ThreadPoolExecutor final : public commands::Executor {
 public:
  // Each post starts a thread of its own and none is reused, so a body that blocks does not hold
  // up the next one. The vector has no lock: posts must not overlap.
  void post(std::move_only_function<void()> work) override {
    auto boxed = std::make_shared<std::move_only_function<void()>>(std::move(work));
    threads_.emplace_back([boxed] { (*boxed)(); });
  }
  // Waits for the bodies that are still running, so whatever they use has to outlive this object;
  // the order of the fixture's members sees to that.
  ~ThreadPoolExecutor() override {
    for (auto& t : threads_) t.join();
  }

 private:
  std::vector<std::thread> threads_;
};

// A default Answer means "not answered yet": done tells that state apart from a rejection, which
// also has ok false. It has no lock, so the reply must be delivered on the thread that runs the
// main queue and reads it.
struct Answer {
  bool done = false;
  bool ok = false;
  std::string json;
};

// The reply object belongs to the request and may be gone before the test looks, so the outcome is
// written to an Answer shared with the caller. The braces follow the field order of Answer: done,
// ok, json.
class KeptReply final : public platform::IpcReply {
 public:
  explicit KeptReply(std::shared_ptr<Answer> a) : a_(std::move(a)) {}
  void resolve(std::string json) override { *a_ = {true, true, std::move(json)}; }
  void reject(std::string json) override { *a_ = {true, false, std::move(json)}; }

 private:
  std::shared_ptr<Answer> a_;
};

// Stands where the page would be and keeps the core's events in the order they arrive. The core
// calls on_event from its own threads while the test thread reads, hence the mutex around each
// access.
struct PageEvents final : core::front::EventSink {
  std::mutex mutex;
  std::vector<json> events;
  void on_event(core::front::Event e) override {
    std::lock_guard lock(mutex);
    events.push_back(json::parse(e.json));
  }
  // Returns copies, so the caller can go through them without the lock while more events arrive.
  // An event with no "type" field counts as having an empty one.
  std::vector<json> of_type(std::string_view type) {
    std::lock_guard lock(mutex);
    std::vector<json> out;
    for (const auto& e : events)
      if (e.value("type", "") == type) out.push_back(e);
    return out;
  }
  // Called just before a step under test, so that events left from the start-up or an earlier step
  // cannot satisfy a later check.
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
};

// Gives each test a fresh server, folder and running core. Commands go in through invoke; their
// effects are then read from three sides: the answer, the events the page would get, and what the
// server recorded.
class MessageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves SetUp at once and the test body does not run, but TearDown still does,
    // with core null.
    if (auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start(0));
    auto built = velmora::account::build_http_client({}, io.get_executor());
    ASSERT_TRUE(built);
    http.emplace(*built);

    model = script("GET", "/model").value();
    // The server hands out a finished session for alice, so the core can start as signed in
    // without going through a browser sign-in. The ids in the answer must go into the account
    // record below unchanged.
    auto minted = script("POST", "/model/sessions", json{{"user", "alice@example.test"}});
    ASSERT_TRUE(minted);
    for (const auto& ch : model["channels"])
      if (ch.contains("name")) channels[ch["name"].get<std::string>()] = ch["id"];
    general = *common::Uuid::parse(channels.at("general").get<std::string>());

    // The core reads its accounts from disk when it starts, so the record and the session secret
    // must both be written before Core::start, and under the same account id: the secret is looked
    // up by a key made from it.
    core::manager::AccountRecord r;
    r.id = account;
    r.email = "alice@example.test";
    r.display_name = "Alice";
    r.company_name = "Small Org";
    r.company_id = *common::Uuid::parse((*minted)["company"]["id"].get<std::string>());
    r.company_color = "#2563EB";
    r.environment.issuer = "https://idp.example.test";
    r.environment.tressavo = server.base;
    r.user_id = *common::Uuid::parse((*minted)["user_id"].get<std::string>());
    r.device_id = *common::Uuid::parse((*minted)["device_id"].get<std::string>());
    r.sub = "alice";
    std::filesystem::create_directories(dir.path() / "data" / "accounts");
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the core opens it.
    std::ofstream(dir.path() / "data" / "accounts.json") << core::manager::serialize_accounts({r});
    session_token = (*minted)["session"].get<std::string>();
    velmora::account::FileSecrets secrets(dir.path() / "secrets");
    ASSERT_TRUE(secrets.set(core::manager::session_secret_key(account),
                            common::Secret((*minted)["session"].get<std::string>())));

    core::front::Config c;
    c.data_dir = dir.path() / "data";
    c.server_url = server.base;
    c.secret_store = core::front::SecretStoreKind::Files;
    c.secrets_dir = dir.path() / "secrets";
    c.device_label = "velmora Tressavo (Linux)";
    // Sets how quickly the core tries again. The offline test has three attempts refused and still
    // needs the connection back within the 20 s that run_until allows.
    c.reconnect_base_delay = 50ms;
    auto started = core::front::Core::start(std::move(c), events);
    ASSERT_TRUE(started) << started.error().detail;
    core = *started;
    // The command bodies reach the core through this holder, so it must be filled before the first
    // invoke.
    held.hold(core);
    ASSERT_TRUE(wait_online());
    // The channel records arrive after the connection: wait until the sidebar names general.
    ASSERT_TRUE(main.run_until([&] {
      return core->sidebar_json(account).value_or("").find("\"general\"") != std::string::npos;
    }));
  }

  // Also runs after a skipped or half-finished SetUp, which is why core is checked. The dispatcher
  // goes first, so no command can be started on a core that is stopping.
  void TearDown() override {
    handler.reset();
    if (core) core->stop();
  }

  // Speaks to the test server's control address (server.script), not to the chat API under
  // server.base. The call runs io on the test thread until the answer is there. Callers either
  // assert the optional or use value(), which throws when it is empty and so fails the test.
  std::optional<json> script(std::string method, std::string path,
                             std::optional<json> body = std::nullopt) {
    return testserver::call_now(io, *http, std::move(method), server.script + path,
                                std::move(body));
  }

  // The command as the page invokes it; its answer once the main queue delivered it.
  Answer invoke(std::string command, const json& args) {
    // The arguments travel wrapped as {"args": ...}. This function returns a value, so it cannot
    // use ASSERT: after a timeout it returns an Answer with ok false and empty json, and the
    // caller's own check of ok has to stop the test.
    auto answer = std::make_shared<Answer>();
    platform::IpcRequest request{command, json{{"args", args}}.dump(),
                                 std::make_unique<KeptReply>(answer), nullptr};
    EXPECT_TRUE(dispatcher().call(request));
    EXPECT_TRUE(main.run_until([&] { return answer->done; })) << command << " was not answered";
    return *answer;
  }

  commands::InvokeHandler& dispatcher() {
    // Built on first use and kept, so the commands of one test share a dispatcher. It gets main
    // for work on the main thread and pool for task bodies, and is told the same page address for
    // each request.
    if (!handler) {
      commands::InvokeOptions o;
      o.source_of = [](const platform::IpcRequest&) {
        return commands::RequestSource{"app://main/index.html", true};
      };
      handler.emplace(bodies, held, main, pool, std::move(o));
    }
    return *handler;
  }

  bool wait_online() {
    // Searches for the exact text, so it relies on the core writing JSON without spaces. One
    // online account is enough to match; the fixture has just one.
    return main.run_until([&] {
      return core->accounts_json().find("\"connection\":\"online\"") != std::string::npos;
    });
  }

  json channel_record(const common::Uuid& channel) {
    return script("GET", "/model/channels/" + common::to_string(channel) + "/record").value();
  }
  // The messages of the server's record whose client id is `key`.
  std::size_t delivered(const common::Uuid& channel, const std::string& key) {
    // Returns a count and not a flag, so that a message sent twice under one key shows up as 2.
    std::size_t n = 0;
    // The record needs a name: looping straight over channel_record(channel)["messages"] would
    // leave the loop with a reference into a temporary that is already destroyed. The same holds
    // for the other named records and frame lists that are looped over.
    const json record = channel_record(channel);
    for (const auto& m : record["messages"])
      if (m["client_msg_id"].is_string() && m["client_msg_id"] == key) ++n;
    return n;
  }
  // The REST requests the server recorded under the path prefix (and holding `part`).
  std::vector<json> requests(std::string method, std::string prefix, std::string part = "") {
    // The server narrows the list by method and prefix, and part is then looked for here. The
    // recorded path includes the query string, so "q=" can pick out searches; the empty default
    // matches any path.
    auto got = script("GET", "/requests?method=" + method + "&path_prefix=" + prefix).value();
    std::vector<json> out;
    for (auto& r : got["requests"])
      if (r["path"].get<std::string>().find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  // Every live-session frame the client sent, of the given type.
  std::vector<json> frames_of(std::string_view type) {
    std::vector<json> out;
    const json sessions = script("GET", "/ws/sessions").value();
    for (const auto& s : sessions["sessions"]) {
      // An id may come as a string or as a number. dump() would put quotes around a string and
      // spoil the path, so it is used for the other case only.
      const auto id = s["id"].is_string() ? s["id"].get<std::string>() : s["id"].dump();
      const json frames = script("GET", "/ws/sessions/" + id + "/frames").value();
      for (const auto& f : frames["frames"])
        if (f["frame"].value("t", "") == type) out.push_back(f["frame"]);
    }
    return out;
  }

  // A REST call of alice's on the chat server itself; its JSON answer.
  std::optional<json> as_alice(std::string method, std::string path, json body) {
    // The coroutine writes to these locals by reference, so the function must not return before
    // done is set; run_until below makes sure of it. done is set whatever the status, so a refused
    // call ends the wait and gives an empty optional.
    std::optional<json> out;
    bool done = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          velmora::account::HttpRequest request;
          request.method = method;
          request.url = server.base + "/api/v1" + path;
          request.header("Authorization", "Bearer " + session_token);
          request.header("Content-Type", "application/json");
          request.body = body.dump();
          auto reply = co_await velmora::account::fetch(*http, std::move(request), 1 << 20);
          if (reply && reply->status == 200) out = json::parse(reply->body, nullptr, false);
          done = true;
        },
        boost::asio::detached);
    testserver::run_until(io, [&] { return done; });
    return out;
  }

  // Adds the account and the channel general to a command's own arguments, replacing those two
  // keys if they are present.
  json ids(json more = json::object()) {
    more["accountId"] = common::to_string(account);
    more["channelId"] = common::to_string(general);
    return more;
  }

  boost::asio::io_context io;
  testserver::Server server;
  std::optional<velmora::account::HttpClient> http;
  tressavo::testing::TempDir dir;
  json model;
  std::string session_token;
  json channels = json::object();
  common::Uuid general;
  const common::Uuid account = *common::Uuid::parse("0190a3b4-5c6d-7e8f-9012-3456789abc01");
  std::shared_ptr<PageEvents> events = std::make_shared<PageEvents>();
  std::shared_ptr<core::front::Core> core;
  HeldCore held;
  ShellBodies bodies{held};
  LockedQueue main;
  // Members are destroyed from the last to the first: the handler, then the pool, whose destructor
  // joins its threads, and only then main, bodies and held. A body that finishes late can still
  // post its result to a live queue. Keep this order when adding members.
  ThreadPoolExecutor pool;
  std::optional<commands::InvokeHandler> handler;
};

TEST_F(MessageCommands, ASendIsDeliveredOnceAndShownAsPendingFirst) {
  // Counted before the send, because start-up may have made POST requests of its own; the check at
  // the end compares with this number instead of zero.
  const auto before = requests("POST", "/api/v1").size();
  // Two changes to the text are expected on the way out: "@here" becomes the token "<!here>" and
  // the two trailing spaces are cut, so the server stores "<!here> lunch?".
  auto sent = invoke("core_send", ids({{"draft", {{"body", "@here lunch?  "}}}}));
  ASSERT_TRUE(sent.ok) << sent.json;
  // The command answers with the message's key as a JSON string, 36 characters as in a hyphenated
  // UUID. The server keeps the same key as client_msg_id, which lets the test follow one message
  // from the page to the server.
  const std::string key = json::parse(sent.json).get<std::string>();
  ASSERT_EQ(key.size(), 36u);
  ASSERT_TRUE(main.run_until([&] { return delivered(general, key) == 1; }));
  const json record = channel_record(general);
  for (const auto& m : record["messages"])
    if (m["client_msg_id"] == key) {
      EXPECT_EQ(m["body"], "<!here> lunch?");
    }
  // The page saw the pending message under the same key before the server's copy.
  const auto changed = events->of_type("messagesChanged");
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.front()["upserted"][0]["key"], key);
  EXPECT_EQ(changed.front()["upserted"][0]["delivery"], "pending");
  // Sending is the live session's work: no REST request was made for it.
  EXPECT_EQ(requests("POST", "/api/v1").size(), before);
}

TEST_F(MessageCommands, ASendWhileOfflineIsDeliveredOnceWhenTheConnectionIsBack) {
  // The next connection attempts are refused, then the live connection drops.
  ASSERT_TRUE(script("POST", "/ws/next", json{{"kind", "refuse"}, {"status", 503}, {"times", 3}}));
  // The refusals have to be in place before the sessions are dropped. Otherwise the core, with its
  // 50 ms base delay, could be online again before the test sees it offline.
  const json sessions = script("GET", "/ws/sessions").value()["sessions"];
  ASSERT_FALSE(sessions.empty());
  for (const auto& s : sessions) {
    const auto id = s["id"].is_string() ? s["id"].get<std::string>() : s["id"].dump();
    ASSERT_TRUE(script("POST", "/ws/sessions/" + id + "/drop", json::object()));
  }
  // The send must not start until the core itself has noticed the loss; before that it would still
  // count as a send on a live connection.
  ASSERT_TRUE(main.run_until([&] {
    return core->accounts_json().find("\"connection\":\"online\"") == std::string::npos;
  }));
  auto sent = invoke("core_send", ids({{"draft", {{"body", "written offline"}}}}));
  ASSERT_TRUE(sent.ok) << sent.json;
  const std::string key = json::parse(sent.json).get<std::string>();
  ASSERT_TRUE(wait_online());
  ASSERT_TRUE(main.run_until([&] { return delivered(general, key) == 1; }));
  std::this_thread::sleep_for(300ms);  // a repeated send would have reached the server by now
  EXPECT_EQ(delivered(general, key), 1u);
}

TEST_F(MessageCommands, ChangesReachTheServerOnTheLiveSession) {
  // A message of alice's own, so that the server allows the edit.
  auto posted =
      script("POST", "/model/messages",
             json{{"channel", "general"}, {"author", "alice@example.test"}, {"body", "first"}});
  ASSERT_TRUE(posted);
  // The commands name a message by its channel and this number, which the server assigned; the
  // client key plays no part in edits, reactions or deletions.
  const std::uint64_t seq = (*posted)["seq"].get<std::uint64_t>();

  auto edited = invoke("core_edit", ids({{"seq", seq}, {"body", "second @channel"}}));
  ASSERT_TRUE(edited.ok) << edited.json;
  EXPECT_EQ(edited.json, "null");
  auto reacted = invoke("core_react", ids({{"seq", seq}, {"emoji", "👍"}, {"add", true}}));
  ASSERT_TRUE(reacted.ok) << reacted.json;
  ASSERT_TRUE(main.run_until(
      [&] { return !frames_of("msg.edit").empty() && !frames_of("reaction.add").empty(); }));
  const auto edit = frames_of("msg.edit").at(0);
  EXPECT_EQ(edit.dump().find("second <!channel>") != std::string::npos, true) << edit.dump();
  // A received frame does not yet show that the server accepted the edit, so the stored body is
  // checked as well.
  ASSERT_TRUE(main.run_until([&] {
    const json record = channel_record(general);
    for (const auto& m : record["messages"])
      if (m["seq"] == seq) return m["body"] == "second <!channel>";
    return false;
  }));

  auto deleted = invoke("core_delete", ids({{"seq", seq}}));
  ASSERT_TRUE(deleted.ok) << deleted.json;
  ASSERT_TRUE(main.run_until([&] { return frames_of("msg.delete").size() == 1; }));
}

TEST_F(MessageCommands, LocalRefusalsAnswerBeforeTheRuntimeIsAsked) {
  struct Case {
    const char* name;
    std::string command;
    json args;
    std::string message;
  };
  // The sizes sit one above their limits. The draft has 40961 characters for 40960, and the long
  // edit is 40960 plus a space, refused because an edit's trailing space is not cut first. The
  // long emoji starts with a four-byte character in place of four x's: 65 bytes but 62 characters,
  // so the limit of 64 counts bytes.
  const Case cases[] = {
      {"edit to nothing", "core_edit", ids({{"seq", 1}, {"body", " \n"}}),
       "invalid: must not be empty"},
      {"edit not cut", "core_edit", ids({{"seq", 1}, {"body", std::string(40960, 'x') + " "}}),
       "invalid: message body larger than 40960 bytes"},
      {"ascii smiley", "core_react", ids({{"seq", 1}, {"emoji", ":-)"}, {"add", true}}),
       "invalid: has an invalid format"},
      {"emoji with a space", "core_react", ids({{"seq", 1}, {"emoji", "👍 👍"}, {"add", true}}),
       "invalid: contains a character that is not allowed"},
      {"empty emoji", "core_react", ids({{"seq", 1}, {"emoji", ""}, {"add", false}}),
       "invalid: must not be empty"},
      {"long emoji", "core_react",
       ids({{"seq", 1}, {"emoji", std::string(65, 'x').replace(0, 4, "👍")}, {"add", true}}),
       "invalid: longer than 64"},
      {"long draft", "core_set_draft", ids({{"text", std::string(40961, 'd')}}),
       "invalid: draft too long"},
      {"unknown channel", "core_send",
       json{{"accountId", common::to_string(account)},
            {"channelId", "0190a3b4-5c6d-7e8f-9012-3456789abcff"},
            {"draft", {{"body", "x"}}}},
       "invalid: unknown channel"},
      {"eleven attachments", "core_send",
       [&] {
         json cards = json::array();
         for (int i = 0; i < 11; ++i) cards.push_back({{"type", "call"}, {"url", "https://m/x"}});
         return ids({{"draft", {{"body", "x"}, {"cards", cards}}}});
       }(),
       "invalid: more than 10 items"},
      {"unknown account", "core_mark_read",
       json{{"accountId", "0190a3b4-5c6d-7e8f-9012-3456789abc99"},
            {"channelId", common::to_string(general)},
            {"seq", 3}},
       "unknown account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = invoke(c.command, c.args);
    ASSERT_FALSE(a.ok) << a.json;
    EXPECT_EQ(json::parse(a.json)["message"], c.message) << a.json;
  }
  // Nothing was queued: no operation went out for any of them.
  std::this_thread::sleep_for(100ms);
  // The server was started for this test alone, so an empty list covers everything the client has
  // sent since its start.
  EXPECT_TRUE(frames_of("msg.edit").empty());
  EXPECT_TRUE(frames_of("reaction.add").empty());
  EXPECT_TRUE(frames_of("msg.send").empty());
}

TEST_F(MessageCommands, MarksDraftsAndPlannedMessagesThroughTheRuntime) {
  events->clear();
  auto read = invoke("core_mark_read", ids({{"seq", 1000}}));
  ASSERT_TRUE(read.ok) << read.json;
  EXPECT_EQ(read.json, "null");
  ASSERT_TRUE(main.run_until([&] { return !frames_of("read").empty(); }));
  EXPECT_FALSE(events->of_type("sidebarChanged").empty());

  auto draft = invoke("core_set_draft", ids({{"text", "half a thought"}}));
  ASSERT_TRUE(draft.ok) << draft.json;
  ASSERT_TRUE(main.run_until([&] {
    return core->sidebar_json(account).value_or("").find("half a thought") != std::string::npos ||
           core->sidebar_json(account).value_or("").find("\"draft\"") != std::string::npos;
  }));

  // A message planned for an hour ahead waits; sending it now releases it at once.
  events->clear();
  // The clock counts microseconds: 3,600,000,000 of them are 3600 seconds. The command takes the
  // time as RFC 3339 text.
  const auto later =
      common::format_rfc3339(common::Timestamp{common::now_micros().micros + 3'600'000'000});
  auto planned = invoke("core_send", ids({{"draft", {{"body", "later"}, {"sendAt", later}}}}));
  ASSERT_TRUE(planned.ok) << planned.json;
  const std::string key = json::parse(planned.json).get<std::string>();
  ASSERT_TRUE(main.run_until([&] { return !events->of_type("scheduledChanged").empty(); }));
  // A planned message is announced by scheduledChanged alone. It must not appear among the
  // channel's messages or reach the server before its time.
  EXPECT_TRUE(events->of_type("messagesChanged").empty());
  EXPECT_EQ(delivered(general, key), 0u);
  // The account and the key are enough here, with no channel. The key stays the same through the
  // release, so delivered still finds the message by it.
  auto now = invoke("core_send_now", json{{"accountId", common::to_string(account)}, {"key", key}});
  ASSERT_TRUE(now.ok) << now.json;
  ASSERT_TRUE(main.run_until([&] { return delivered(general, key) == 1; }));

  // Discarding a key that names nothing changes nothing and is no error.
  auto gone = invoke("core_discard", json{{"accountId", common::to_string(account)},
                                          {"key", "0190a3b4-5c6d-7e8f-9012-3456789abc77"}});
  ASSERT_TRUE(gone.ok) << gone.json;
  EXPECT_EQ(gone.json, "null");
}

TEST_F(MessageCommands, UnreadAndThreadMarksGoOutAsReadReceipts) {
  events->clear();
  // Marking 20 as unread means that reading stopped one message earlier, so the receipt carries 19
  // together with the unread flag.
  auto unread = invoke("core_mark_unread", ids({{"seq", 20}}));
  ASSERT_TRUE(unread.ok) << unread.json;
  EXPECT_EQ(unread.json, "null");
  auto thread = invoke("core_mark_thread_read", ids({{"rootSeq", 10}, {"seq", 13}}));
  ASSERT_TRUE(thread.ok) << thread.json;
  ASSERT_TRUE(main.run_until([&] { return frames_of("read").size() >= 2; }));
  bool channel_unread = false, thread_read = false;
  // The two receipts are looked for in any order, and other receipts are ignored. A frame without
  // "unread" counts as an ordinary receipt.
  for (const auto& f : frames_of("read")) {
    const auto& d = f["d"];
    if (d.value("unread", false) && d["seq"] == 19) channel_unread = true;
    if (d.contains("thread_root_seq") && d["thread_root_seq"] == 10 && d["seq"] == 13)
      thread_read = true;
  }
  EXPECT_TRUE(channel_unread) << json(frames_of("read")).dump();
  EXPECT_TRUE(thread_read) << json(frames_of("read")).dump();
  EXPECT_FALSE(events->of_type("channelChanged").empty());
  EXPECT_FALSE(events->of_type("threadChanged").empty());

  // A retry of a key that names nothing is no error and sends nothing.
  auto retried = invoke("core_retry", json{{"accountId", common::to_string(account)},
                                           {"key", "0190a3b4-5c6d-7e8f-9012-3456789abc78"}});
  ASSERT_TRUE(retried.ok) << retried.json;
  EXPECT_TRUE(frames_of("msg.send").empty());
}

TEST_F(MessageCommands, TypingReachesTheLiveSessionAndIsDroppedForAnUnknownAccount) {
  // Unlike core_mark_read, which rejects an unknown account, typing answers null and lets the call
  // go.
  auto nobody = invoke("core_typing", json{{"accountId", "0190a3b4-5c6d-7e8f-9012-3456789abc99"},
                                           {"channelId", common::to_string(general)}});
  ASSERT_TRUE(nobody.ok) << nobody.json;
  EXPECT_EQ(nobody.json, "null");
  auto typing = invoke("core_typing", ids());
  ASSERT_TRUE(typing.ok) << typing.json;
  EXPECT_EQ(typing.json, "null");
  ASSERT_TRUE(main.run_until([&] { return !frames_of("typing").empty(); }));
  const auto sent = frames_of("typing");
  // Exactly one frame: the call for the unknown account came first, so a frame from it would be
  // counted here too.
  ASSERT_EQ(sent.size(), 1u) << json(sent).dump();
  EXPECT_TRUE(sent[0]["d"].contains("channel")) << sent[0].dump();
}

TEST_F(MessageCommands, ServerSearchAsksOnceWithTheResolvedFilters) {
  // The query is split: "in:general" turns into the channel's id as a filter and only "message" is
  // left as the search word, while the view still shows the query as typed.
  auto found = invoke("core_search_server", json{{"accountId", common::to_string(account)},
                                                 {"query", "message in:general"}});
  ASSERT_TRUE(found.ok) << found.json;
  const auto view = json::parse(found.json);
  EXPECT_EQ(view["query"], "message in:general");
  EXPECT_EQ(view["source"], "server");
  const auto asked = requests("GET", "/api/v1/search");
  ASSERT_EQ(asked.size(), 1u) << found.json;
  const std::string path = asked[0]["path"];
  EXPECT_NE(path.find("q=message&limit=50&channel=" + common::to_string(general)),
            std::string::npos)
      << path;
  for (const auto& hit : view["hits"]) EXPECT_EQ(hit["channelId"], common::to_string(general));

  // Only operators: the server is not asked.
  auto empty = invoke("core_search_server",
                      json{{"accountId", common::to_string(account)}, {"query", "from:bob"}});
  ASSERT_TRUE(empty.ok) << empty.json;
  EXPECT_EQ(empty.json, R"({"query":"from:bob","source":"server","hits":[],"hasMore":false})");
  EXPECT_EQ(requests("GET", "/api/v1/search").size(), 1u);
}

TEST_F(MessageCommands, AStalledDirectoryFallsBackToTheLocalPeople) {
  // general's members are read first, so the local people hold Bob however far the account's own
  // sync has got on a loaded machine.
  const auto members = invoke("core_channel_members", ids());
  ASSERT_TRUE(members.ok) << members.json;
  ASSERT_NE(members.json.find("Bob"), std::string::npos) << members.json;
  // The stall is tied to the completion's own query: "@bo" asks for q=bo. Directory pages the
  // runtime reads for itself do not match the prefix and are answered as usual.
  ASSERT_TRUE(script(
      "POST", "/rest/next",
      json{{"kind", "stall"}, {"method", "GET"}, {"path_prefix", "/api/v1/users?limit=20&q=bo"}}));
  // The directory never answers: the completion answers at its deadline with what it has.
  auto items = invoke("core_complete", ids({{"prefix", "@bo"}}));
  ASSERT_TRUE(items.ok) << items.json;
  // Bob is a member of general, so the local completion knows him; nothing else came.
  bool bob = false;
  for (const auto& i : json::parse(items.json))
    bob = bob || i["label"].get<std::string>().starts_with("Bob");
  EXPECT_TRUE(bob) << items.json;
  EXPECT_EQ(requests("GET", "/api/v1/users", "q=").size(), 1u);
  // Lets the held request go, so it is not still waiting when the core is stopped and the server
  // goes away.
  ASSERT_TRUE(script("POST", "/rest/release", json::object()));
}

TEST_F(MessageCommands, CompletionAsksTheDirectoryOnceForAFewLocalPeople) {
  auto items = invoke("core_complete", ids({{"prefix", "@car"}}));
  ASSERT_TRUE(items.ok) << items.json;
  const auto list = json::parse(items.json);
  bool carol = false;
  for (const auto& i : list) carol = carol || i["label"].get<std::string>().starts_with("Carol");
  EXPECT_TRUE(carol) << items.json;
  // The runtime reads the directory page by page on its own; the completion's search has a query.
  const auto asked = requests("GET", "/api/v1/users", "q=");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0]["path"].get<std::string>().find("/users?limit=20&q=car"), std::string::npos);

  // The channel's apps follow the people, matched anywhere in their name.
  ASSERT_TRUE(as_alice(
      "POST", "/bots",
      json{{"name", "Build Bot"}, {"channels", json::array({common::to_string(general)})}}));
  // "ld b" lies inside "Build Bot" (Bui-ld B-ot), so this shows both that the match need not start
  // a word and that case does not matter.
  auto bots = invoke("core_complete", ids({{"prefix", "@ld b"}}));
  ASSERT_TRUE(bots.ok) << bots.json;
  const auto offered = json::parse(bots.json);
  ASSERT_FALSE(offered.empty()) << bots.json;
  EXPECT_EQ(offered.back()["label"], "Build Bot");
  EXPECT_EQ(offered.back()["detail"], "App");
  EXPECT_EQ(offered.back()["target"]["type"], "bot");
  // One fetch belongs to "@car" and one to "@ld b". The list is read anew for the second
  // completion, which is how it finds an app created after the first.
  EXPECT_EQ(requests("GET", "/api/v1/channels/" + common::to_string(general) + "/bots").size(), 2u)
      << "one fetch of the channel's apps per completion";

  // A channel reference never asks the directory.
  auto hash = invoke("core_complete", ids({{"prefix", "#gen"}}));
  ASSERT_TRUE(hash.ok) << hash.json;
  EXPECT_NE(hash.json.find("general"), std::string::npos);
  // "@ld b" asked the directory once more; "#gen" did not.
  EXPECT_EQ(requests("GET", "/api/v1/users", "q=").size(), 2u);
}

}  // namespace
}  // namespace tressavo::app::shell

// The channel commands through the program's own dispatcher and bodies, over a real core whose
// account is live on the Node test chat server (loopback): what the server recorded of each
// request, the answer the page gets, the runtime's state and the page's events afterwards, the
// argument checks that send nothing, and the rate-limited refresh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <typeindex>

#include "tressavo/app/commands/dispatcher.hpp"
#include "tressavo/app/shell/command_bodies.hpp"
#include "states_only_app.hpp"
#include "tressavo/app/shell/setup.hpp"
#include "tressavo/core/front/front.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::app::shell {
namespace channel_commands_test {

using test_support::StatesOnlyApp;

using namespace std::chrono_literals;
using nlohmann::json;

// ---- a plain HTTP/1.0 call to the server's scripting port ----

json script(const std::string& base, const std::string& method, const std::string& target,
            const std::optional<json>& body = std::nullopt) {
  const auto colon = base.rfind(':');
  const int port = std::stoi(base.substr(colon + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A null value stands for a failed exchange here, after a failed connect, and for a reply
  // without a complete head. Callers see it as a missing key, not as an exception from this
  // function.
  if (fd < 0) return json();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return json();
  }
  // Without a body the text is empty and the request still states a Content-Length of 0.
  const std::string text = body ? body->dump() : "";
  std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (body) request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  // send may accept part of the request, so the loop continues from what was taken. MSG_NOSIGNAL
  // turns a closed connection into an error return; otherwise SIGPIPE could end the whole test
  // process.
  for (std::size_t sent = 0; sent < request.size();) {
    const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[16384];
  // With HTTP/1.0 and no keep-alive the server closes the connection after its reply, so reading
  // to the end of the stream gives the whole body without looking at its length. A receive error
  // ends the loop too, and what has arrived is then parsed.
  for (;;) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return json();
  // Parsed with exceptions off: text that isn't JSON gives a discarded value. The status line is
  // not examined, so the body of an error reply comes back just like that of a success.
  return json::parse(reply.substr(head_end + 4), nullptr, false);
}

// ---- the program's dispatcher over a stand-in app holding the core ----


// Runs work where it is posted: the answer then comes from the core's thread, which the reply
// below hands to the waiting test.
class InlineExecutor final : public commands::Executor {
 public:
  // post returns after the work has finished. The last test relies on this when it expects an
  // answer without waiting.
  void post(std::move_only_function<void()> work) override { work(); }
};

// The default value, not ok and with empty text, is also what call returns when no answer came in
// time.
struct Answer {
  bool ok = false;
  std::string json;  // the value, or the error object
};

// Hands the answer from the thread that produced it to the thread waiting on the future. The
// promise is shared, so a late answer after the test gave up waiting still has a live object to
// write to.
class PromisedReply final : public platform::IpcReply {
 public:
  explicit PromisedReply(std::shared_ptr<std::promise<Answer>> p) : p_(std::move(p)) {}
  void resolve(std::string json) override { set({true, std::move(json)}); }
  void reject(std::string json) override { set({false, std::move(json)}); }

 private:
  void set(Answer a) {
    // A second answer would be a fault of the dispatcher: the promise then throws and fails.
    p_->set_value(std::move(a));
  }
  std::shared_ptr<std::promise<Answer>> p_;
};

// Filled from the core's threads and emptied by the test's thread, hence the mutex around both.
struct EventLog final : core::front::EventSink {
  std::mutex mutex;
  std::vector<core::front::Event> events;
  void on_event(core::front::Event e) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  // Reading and emptying happen under one lock, so an event is handed out once and none slips in
  // between the two steps.
  std::vector<core::front::Event> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

// One chat server and one core serve the whole suite, so what a test changes on the server is
// still there for the next one. The handler is declared after the things it is built from and is
// therefore destroyed before them.
struct Peers {
  testing::TempDir dir;
  std::unique_ptr<testing::PeerProcess> chat;
  // Two addresses of the same server process: base takes the chat requests, script takes the calls
  // that inspect and steer it.
  std::string base;
  std::string script;
  // The seed as it was at start. Channels that tests create later are not in it, so their ids come
  // from the answers.
  json model;
  core::front::Uuid account;
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  std::shared_ptr<core::front::Core> core;
  // Work posted to the main loop runs at once, on the core's thread that posted it.
  StatesOnlyApp app{true};
  HeldCore held;
  std::unique_ptr<ShellBodies> bodies;
  InlineExecutor main, pool;
  std::unique_ptr<commands::InvokeHandler> handler;
  // Empty when the suite is ready to use; otherwise the reason, which SetUp reports for each test.
  std::string failure;
};

// Because the server and core are shared, tests that alter a channel's name or archive state
// create one under a name of their own, and tests that touch seeded channels mostly put them back.
class ChannelCommands : public ::testing::Test {
 protected:
  static inline Peers* peers = nullptr;

  // Returns an empty text on success and the reason otherwise. The order matters: the server must
  // run before a session can be made, the session must be on disk before the core starts, and the
  // dispatcher is built last, over a core that is already online and has its channels.
  static std::string start_peers(Peers& p) {
    // Checked before the process is launched, so a machine without the packages gets this reason.
    // SetUp recognises its opening words and skips, while other reasons fail the test.
    if (!std::filesystem::exists(testing::testserver_dir() / "node_modules" / "ws"))
      return "the test chat server's npm packages are missing: run scripts/setup";
    // Port 0 lets the system choose free ports, so parallel runs don't clash. The chosen addresses
    // arrive in the line read next.
    p.chat = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        "node", (testing::testserver_dir() / "src" / "main.js").string(), "--port", "0",
        "--script-port", "0", "--seed", "small", "--quiet"});
    // Waits for the server's first output line. No line, or one without "ready" set to true,
    // counts as a failed start.
    const auto ready = p.chat->read_json_line();
    if (!ready || !ready->value("ready", false)) return "the test chat server did not start";
    p.base = ready->at("base").get<std::string>();
    p.script = ready->at("script").get<std::string>();
    p.model = script(p.script, "GET", "/model");
    // Asks the server for a session instead of going through a login. The user, company and device
    // ids in the record below come from this reply, so the stored account and the server agree on
    // them.
    const json session =
        script(p.script, "POST", "/model/sessions", json{{"user", "alice@example.test"}});
    if (!session.contains("session")) return "no session: " + session.dump();

    // The account's id in this client, chosen here and unrelated to the ids the server gave.
    p.account = *common::Uuid::parse("00000000-0000-4000-8000-00000000a11c");
    core::manager::AccountRecord r;
    r.id = p.account;
    r.email = "alice@example.test";
    r.display_name = "Alice";
    r.company_name = session["company"].value("name", "Example");
    r.company_id = *common::Uuid::parse(session["company"]["id"].get<std::string>());
    r.company_color = "#2563EB";
    r.environment.issuer = "https://idp.example.test";
    r.environment.tressavo = p.base;
    r.user_id = *common::Uuid::parse(session["user_id"].get<std::string>());
    r.device_id = *common::Uuid::parse(session["device_id"].get<std::string>());
    r.sub = "alice";
    const auto data = p.dir.path() / "data";
    std::filesystem::create_directories(data / "accounts");
    // The stream is a temporary and closes with the statement, so the list is fully written before
    // the core starts.
    std::ofstream(data / "accounts.json") << core::manager::serialize_accounts({r});
    velmora::account::FileSecrets secrets(data / "secrets");
    // The key is made from the account id, and the folder and kind match the core's configuration
    // below. With a mismatch the core would find the account but not its session.
    if (!secrets.set(core::manager::session_secret_key(p.account),
                     common::Secret(session["session"].get<std::string>())))
      return "the session could not be stored";

    core::front::Config c;
    c.data_dir = data;
    c.server_url = "https://chat.example.test";
    c.secret_store = core::front::SecretStoreKind::Files;
    c.device_label = "channel commands test";
    // A short delay keeps a lost connection from costing the suite much time.
    c.reconnect_base_delay = 50ms;
    auto started = core::front::Core::start(c, p.events);
    if (!started) return "the core did not start: " + started.error().detail;
    p.core = *started;
    // One deadline covers both waits. If coming online takes 15 seconds, the channel list has 5
    // left.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // Leaving the loop does not tell success from timeout; the check after it reads the state once
    // more and decides.
    while (std::chrono::steady_clock::now() < until) {
      const auto accounts = p.core->accounts().accounts;
      if (!accounts.empty() && accounts[0].connection == core::front::ConnectionState::Online)
        break;
      std::this_thread::sleep_for(20ms);
    }
    if (p.core->accounts().accounts.at(0).connection != core::front::ConnectionState::Online)
      return "the account did not come online";
    // Online comes before the channel list: wait until the sidebar shows the channels the tests
    // start from.
    std::string random;
    for (const auto& ch : p.model["channels"])
      if (ch.value("name", "") == "random") random = ch["id"].get<std::string>();
    // No sidebar yet counts as empty text, so the search just tries again. The deadline is tested
    // inside the loop, after a failed look.
    while (p.core->sidebar_json(p.account).value_or("").find(random) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return "the channels never reached the sidebar";
      std::this_thread::sleep_for(20ms);
    }

    auto holder = std::make_shared<Core>();
    holder->manager = p.core;
    p.app.manage(holder);
    p.held.bind(p.app);
    p.bodies = std::make_unique<ShellBodies>(p.held);
    commands::InvokeOptions options;
    // Requests here carry no source of their own, unlike a call that passes one directly, so the
    // handler asks this function. Each request is taken as coming from the page's main document.
    options.source_of = [](const platform::IpcRequest&) {
      return commands::RequestSource{"app://main/index.html", true};
    };
    p.handler = std::make_unique<commands::InvokeHandler>(*p.bodies, p.held, p.main, p.pool,
                                                          std::move(options));
    return "";
  }

  // A failed start is kept as text instead of being asserted here, so each test can report the
  // reason or skip by itself.
  static void SetUpTestSuite() {
    peers = new Peers;
    peers->failure = start_peers(*peers);
  }
  // The core stops before the server, so it never sees the connection drop and tries to reconnect.
  // The null checks cover a start that gave up halfway.
  static void TearDownTestSuite() {
    if (peers && peers->core) peers->core->stop();
    if (peers && peers->chat) peers->chat->stop();
    delete peers;
    peers = nullptr;
  }

  // Gives each test an empty script queue and an empty event log, though not a fresh server.
  void SetUp() override {
    if (!peers->failure.empty()) {
      if (peers->failure.starts_with("the test chat server's npm")) GTEST_SKIP() << peers->failure;
      FAIL() << peers->failure;
    }
    // Removes scripted replies that an earlier test left unused; otherwise they would answer a
    // request of this one.
    script(peers->script, "DELETE", "/rest/next");
    // Events from earlier tests would otherwise be counted by events_naming.
    peers->events->take();
  }

  // ---- helpers ----

  std::string id_of_channel(const std::string& name) const {
    // Looks in the seed only. An unknown name gives an empty text, which would then be sent as the
    // id.
    for (const auto& c : peers->model["channels"])
      if (c.value("name", "") == name) return c["id"].get<std::string>();
    return "";
  }
  std::string id_of_user(const std::string& email) const {
    for (const auto& u : peers->model["users"])
      if (u["email"] == email) return u["id"].get<std::string>();
    return "";
  }
  std::string account() const { return common::to_string(peers->account); }

  // How many requests the server has received so far. Take it right before the call under test:
  // requests_to then leaves out what came earlier.
  std::uint64_t request_mark() const {
    return script(peers->script, "GET", "/state")["requests"].get<std::uint64_t>();
  }
  // The requests received since `mark` whose path (query left out) is exactly `path`, of any
  // method or of `method`. The runtime's own reads pass by too, so tests name what they count.
  std::vector<json> requests_to(std::uint64_t mark, const std::string& path,
                                const std::string& method = "") const {
    // The server filters by prefix, which is too wide: "/api/v1/channels" also brings
    // "/api/v1/channels/browse". The loop below keeps the exact path, in the order the server
    // recorded.
    std::vector<json> out;
    std::string target = "/requests?since=" + std::to_string(mark) + "&path_prefix=" + path;
    if (!method.empty()) target += "&method=" + method;
    const auto all = script(peers->script, "GET", target)["requests"];
    // When the path has no query, find gives npos and substr keeps the whole text.
    for (const auto& r : all)
      if (r["path"].get<std::string>().substr(0, r["path"].get<std::string>().find('?')) == path)
        out.push_back(r);
    return out;
  }

  // One page request through the dispatcher: {"args": args}.
  Answer call(const std::string& command, const json& args) {
    // Shared with the reply, so the promise survives this function if the answer comes after the
    // wait below has ended.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    platform::IpcRequest request;
    request.command = command;
    // The arguments go as text, so a test passes through the dispatcher's own decoding just as the
    // page would.
    request.payload = json{{"args", args}}.dump();
    request.reply = std::make_unique<PromisedReply>(promise);
    request.app = &peers->app;
    EXPECT_TRUE(peers->handler->call(request)) << command;
    // Generous, as some commands wait out several rate limits before they answer. On a timeout the
    // failure is recorded and a default Answer returned, so the caller's own check on ok also
    // applies.
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    return future.get();
  }

  // Null when the core has no sidebar for the account. The helpers below cope with that: contains
  // is false and the dumped text is "null".
  json sidebar() const {
    auto s = peers->core->sidebar_json(peers->account);
    return s ? json::parse(*s) : json();
  }
  // The kind of the first section that lists the channel, the unread one left out; empty when none.
  std::string section_holding(const std::string& channel_id) const {
    const auto s = sidebar();
    if (!s.contains("sections")) return "";
    for (const auto& sec : s["sections"]) {
      // A channel with unread messages can be listed there as well as in its own section. The
      // tests ask for the latter.
      if (sec.value("kind", "") == "unread") continue;
      for (const auto& item : sec.value("items", json::array()))
        if (item.value("channelId", "") == channel_id) return sec.value("kind", "");
    }
    return "";
  }
  // A plain text search, so it finds the channel in whichever section it stands, the unread one
  // included.
  bool sidebar_has(const std::string& channel_id) const {
    return sidebar().dump().find(channel_id) != std::string::npos;
  }
  // The page's events of a kind whose payload names `text`.
  std::size_t events_naming(core::front::EventKind kind, const std::string& text) {
    // Empties the whole log, events of other kinds included, so a second count sees just what came
    // in between. Callers that poll must add the counts up. An empty text is found in each
    // payload, so it counts by kind alone.
    std::size_t n = 0;
    for (const auto& e : peers->events->take())
      if (e.kind == kind && e.json.find(text) != std::string::npos) ++n;
    return n;
  }
  // Waits a little for the runtime to have applied something it was only handed.
  template <class Pred>
  bool eventually(Pred pred) {
    // The condition may run many times, so one that consumes events has to keep its own total. The
    // last call after the deadline catches a change that came during the final sleep.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return pred();
  }
  // Waits until the runtime has handled every frame the server pushed on the live session so
  // far: the session answers a ping of the server only after the frames that came before it.
  bool pushes_handled() {
    // Having no live session counts as failure, since there would be nothing to wait on and a
    // plain true would mislead the caller.
    const auto sessions = script(peers->script, "GET", "/ws/sessions")["sessions"];
    if (!sessions.is_array() || sessions.empty()) return false;
    for (const auto& s : sessions) {
      // Taken as it is when it is a string; otherwise dumped, which writes a number as bare digits
      // for the path.
      const std::string id = s["id"].is_string() ? s["id"].get<std::string>() : s["id"].dump();
      // Noted before the ping is sent, so the search below starts at frames that came later and
      // can't stop at the pong of an earlier ping.
      const std::string since = std::to_string(s.value("received", 0));
      const auto r = script(peers->script, "POST", "/ws/sessions/" + id + "/ping", json::object());
      if (!r.contains("r")) return false;
      // The pong must carry the same "r" as this ping. Another pong in the same range says nothing
      // about the frames pushed before this one.
      const bool answered = eventually([&] {
        const auto got =
            script(peers->script, "GET", "/ws/sessions/" + id + "/frames?since=" + since);
        for (const auto& f : got.value("frames", json::array()))
          if (f.contains("frame") && f["frame"].value("t", "") == "pong" &&
              f["frame"].value("r", json()) == r["r"])
            return true;
        return false;
      });
      if (!answered) return false;
    }
    return true;
  }
};

// ---- argument checks: refused before any request ----

TEST_F(ChannelCommands, ArgumentChecksAnswerTheValidationErrorAndSendNothing) {
  const std::string general = id_of_channel("general");
  const std::string me = id_of_user("alice@example.test");
  // Nine different, well-formed ids ending in 11 to 19, none of them the own user. The number of
  // people is thus the one thing wrong with the list.
  json nine = json::array();
  for (int i = 1; i <= 9; ++i)
    nine.push_back("00000000-0000-4000-8000-0000000000" + std::to_string(10 + i));
  // The same person 101 times: repeats are counted and not merged before the limit of a hundred is
  // applied.
  json hundred_one = json::array();
  for (int i = 0; i < 101; ++i) hundred_one.push_back(id_of_user("bob@example.test"));
  struct Case {
    const char* command;
    json args;
    const char* message;
  };
  // Lengths sit one past their limits: 81 for 80, 251 for 250, 51 for 50. The name "###" loses its
  // hashes and has nothing left, so it is reported as empty, while the space in "Team 1" breaks
  // the format.
  const Case cases[] = {
      {"core_create_channel",
       {{"accountId", account()}, {"input", {{"name", "Team 1"}, {"private", false}}}},
       "invalid: has an invalid format"},
      {"core_create_channel",
       {{"accountId", account()}, {"input", {{"name", std::string(81, 'a')}, {"private", false}}}},
       "invalid: longer than 80"},
      {"core_create_channel",
       {{"accountId", account()}, {"input", {{"name", "###"}, {"private", false}}}},
       "invalid: must not be empty"},
      {"core_create_channel",
       {{"accountId", account()},
        {"input", {{"name", "ok"}, {"topic", std::string(251, 't')}, {"private", false}}}},
       "invalid: longer than 250"},
      // The control character is reported before the length.
      {"core_create_channel",
       {{"accountId", account()},
        {"input",
         {{"name", "ok"},
          {"topic", std::string(150, 't') + "\t" + std::string(150, 't')},
          {"private", false}}}},
       "invalid: contains a character that is not allowed"},
      // A bad name is reported even when the topic is bad too.
      {"core_update_channel",
       {{"accountId", account()}, {"channelId", general}, {"name", "a b"}, {"topic", "x\ny"}},
       "invalid: has an invalid format"},
      {"core_open_conversation",
       {{"accountId", account()}, {"people", json::array({me})}},
       "invalid: a conversation has one to eight other people"},
      {"core_open_conversation",
       {{"accountId", account()}, {"people", json::array()}},
       "invalid: a conversation has one to eight other people"},
      {"core_open_conversation",
       {{"accountId", account()}, {"people", nine}},
       "invalid: a conversation has one to eight other people"},
      {"core_set_membership",
       {{"accountId", account()},
        {"channelId", general},
        {"settings",
         {{"notify", "all"}, {"muted", false}, {"hidden", false}, {"sidebarSection", "   "}}}},
       "invalid: must not be empty"},
      {"core_set_membership",
       {{"accountId", account()},
        {"channelId", general},
        {"settings",
         {{"notify", "all"},
          {"muted", false},
          {"hidden", false},
          {"sidebarSection", std::string(51, 's')}}}},
       "invalid: longer than 50"},
      {"core_add_members",
       {{"accountId", account()}, {"channelId", general}, {"users", json::array()}},
       "invalid: add one to a hundred people"},
      {"core_add_members",
       {{"accountId", account()}, {"channelId", general}, {"users", hundred_one}},
       "invalid: add one to a hundred people"},
  };
  // Taken once before the loop, so the checks at the end cover all cases together.
  const auto mark = request_mark();
  for (const auto& c : cases) {
    // Cut to 120 characters because the list of 101 ids would flood the output.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump().substr(0, 120));
    const auto a = call(c.command, c.args);
    ASSERT_FALSE(a.ok) << a.json;
    const auto error = json::parse(a.json);
    EXPECT_EQ(error["code"], "VALIDATION_ERROR");
    EXPECT_EQ(error["message"], std::string(c.message));
  }
  // Limited to POST, since the runtime may read the channel list at this same path on its own
  // while the test runs.
  EXPECT_TRUE(requests_to(mark, "/api/v1/channels", "POST").empty());
  // No method is named for the channel's own paths, so an unexpected read would fail the test as
  // well.
  EXPECT_TRUE(requests_to(mark, "/api/v1/channels/" + general).empty());
  EXPECT_TRUE(requests_to(mark, "/api/v1/channels/" + general + "/membership").empty());
  EXPECT_TRUE(requests_to(mark, "/api/v1/channels/" + general + "/members").empty());
}

// Three refusals from two places: the well-formed id of no account gets as far as the body, the
// two bad shapes stop in the dispatcher.
TEST_F(ChannelCommands, AnUnknownAccountIsNotFoundAndTheDispatcherRefusesBadShapes) {
  const std::string general = id_of_channel("general");
  const auto a = call("core_join_channel", {{"accountId", "00000000-0000-4000-8000-000000000999"},
                                            {"channelId", general}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json)["code"], "NOT_FOUND");
  // A missing "archived" and a notification level outside the three never reach the body.
  const auto missing =
      call("core_archive_channel", {{"accountId", account()}, {"channelId", general}});
  // Nothing but the refusal is checked: the dispatcher answers undecodable arguments with plain
  // text, which has no code to compare.
  EXPECT_FALSE(missing.ok);
  const auto level =
      call("core_set_membership",
           {{"accountId", account()},
            {"channelId", general},
            {"settings", {{"notify", "some"}, {"muted", false}, {"hidden", false}}}});
  EXPECT_FALSE(level.ok);
}

// ---- creating ----

TEST_F(ChannelCommands, CreateSendsTheNormalizedBodyOnceAndTheRuntimeHoldsTheChannel) {
  const std::string bob = id_of_user("bob@example.test");
  struct Case {
    json input;
    std::string body;
  };
  // The name is trimmed, loses its leading hashes and is lowercased: "  ##Team-1  " becomes
  // "team-1". A blank topic and an empty member list are left out of the body, not sent as empty
  // values.
  const Case cases[] = {
      {{{"name", "  ##Team-1  "}, {"topic", "   "}, {"private", false}},
       R"({"kind":"public","name":"team-1"})"},
      {{{"name", "Ops"}, {"topic", "  Deploys  "}, {"private", true}, {"members", {bob}}},
       R"({"kind":"private","name":"ops","topic":"Deploys","members":[")" + bob + R"("]})"},
      {{{"name", "empty-members"}, {"private", false}, {"members", json::array()}},
       R"({"kind":"public","name":"empty-members"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto mark = request_mark();
    const auto a = call("core_create_channel", {{"accountId", account()}, {"input", c.input}});
    ASSERT_TRUE(a.ok) << a.json;
    const auto id = json::parse(a.json).get<std::string>();
    // The answer is the new channel's id as a JSON string: 32 hex digits and four hyphens.
    EXPECT_EQ(id.size(), 36u);
    const auto sent = requests_to(mark, "/api/v1/channels", "POST");
    // Exactly one, because a create sent twice would make a second channel or fail on the taken
    // name.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    // Compared as text and not as parsed JSON, so the order of keys and the absence of unused ones
    // are part of the check.
    EXPECT_EQ(sent[0]["body_text"], c.body);
    // Handed to the runtime before the answer: the sidebar shows it at once. The page's event
    // comes from the runtime's own thread, so it may follow the answer by a moment.
    EXPECT_TRUE(sidebar_has(id));
    // Kept outside the condition because each poll empties the event log; the total must survive
    // from one try to the next.
    std::size_t told = 0;
    EXPECT_TRUE(eventually([&] {
      told += events_naming(core::front::EventKind::SidebarChanged, "");
      return told >= 1;
    }));
  }
  // A taken name is the server's own error.
  const auto taken =
      call("core_create_channel",
           {{"accountId", account()}, {"input", {{"name", "general"}, {"private", false}}}});
  // "general" is in the seed and passes the local checks, so the refusal can just come from the
  // server, with its own code.
  ASSERT_FALSE(taken.ok);
  EXPECT_EQ(json::parse(taken.json)["code"], "NAME_TAKEN");
}

TEST_F(ChannelCommands, OpenConversationFindsTheDirectOneOrCreatesIt) {
  const std::string me = id_of_user("alice@example.test");
  const std::string bob = id_of_user("bob@example.test");
  const std::string carol = id_of_user("carol@example.test");
  // Stays empty if the seed had no direct conversation, and the comparisons below would then fail.
  std::string dm;
  for (const auto& c : peers->model["channels"])
    if (c["kind"] == "dm") dm = c["id"];
  // The server's channel list names no members, so until the conversation was read on its
  // own the runtime cannot know it is the one with bob: the server then answers the existing
  // one. Read once (an empty change), it is found locally and nothing is asked.
  auto a = call("core_open_conversation", {{"accountId", account()}, {"people", {me, bob, bob}}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::parse(a.json), dm);
  ASSERT_TRUE(call("core_update_channel", {{"accountId", account()}, {"channelId", dm}}).ok);
  // A new mark after the read, so the requests of the first open and of the empty change are not
  // counted.
  auto mark = request_mark();
  a = call("core_open_conversation", {{"accountId", account()}, {"people", {me, bob, bob}}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::parse(a.json), dm);
  // Same people as before, with the own user and the repeated bob dropped, leaving bob alone. Now
  // that his membership is known the answer is found without a POST.
  EXPECT_TRUE(requests_to(mark, "/api/v1/channels", "POST").empty());

  mark = request_mark();
  a = call("core_open_conversation", {{"accountId", account()}, {"people", {carol, me}}});
  ASSERT_TRUE(a.ok) << a.json;
  auto sent = requests_to(mark, "/api/v1/channels", "POST");
  ASSERT_EQ(sent.size(), 1u);
  // The own user is removed before counting. One person remains, so the kind is "dm", and the body
  // names carol alone.
  EXPECT_EQ(sent[0]["body_text"], R"({"kind":"dm","members":[")" + carol + R"("]})");
  EXPECT_TRUE(sidebar_has(json::parse(a.json).get<std::string>()));

  mark = request_mark();
  a = call("core_open_conversation", {{"accountId", account()}, {"people", {bob, carol}}});
  ASSERT_TRUE(a.ok) << a.json;
  sent = requests_to(mark, "/api/v1/channels", "POST");
  ASSERT_EQ(sent.size(), 1u);
  // Two others make it a "group". The members keep the order they were given in.
  EXPECT_EQ(sent[0]["body_text"],
            R"({"kind":"group","members":[")" + bob + R"(",")" + carol + R"("]})");
}

// ---- settings and archiving ----

TEST_F(ChannelCommands, UpdateSendsOnlyWhatIsGivenThenReadsTheChannelAgain) {
  // A channel of its own, as the cases rename it and switch its privacy, which would disturb tests
  // that look up seeded names.
  const auto made =
      call("core_create_channel",
           {{"accountId", account()}, {"input", {{"name", "settings"}, {"private", false}}}});
  ASSERT_TRUE(made.ok) << made.json;
  const auto id = json::parse(made.json).get<std::string>();
  struct Case {
    json change;
    const char* body;
  };
  // A blank topic is sent as an empty text, which clears it; on create the same input is left out.
  // Null means the same as a missing key, and false for "private" is a real value that must be
  // sent. An empty change still goes out as "{}".
  const Case cases[] = {
      {json::object(), "{}"},
      {{{"topic", "  Release notes  "}}, R"({"topic":"Release notes"})"},
      {{{"topic", "   "}}, R"({"topic":""})"},
      {{{"topic", nullptr}, {"name", nullptr}}, "{}"},
      {{{"name", " #Renamed "}}, R"({"name":"renamed"})"},
      {{{"private", true}}, R"({"private":true})"},
      {{{"private", false}}, R"({"private":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Starts from the change and adds the two ids, so keys the case leaves out stay out of the
    // arguments.
    json args = c.change;
    args["accountId"] = account();
    args["channelId"] = id;
    const auto mark = request_mark();
    const auto a = call("core_update_channel", args);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    const auto sent = requests_to(mark, "/api/v1/channels/" + id);
    // The path must match exactly, so these two are the change itself and the read that follows
    // it. Their order matters: a read before the change would bring the old values back.
    ASSERT_EQ(sent.size(), 2u) << "the change once, the read once";
    EXPECT_EQ(sent[0]["method"], "PATCH");
    EXPECT_EQ(sent[0]["body_text"], c.body);
    EXPECT_EQ(sent[1]["method"], "GET");
  }
  // The rename is in the middle of the cases, so the new name also has to survive the later
  // changes and reads.
  const auto s = sidebar().dump();
  EXPECT_NE(s.find("renamed"), std::string::npos) << s;
  EXPECT_GE(events_naming(core::front::EventKind::ChannelChanged, id), 1u)
      << "the page is told of the channel read again";
}

TEST_F(ChannelCommands, ArchivePostsTheVerbThenRefreshes) {
  const auto made =
      call("core_create_channel",
           {{"accountId", account()}, {"input", {{"name", "old-stuff"}, {"private", false}}}});
  ASSERT_TRUE(made.ok) << made.json;
  const auto id = json::parse(made.json).get<std::string>();
  // Archiving first and then undoing it on the same channel, so the second round starts from the
  // state the first one left.
  for (const bool archived : {true, false}) {
    SCOPED_TRACE(archived);
    const auto mark = request_mark();
    const auto a = call("core_archive_channel",
                        {{"accountId", account()}, {"channelId", id}, {"archived", archived}});
    ASSERT_TRUE(a.ok) << a.json;
    // The new state is in the path and not in a body: true goes to "/archive", false to
    // "/unarchive".
    const auto verb =
        requests_to(mark, "/api/v1/channels/" + id + (archived ? "/archive" : "/unarchive"));
    ASSERT_EQ(verb.size(), 1u);
    EXPECT_EQ(verb[0]["method"], "POST");
    EXPECT_EQ(verb[0]["body_text"], "");
    // The exact path leaves the verb's own request out of this count, so the one GET is the
    // refresh.
    EXPECT_EQ(requests_to(mark, "/api/v1/channels/" + id, "GET").size(), 1u);
    // Browsing asks the server, so the flag checked below is what the server stored and not just
    // the runtime's own copy.
    const auto browse =
        call("core_browse_channels", {{"accountId", account()}, {"query", "old-stuff"}});
    ASSERT_TRUE(browse.ok) << browse.json;
    const auto entries = json::parse(browse.json)["channels"];
    ASSERT_EQ(entries.size(), 1u) << browse.json;
    EXPECT_EQ(entries[0]["archived"], archived);
  }
}

// Three 429s with a short delay and then the channel: four reads, one change, success. With a
// delay above the limit the 429 is answered at once, as a change the server made.
TEST_F(ChannelCommands, TheRefreshWaitsOutThreeRateLimitsAndReportsAFailureAfterTheChange) {
  // Its own channel, so the scripted limits below, which apply to its path, don't hit the
  // runtime's reads of other channels.
  const auto made =
      call("core_create_channel",
           {{"accountId", account()}, {"input", {{"name", "busy"}, {"private", false}}}});
  ASSERT_TRUE(made.ok) << made.json;
  const auto id = json::parse(made.json).get<std::string>();
  const std::string path = "/api/v1/channels/" + id;

  // Limited to GET, so the PATCH goes through and the three refusals fall on the refresh.
  script(peers->script, "POST", "/rest/next",
         json{{"kind", "rate_limited"},
              {"retry_after_ms", 100},
              {"times", 3},
              {"method", "GET"},
              {"path_prefix", path}});
  auto mark = request_mark();
  const auto started = std::chrono::steady_clock::now();
  auto a =
      call("core_update_channel", {{"accountId", account()}, {"channelId", id}, {"topic", "calm"}});
  ASSERT_TRUE(a.ok) << a.json;
  // Three refusals with a wait of 100 ms each: 3 × 100 = 300 ms at the least.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  auto sent = requests_to(mark, path);
  // One PATCH, three refused reads and the read that succeeds: 1 + 3 + 1 = 5.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0]["method"], "PATCH");
  for (int i = 1; i < 5; ++i) EXPECT_EQ(sent[i]["method"], "GET");

  // Six seconds is more than a refresh is willing to wait, so this single refusal ends it.
  script(peers->script, "POST", "/rest/next",
         json{{"kind", "rate_limited"},
              {"retry_after_ms", 6000},
              {"method", "GET"},
              {"path_prefix", path}});
  mark = request_mark();
  a = call("core_update_channel",
           {{"accountId", account()}, {"channelId", id}, {"topic", "stormy"}});
  // The command fails although the change was made. The start of the message tells the two apart,
  // so the page need not send the change again.
  ASSERT_FALSE(a.ok);
  const auto error = json::parse(a.json);
  EXPECT_EQ(error["code"], "RATE_LIMITED");
  EXPECT_TRUE(
      error["message"].get<std::string>().starts_with("changed on the server, not updated here: "))
      << a.json;
  // The error keeps the cause under a key of its own, next to the message that says the change
  // went through.
  ASSERT_TRUE(error.contains("reason")) << a.json;
  sent = requests_to(mark, path);
  // The PATCH and the one read that was refused. The long delay brings neither a second read nor a
  // second change.
  ASSERT_EQ(sent.size(), 2u) << "the change is not sent again";
  EXPECT_EQ(sent[0]["method"], "PATCH");

  // The change itself refused: a plain failure, nothing read.
  script(peers->script, "POST", "/rest/next",
         json{{"kind", "rate_limited"},
              {"retry_after_ms", 100},
              {"method", "PATCH"},
              {"path_prefix", path}});
  // The delay is again 100 ms, which a read would have waited out, so this shows that a change is
  // treated differently.
  mark = request_mark();
  a = call("core_update_channel", {{"accountId", account()}, {"channelId", id}, {"topic", "x"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json)["code"], "RATE_LIMITED");
  // The prefix must be missing here, because the server did not accept the change.
  EXPECT_FALSE(
      json::parse(a.json)["message"].get<std::string>().starts_with("changed on the server"));
  // Just the refused PATCH: no retry of it, and no read since there is nothing new to fetch.
  EXPECT_EQ(requests_to(mark, path).size(), 1u) << "a change is never repeated";
}

// ---- browsing, joining, leaving ----

TEST_F(ChannelCommands, BrowseEncodesTheQueryAndMarksJoinedChannels) {
  struct Case {
    std::string query;
    std::string sent;
  };
  // A query of blanks is the same as none, and outer blanks are trimmed. A space inside becomes
  // %20 and not a plus, "&" becomes %26 so that it can't start a new parameter, and "é" is escaped
  // as its two UTF-8 bytes, C3 and A9.
  const Case cases[] = {
      {"", "limit=100&archived=true"},
      {" \t ", "limit=100&archived=true"},
      {"  two words  ", "limit=100&archived=true&q=two%20words"},
      {"a&b é", "limit=100&archived=true&q=a%26b%20%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto mark = request_mark();
    const auto a = call("core_browse_channels", {{"accountId", account()}, {"query", c.query}});
    ASSERT_TRUE(a.ok) << a.json;
    const auto sent = requests_to(mark, "/api/v1/channels/browse");
    ASSERT_EQ(sent.size(), 1u);
    // Compared while still encoded, so both the escaping and the order of the parameters are
    // checked.
    EXPECT_EQ(sent[0]["query"], c.sent);
  }
  // Asked again without a query, to get the full list for the checks on sorting and on the joined
  // mark.
  const auto a = call("core_browse_channels", {{"accountId", account()}, {"query", ""}});
  ASSERT_TRUE(a.ok);
  const auto view = json::parse(a.json);
  EXPECT_EQ(view["accountId"], account());
  // Collected in the order of the answer, so the sort check below sees the list as the page would.
  std::vector<std::string> names;
  for (const auto& e : view["channels"]) {
    names.push_back(e["name"]);
    if (e["name"] == "general") {
      EXPECT_TRUE(e["joined"].get<bool>());
      EXPECT_FALSE(e["private"].get<bool>());
    }
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << a.json;
  // Keys in the page's order, not sorted.
  EXPECT_NE(a.json.find(R"({"id":")" + id_of_channel("general") + R"(","name":"general",)"),
            std::string::npos)
      << a.json;
  EXPECT_NE(a.json.find(R"("archived":false,"private":false,"joined":true})"), std::string::npos)
      << a.json;
}

// Starts from "random", which the suite's start waited for, and joins it again at the end so later
// tests find the account in it.
TEST_F(ChannelCommands, LeaveAndJoinChangeTheServerOnceAndTheSidebarFollows) {
  const std::string random = id_of_channel("random");
  ASSERT_TRUE(sidebar_has(random));
  auto mark = request_mark();
  auto a = call("core_leave_channel", {{"accountId", account()}, {"channelId", random}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  auto sent = requests_to(mark, "/api/v1/channels/" + random + "/leave");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  // Answered after the runtime dropped the channel, so the sidebar no longer shows it. The
  // runtime answers first and tells the page afterwards, on its own thread: the event may follow
  // the answer by a moment.
  EXPECT_FALSE(sidebar_has(random));
  // A running total, as each try takes the events out of the log.
  std::size_t removed = 0;
  EXPECT_TRUE(eventually([&] {
    removed += events_naming(core::front::EventKind::ChannelRemoved, random);
    return removed >= 1;
  }));
  // The server also pushes "channel.left", at the live session's own pace: read only after the
  // join below, it would drop the channel again until the push of the join follows. Wait for it,
  // and keep what it told the page out of the join's count.
  ASSERT_TRUE(pushes_handled());
  // Without this, a sidebar event caused by leaving could satisfy the check made after the join.
  peers->events->take();

  mark = request_mark();
  a = call("core_join_channel", {{"accountId", account()}, {"channelId", random}});
  ASSERT_TRUE(a.ok) << a.json;
  sent = requests_to(mark, "/api/v1/channels/" + random + "/join");
  ASSERT_EQ(sent.size(), 1u);
  // Checked without waiting: the runtime holds the channel again by the time the command is
  // answered.
  EXPECT_TRUE(sidebar_has(random));
  std::size_t told = 0;
  EXPECT_TRUE(eventually([&] {
    told += events_naming(core::front::EventKind::SidebarChanged, "");
    return told >= 1;
  }));

  // Leaving twice: the server's own error.
  a = call("core_leave_channel",
           {{"accountId", account()}, {"channelId", id_of_channel("secret")}});
  ASSERT_FALSE(a.ok);
  const auto code = json::parse(a.json)["code"].get<std::string>();
  // Either code is accepted. A server may say that the account is no member, or answer as if a
  // channel it can't see didn't exist.
  EXPECT_TRUE(code == "NOT_A_MEMBER" || code == "NOT_FOUND") << a.json;
}

// ---- membership and members ----

TEST_F(ChannelCommands, MembershipSendsTheWholeSetAndTheRuntimeAppliesIt) {
  const std::string general = id_of_channel("general");
  struct Case {
    json settings;
    std::string body;
  };
  // The settings go as one whole set, in a fixed key order. A null section is left out just like a
  // missing one. The last case has 54 characters with its blanks and exactly 50 once trimmed, so
  // the limit applies to the trimmed text.
  const Case cases[] = {
      {{{"notify", "mentions"}, {"muted", false}, {"hidden", true}},
       R"({"notify":"mentions","muted":false,"hidden":true})"},
      {{{"notify", "none"}, {"muted", true}, {"hidden", false}, {"sidebarSection", nullptr}},
       R"({"notify":"none","muted":true,"hidden":false})"},
      {{{"notify", "all"},
        {"muted", false},
        {"hidden", false},
        {"sidebarSection", "  " + std::string(50, 'w') + "  "}},
       R"({"notify":"all","muted":false,"hidden":false,"sidebar_section":")" +
           std::string(50, 'w') + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto mark = request_mark();
    const auto a =
        call("core_set_membership",
             {{"accountId", account()}, {"channelId", general}, {"settings", c.settings}});
    ASSERT_TRUE(a.ok) << a.json;
    const auto sent = requests_to(mark, "/api/v1/channels/" + general + "/membership");
    ASSERT_EQ(sent.size(), 1u);
    // PUT and not PATCH: the body replaces the whole set, which is why each case names notify,
    // muted and hidden.
    EXPECT_EQ(sent[0]["method"], "PUT");
    EXPECT_EQ(sent[0]["body_text"], c.body);
  }
  // The last settings filed the channel under the section.
  EXPECT_TRUE(eventually([&] {
    return sidebar().dump().find(std::string(50, 'w')) != std::string::npos;
  })) << sidebar().dump();
}

// The conversation menu's "remove from section" sends the settings without a section. The
// channel goes back among the channels, locally at once and as the server keeps it: the rename
// reads the channel back from the server into the runtime, membership included.
TEST_F(ChannelCommands, SettingsWithoutASectionFileTheChannelBackAmongTheChannels) {
  // A fresh channel starts without a section, and no other test files it anywhere.
  const auto made =
      call("core_create_channel",
           {{"accountId", account()}, {"input", {{"name", "shelf"}, {"private", false}}}});
  ASSERT_TRUE(made.ok) << made.json;
  const auto id = json::parse(made.json).get<std::string>();
  // An assertion inside a lambda leaves the lambda and not the test. The failure is still
  // recorded, and the checks after each use then show its effect.
  const auto settings = [&](json s) {
    const auto a = call("core_set_membership",
                        {{"accountId", account()}, {"channelId", id}, {"settings", std::move(s)}});
    ASSERT_TRUE(a.ok) << a.json;
  };

  // A section named by the user has the kind "custom", whatever its name is, so the test waits for
  // the kind.
  settings({{"notify", "all"}, {"muted", false}, {"hidden", false}, {"sidebarSection", "Later"}});
  EXPECT_TRUE(eventually([&] { return section_holding(id) == "custom"; })) << sidebar().dump();

  // The section is cleared by leaving its key out of a full set, not by sending an empty name,
  // which the argument check would refuse.
  settings({{"notify", "all"}, {"muted", false}, {"hidden", false}});
  EXPECT_TRUE(eventually([&] { return section_holding(id) == "channels"; })) << sidebar().dump();

  const auto renamed =
      call("core_update_channel",
           {{"accountId", account()}, {"channelId", id}, {"name", "shelf-read-back"}});
  ASSERT_TRUE(renamed.ok) << renamed.json;
  // Waits for the new name first: once it shows, the channel as the server returned it has been
  // applied. Checking the section earlier might still see the local state.
  EXPECT_TRUE(eventually([&] {
    return sidebar().dump().find("shelf-read-back") != std::string::npos;
  })) << sidebar().dump();
  // Had the server kept the old section, the read would have filed the channel back under it.
  EXPECT_EQ(section_holding(id), "channels") << sidebar().dump();
  // Its one channel has left, so the section's name must be gone from the sidebar too.
  EXPECT_EQ(sidebar().dump().find("Later"), std::string::npos) << sidebar().dump();
}

// Both changes are followed by one read of the channel, which is how its new members reach the
// runtime.
TEST_F(ChannelCommands, AddingAndRemovingMembersRefreshTheChannel) {
  const auto made =
      call("core_create_channel",
           {{"accountId", account()}, {"input", {{"name", "crew"}, {"private", false}}}});
  ASSERT_TRUE(made.ok) << made.json;
  const auto id = json::parse(made.json).get<std::string>();
  const std::string bob = id_of_user("bob@example.test");
  const std::string carol = id_of_user("carol@example.test");

  auto mark = request_mark();
  auto a = call("core_add_members",
                {{"accountId", account()}, {"channelId", id}, {"users", {bob, bob}}});
  ASSERT_TRUE(a.ok) << a.json;
  auto sent = requests_to(mark, "/api/v1/channels/" + id + "/members");
  ASSERT_EQ(sent.size(), 1u);
  // The repeated bob is sent twice as given; removing repeats is left to the server. Opening a
  // conversation differs, as it merges them before sending.
  EXPECT_EQ(sent[0]["body_text"], R"({"users":[")" + bob + R"(",")" + bob + R"("]})");
  // Requests to ".../members" have a different path and are not counted, so this is the refresh
  // alone.
  EXPECT_EQ(requests_to(mark, "/api/v1/channels/" + id, "GET").size(), 1u);

  mark = request_mark();
  a = call("core_remove_member", {{"accountId", account()}, {"channelId", id}, {"userId", bob}});
  ASSERT_TRUE(a.ok) << a.json;
  // The person to remove is named in the path, so a separate lookup is needed for this request.
  sent = requests_to(mark, "/api/v1/channels/" + id + "/members/" + bob);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "DELETE");
  EXPECT_EQ(requests_to(mark, "/api/v1/channels/" + id, "GET").size(), 1u);

  // The server refuses a guest here? No: an unknown user, answered as the server says.
  a = call("core_add_members", {{"accountId", account()},
                                {"channelId", id},
                                {"users", {"00000000-0000-4000-8000-000000000777"}}});
  ASSERT_FALSE(a.ok);
  // The id is well formed and the list has an allowed size, so the local checks pass and the
  // answer is the server's.
  EXPECT_EQ(json::parse(a.json)["code"], "NOT_FOUND") << a.json;
  (void)carol;
}

// ---- pins, saves, card presses, command lists ----

TEST_F(ChannelCommands, PinAndUnpinSendTheMethodAndNoBody) {
  const std::string general = id_of_channel("general");
  // Pins first and unpins afterwards, on the same message, so the pins that a later test lists are
  // not changed by this one.
  for (const bool pinned : {true, false}) {
    const auto mark = request_mark();
    const auto a =
        call("core_pin",
             {{"accountId", account()}, {"channelId", general}, {"seq", 3}, {"pinned", pinned}});
    ASSERT_TRUE(a.ok) << a.json;
    const auto sent = requests_to(mark, "/api/v1/channels/" + general + "/pins/3");
    ASSERT_EQ(sent.size(), 1u);
    // The path is the same both ways and the method alone carries the direction, so no body is
    // needed.
    EXPECT_EQ(sent[0]["method"], pinned ? "PUT" : "DELETE");
    EXPECT_EQ(sent[0]["body_text"], "");
  }
  // No message has this seq. The local checks let it through, and the server's refusal comes back
  // with its code.
  const auto a =
      call("core_pin",
           {{"accountId", account()}, {"channelId", general}, {"seq", 99999}, {"pinned", true}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json)["code"], "NOT_FOUND");
}

TEST_F(ChannelCommands, SaveAndUnsaveTellTheRuntimeAfterTheServer) {
  const std::string general = id_of_channel("general");
  const std::string path = "/api/v1/saved/" + general + "/5";
  struct Case {
    json remind_at;
    const char* body;
  };
  // Three forms of the reminder: null sends none, a number counts microseconds, a text is a date.
  // 1'790'000'000'000'000 µs is 1'790'000'000 s since the epoch, which is 2026-09-21 14:13:20 UTC.
  // The milliseconds of the text form are dropped when they are zero.
  const Case cases[] = {
      {nullptr, "{}"},
      {1'790'000'000'000'000, R"({"remind_at":"2026-09-21T14:13:20Z"})"},
      {"2026-09-21T14:13:20.000Z", R"({"remind_at":"2026-09-21T14:13:20Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto mark = request_mark();
    const auto a = call(
        "core_save",
        {{"accountId", account()}, {"channelId", general}, {"seq", 5}, {"remindAt", c.remind_at}});
    ASSERT_TRUE(a.ok) << a.json;
    const auto sent = requests_to(mark, path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "PUT");
    EXPECT_EQ(sent[0]["body_text"], c.body);
    // No running total is needed here: the wait ends at the first try that finds an event.
    EXPECT_TRUE(
        eventually([&] { return events_naming(core::front::EventKind::SavedChanged, "") > 0; }));
  }
  const auto mark = request_mark();
  auto a = call("core_unsave", {{"accountId", account()}, {"channelId", general}, {"seq", 5}});
  ASSERT_TRUE(a.ok) << a.json;
  const auto sent = requests_to(mark, path);
  ASSERT_EQ(sent.size(), 1u);
  // The same path as for saving, with the method telling the two apart.
  EXPECT_EQ(sent[0]["method"], "DELETE");
  EXPECT_TRUE(
      eventually([&] { return events_naming(core::front::EventKind::SavedChanged, "") > 0; }));

  // A refusal tells the runtime nothing. The server's own echo of the changes above comes over
  // the live session at its own pace: wait for a quiet moment first.
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(100ms);
    // Counts up to five empty looks in a row, 100 ms apart, and starts over when an event shows
    // up. Taking the events also clears the log for the check below.
    quiet = peers->events->take().empty() ? quiet + 1 : 0;
  }
  script(peers->script, "POST", "/rest/next",
         json{{"kind", "error"},
              {"status", 403},
              {"code", "FORBIDDEN"},
              {"message", "no"},
              {"path_prefix", path}});
  // The reminder key is left out altogether, which is accepted just like null.
  a = call("core_save", {{"accountId", account()}, {"channelId", general}, {"seq", 5}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json)["code"], "FORBIDDEN");
  // An event that must not come can't be waited for, so the test gives it a fixed time to appear
  // and then counts.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events_naming(core::front::EventKind::SavedChanged, ""), 0u);
}

TEST_F(ChannelCommands, CardPressesSendTheActionAndAnswerTheServersVerdict) {
  const std::string general = id_of_channel("general");
  const std::string path = "/api/v1/channels/" + general + "/messages/4/actions";
  struct Case {
    json press;
    const char* body;
  };
  // A null block is left out, but an empty value is sent as an empty text: the app behind the card
  // may need to tell "no value" from "an empty one".
  const Case cases[] = {
      {{{"actionId", "go"}}, R"({"action_id":"go"})"},
      {{{"actionId", "go"}, {"blockId", nullptr}, {"value", ""}},
       R"({"action_id":"go","value":""})"},
      {{{"actionId", "go"}, {"blockId", "b1"}, {"value", "v"}},
       R"({"action_id":"go","block_id":"b1","value":"v"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The case's own keys are kept and the address of the message added, so a key the case omits
    // is really absent.
    json args = c.press;
    args["accountId"] = account();
    args["channelId"] = general;
    args["seq"] = 4;
    // The seed's message carries no card: the server's not-found comes back as it is.
    const auto mark = request_mark();
    const auto a = call("core_card_action", args);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(json::parse(a.json)["code"], "NOT_FOUND");
    const auto sent = requests_to(mark, path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["body_text"], c.body);
  }
  // A 204 has no body to parse. The command must still count it as success and answer null.
  script(peers->script, "POST", "/rest/next",
         json{{"kind", "reply"}, {"status", 204}, {"path_prefix", path}});
  const auto a =
      call("core_card_action",
           {{"accountId", account()}, {"channelId", general}, {"seq", 4}, {"actionId", "go"}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
}

TEST_F(ChannelCommands, CommandListFiltersSortsAndWaitsOutRateLimits) {
  const std::string general = id_of_channel("general");
  const std::string other = id_of_channel("random");
  // Built so that each entry tests a rule. "/a" belongs to the other channel and "/none" to none,
  // so both must go. Two apps offer "/deploy". One usage hint is null, one is set and others are
  // missing.
  const json list = {{"commands",
                      {{{"bot", "00000000-0000-4000-8000-0000000000b1"},
                        {"command", "/deploy"},
                        {"bot_name", "Ship"},
                        {"channels", {general}},
                        {"usage_hint", nullptr}},
                       {{"bot", "00000000-0000-4000-8000-0000000000b2"},
                        {"command", "/ab"},
                        {"bot_name", "Two"},
                        {"channels", {general, other}},
                        {"description", "ab things"},
                        {"usage_hint", "[x]"}},
                       {{"bot", "00000000-0000-4000-8000-0000000000b3"},
                        {"command", "/B"},
                        {"bot_name", "Three"},
                        {"channels", {general}}},
                       {{"bot", "00000000-0000-4000-8000-0000000000b4"},
                        {"command", "/a"},
                        {"bot_name", "Four"},
                        {"channels", {other}}},
                       {{"bot", "00000000-0000-4000-8000-0000000000b5"},
                        {"command", "/deploy"},
                        {"bot_name", "Other ship"},
                        {"channels", {general}}},
                       {{"bot", "00000000-0000-4000-8000-0000000000b6"},
                        {"command", "/none"},
                        {"bot_name", "Nowhere"},
                        {"channels", json::array()}}}}};
  // The two steps are used in order: three refusals first, then the list.
  script(peers->script, "POST", "/rest/next",
         json::array({json{{"kind", "rate_limited"},
                           {"retry_after_ms", 50},
                           {"times", 3},
                           {"method", "GET"},
                           {"path_prefix", "/api/v1/commands"}},
                      json{{"kind", "reply"},
                           {"status", 200},
                           {"json", list},
                           {"method", "GET"},
                           {"path_prefix", "/api/v1/commands"}}}));
  const auto mark = request_mark();
  const auto a = call("core_commands", {{"accountId", account()}, {"channelId", general}});
  ASSERT_TRUE(a.ok) << a.json;
  // The capital in "/B" sorts before "/a…" because the order is by character code: B is 0x42, a is
  // 0x61. The two "/deploy" entries keep the server's order, since by app name "Other ship" would
  // come before "Ship". Empty and null fields are left out.
  EXPECT_EQ(
      a.json,
      R"([{"command":"/B","appName":"Three"},)"
      R"({"command":"/ab","description":"ab things","usageHint":"[x]","appName":"Two"},)"
      R"({"command":"/deploy","appName":"Ship"},{"command":"/deploy","appName":"Other ship"}])");
  // Three refused reads and the one that brought the list. None of the waits is reported to the
  // page.
  EXPECT_EQ(requests_to(mark, "/api/v1/commands").size(), 4u);
}

TEST_F(ChannelCommands, MembersComeOwnUserFirstWithRolesAndTheChannelsTotal) {
  const std::string general = id_of_channel("general");
  const std::string path = "/api/v1/channels/" + general + "/members";
  // Applies to reads of the member list alone, so the count below is exact.
  script(peers->script, "POST", "/rest/next",
         json{{"kind", "rate_limited"},
              {"retry_after_ms", 50},
              {"times", 3},
              {"method", "GET"},
              {"path_prefix", path}});
  const auto mark = request_mark();
  const auto a = call("core_channel_members", {{"accountId", account()}, {"channelId", general}});
  ASSERT_TRUE(a.ok) << a.json;
  const auto sent = requests_to(mark, path);
  ASSERT_EQ(sent.size(), 4u) << "three rate-limited reads, then the page";
  // The refused reads are 0 to 2, so this is the one that was answered. It asks for up to 200
  // people at once.
  EXPECT_EQ(sent[3]["query"], "limit=200");
  // Checks the raw text, since the order of keys is lost after parsing.
  EXPECT_TRUE(a.json.starts_with(R"({"accountId":")" + account() + R"(","channelId":")" + general +
                                 R"(","total":)"))
      << a.json;
  const auto view = json::parse(a.json);
  const auto& members = view["members"];
  ASSERT_GE(members.size(), 2u) << a.json;
  EXPECT_EQ(view["total"], members.size()) << "the runtime's count of a channel it holds";
  // The own user leads the list whatever the name is, so the sort check below leaves out the first
  // entry.
  EXPECT_TRUE(members[0]["user"]["isMe"].get<bool>());
  EXPECT_EQ(members[0]["user"]["id"], id_of_user("alice@example.test"));
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < members.size(); ++i) {
    EXPECT_FALSE(members[i]["user"]["isMe"].get<bool>());
    const auto role = members[i]["role"].get<std::string>();
    EXPECT_TRUE(role == "member" || role == "manager") << role;
    std::string name = members[i]["user"]["name"];
    // Names are compared without regard to case. The cast to unsigned char is required because
    // tolower is undefined for negative values, which bytes outside ASCII can be.
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    rest.push_back(name);
  }
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end())) << a.json;
}

TEST_F(ChannelCommands, PinsAreRenderedAsMessageViewsInTheServersOrder) {
  const std::string general = id_of_channel("general");
  // Message 2 is pinned before message 9, so 9 is the newest pin. Both have to succeed, or the
  // order below means nothing.
  for (const int seq : {2, 9}) {
    ASSERT_TRUE(
        call("core_pin",
             {{"accountId", account()}, {"channelId", general}, {"seq", seq}, {"pinned", true}})
            .ok);
  }
  const auto mark = request_mark();
  const auto a = call("core_pins", {{"accountId", account()}, {"channelId", general}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(requests_to(mark, "/api/v1/channels/" + general + "/pins").size(), 1u);
  EXPECT_TRUE(a.json.starts_with(R"({"accountId":")" + account() + R"(","channelId":")" + general +
                                 R"(","messages":[)"))
      << a.json.substr(0, 200);
  const auto view = json::parse(a.json);
  std::vector<std::uint64_t> seqs;
  for (const auto& m : view["messages"]) {
    seqs.push_back(m["seq"].get<std::uint64_t>());
    // Pinned messages come from different places in the channel, so each needs its own author
    // line.
    EXPECT_FALSE(m["grouped"].get<bool>()) << "no pin is grouped with the one above it";
  }
  // Newest pin first, as the server lists them: 9, then 2, then the seed's pin of 7.
  ASSERT_GE(seqs.size(), 3u) << a.json.substr(0, 400);
  EXPECT_EQ(seqs[0], 9u);
  // This is what tells pin order from message order: sorted by seq, 7 would stand between 9 and 2.
  EXPECT_EQ(seqs[1], 2u);
  // Searched for anywhere in the list, so the check does not depend on further pins in the seed.
  EXPECT_NE(std::find(seqs.begin(), seqs.end(), 7u), seqs.end());
  // Takes back both pins, so the shared server has the seed's pins again.
  for (const int seq : {2, 9})
    call("core_pin",
         {{"accountId", account()}, {"channelId", general}, {"seq", seq}, {"pinned", false}});
}

TEST_F(ChannelCommands, RunCommandSendsOnceAndRendersTheReply) {
  const std::string general = id_of_channel("general");
  const std::string path = "/api/v1/channels/" + general + "/commands";
  struct Case {
    json args;
    const char* body;
  };
  // The text goes out untouched, blanks included, and is sent even when it is empty. A thread root
  // of 0 is a real value and is kept, while null is left out; treating 0 as missing would post to
  // the wrong place.
  const Case cases[] = {
      {{{"command", "/echo"}, {"text", "hi there"}}, R"({"command":"/echo","text":"hi there"})"},
      {{{"command", "/echo"}, {"text", ""}, {"threadRootSeq", 0}},
       R"({"command":"/echo","text":"","thread_root_seq":0})"},
      {{{"command", "/echo"}, {"text", " x "}, {"threadRootSeq", nullptr}},
       R"({"command":"/echo","text":" x "})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    json args = c.args;
    args["accountId"] = account();
    args["channelId"] = general;
    // The seed has no app answering: the reply is scripted, the request still recorded.
    script(peers->script, "POST", "/rest/next",
           json{{"kind", "reply"},
                {"status", 200},
                {"json",
                 {{"body", "hi *there*"}, {"in_channel", false}, {"attachments", json::array()}}},
                {"path_prefix", path}});
    const auto mark = request_mark();
    const auto a = call("core_run_command", args);
    ASSERT_TRUE(a.ok) << a.json;
    const auto sent = requests_to(mark, path);
    // One request each time: running a command can have effects in the app, so it must not be
    // repeated.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["body_text"], c.body);
    EXPECT_TRUE(a.json.starts_with(R"({"blocks":[)")) << a.json;
    EXPECT_NE(a.json.find(R"(],"cards":[)"), std::string::npos) << a.json;
  }
  // A reply posted for everyone is still rendered; an empty one answers empty lists.
  script(peers->script, "POST", "/rest/next",
         json::array(
             {json{{"kind", "reply"},
                   {"status", 200},
                   {"json",
                    {{"body", "Deployed **v2**"},
                     {"in_channel", true},
                     {"attachments", json::array()}}},
                   {"path_prefix", path}},
              json{{"kind", "reply"},
                   {"status", 200},
                   {"json", {{"body", ""}, {"in_channel", false}, {"attachments", json::array()}}},
                   {"path_prefix", path}},
              json{{"kind", "reply"},
                   {"status", 200},
                   {"json", {{"body", "no flag"}, {"attachments", json::array()}}},
                   {"path_prefix", path}}}));
  // Used for three calls in a row. Each takes the next scripted reply, so their order here must
  // follow the order above.
  json args = {
      {"accountId", account()}, {"channelId", general}, {"command", "/deploy"}, {"text", "v2"}};
  auto a = call("core_run_command", args);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_NE(a.json.find("v2"), std::string::npos) << a.json;
  // With no attachments the list of cards is empty but present, and the server's in_channel comes
  // back as inChannel.
  EXPECT_TRUE(a.json.ends_with(R"("cards":[],"inChannel":true})")) << a.json;
  a = call("core_run_command", args);
  ASSERT_TRUE(a.ok) << a.json;
  // An empty body gives no blocks at all, not one empty block, and both lists stay in the answer.
  EXPECT_EQ(a.json, R"({"blocks":[],"cards":[],"inChannel":false})");
  a = call("core_run_command", args);
  // The third reply has no in_channel. That key is required, so the reply is rejected as malformed
  // and not taken as false.
  ASSERT_FALSE(a.ok);
  const auto error = json::parse(a.json);
  EXPECT_EQ(error["code"], "INTERNAL");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("protocol: REST body: ")) << a.json;

  // A channel this account does not hold, and a mention in the reply: rendered all the same.
  const std::string elsewhere = "00000000-0000-4000-8000-00000000c0de";
  // The path names the other channel, so this reply can't be used up by a request for "general".
  script(peers->script, "POST", "/rest/next",
         json{{"kind", "reply"},
              {"status", 200},
              {"json",
               {{"body", "<@" + id_of_user("bob@example.test") + "> done"},
                {"in_channel", false},
                {"attachments", json::array()}}},
              {"path_prefix", "/api/v1/channels/" + elsewhere + "/commands"}});
  a = call(
      "core_run_command",
      {{"accountId", account()}, {"channelId", elsewhere}, {"command", "/deploy"}, {"text", ""}});
  // Rendering the reply must not depend on the channel being held locally; the command's text went
  // to the server, which answered.
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_NE(a.json.find("done"), std::string::npos) << a.json;
}

// Without a core each body answers the core's "not started" error at once (the dispatcher checks
// first, but a body must not rely on it).
TEST(ChannelBodiesWithoutCore, AnswerNotStarted) {
  // Never bound to an app, so the bodies find no core through it.
  HeldCore held;
  ShellBodies bodies(held);
  InlineExecutor main;
  const commands::CallContext ctx{};
  using Call = std::function<void(commands::Completion)>;
  // The bodies are called directly, without the dispatcher, and with default arguments. Each must
  // look for the core before it looks at its arguments, otherwise an empty id or list would give a
  // validation error instead.
  const std::pair<const char*, Call> calls[] = {
      {"create", [&](auto d) { bodies.core_create_channel(ctx, {}, std::move(d)); }},
      {"open", [&](auto d) { bodies.core_open_conversation(ctx, {}, std::move(d)); }},
      {"update", [&](auto d) { bodies.core_update_channel(ctx, {}, std::move(d)); }},
      {"archive", [&](auto d) { bodies.core_archive_channel(ctx, {}, std::move(d)); }},
      {"browse", [&](auto d) { bodies.core_browse_channels(ctx, {}, std::move(d)); }},
      {"join", [&](auto d) { bodies.core_join_channel(ctx, {}, std::move(d)); }},
      {"leave", [&](auto d) { bodies.core_leave_channel(ctx, {}, std::move(d)); }},
      {"membership", [&](auto d) { bodies.core_set_membership(ctx, {}, std::move(d)); }},
      {"members", [&](auto d) { bodies.core_channel_members(ctx, {}, std::move(d)); }},
      {"add", [&](auto d) { bodies.core_add_members(ctx, {}, std::move(d)); }},
      {"remove", [&](auto d) { bodies.core_remove_member(ctx, {}, std::move(d)); }},
      {"save", [&](auto d) { bodies.core_save(ctx, {}, std::move(d)); }},
      {"unsave", [&](auto d) { bodies.core_unsave(ctx, {}, std::move(d)); }},
      {"pins", [&](auto d) { bodies.core_pins(ctx, {}, std::move(d)); }},
      {"pin", [&](auto d) { bodies.core_pin(ctx, {}, std::move(d)); }},
      {"commands", [&](auto d) { bodies.core_commands(ctx, {}, std::move(d)); }},
      {"run", [&](auto d) { bodies.core_run_command(ctx, {}, std::move(d)); }},
      {"card", [&](auto d) { bodies.core_card_action(ctx, {}, std::move(d)); }},
  };
  for (const auto& [name, run] : calls) {
    SCOPED_TRACE(name);
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // The completion owns the reply and answers through the inline executor, so the answer is
    // given on this thread.
    run(commands::Completion(std::make_unique<PromisedReply>(promise), main, name));
    // A wait of zero checks that the answer is there already when the body returns. A body that
    // put off its answer would fail here.
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    const auto a = future.get();
    EXPECT_FALSE(a.ok);
    const auto error = json::parse(a.json);
    EXPECT_EQ(error["code"], "INTERNAL");
    EXPECT_EQ(error["message"], "the core did not start");
  }
}

}  // namespace channel_commands_test
}  // namespace tressavo::app::shell

// The account commands through the program's dispatcher and the shell's bodies: the page's
// request, decoded, run on the pool, answered on the main thread, over a real core whose
// account lives on the test chat server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <typeindex>

#include "tressavo/app/shell/command_bodies.hpp"
#include "states_only_app.hpp"
#include "tressavo/core/front/front.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::app::shell {
namespace {

using test_support::StatesOnlyApp;

using nlohmann::json;


// The main thread's queue: answers arrive here from the core's threads.
class LockedMainQueue final : public commands::Executor {
 public:
  void post(std::move_only_function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ready_.notify_all();
  }
  // Runs queued work until `done` holds or 30 s pass.
  bool run_until(const std::function<bool()>& done) {
    // The deadline is set once and spans the whole loop, so a stream of jobs does not extend it
    // with each wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // done is called without the lock, so it should look only at what jobs on this thread change.
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_until(lock, until, [&] { return !queue_.empty(); })) return false;
      auto w = std::move(queue_.front());
      queue_.pop_front();
      // Released before the job runs: a job may post again, and post takes this same non-recursive
      // mutex.
      lock.unlock();
      w();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
};

// Runs the work inside post on the calling thread, so the tests have no pool threads to wait for
// or join.
class InlinePool final : public commands::Executor {
 public:
  void post(std::move_only_function<void()> work) override { work(); }
};

// What a command answered; while both are empty no answer has come, and send waits for either to
// be set.
struct AnswerSeen {
  std::optional<std::string> resolved;
  std::optional<std::string> rejected;
};

// Writes into a shared AnswerSeen and not into itself, because the reply belongs to the request
// and may be gone by the time the test reads the answer.
class KeptReply final : public platform::IpcReply {
 public:
  explicit KeptReply(std::shared_ptr<AnswerSeen> seen) : seen_(std::move(seen)) {}
  void resolve(std::string json) override { seen_->resolved = std::move(json); }
  void reject(std::string json) override { seen_->rejected = std::move(json); }

 private:
  std::shared_ptr<AnswerSeen> seen_;
};

// Core::start is given a sink, but these tests look only at answers, so events are dropped.
struct NoCoreEvents : core::front::EventSink {
  void on_event(core::front::Event) override {}
};

// Shared by two sides: the server is started with this token mapped to alice's address, and
// open_session sends it as the bearer token.
constexpr const char* kBodiesIssuerToken = "account-bodies-test-token";

// Starts a chat server for each test and offers the steps a test is made of. The order matters:
// save_account writes the account files, start_core then opens a core on that directory with the
// account already in it, and send needs the Core state that start_core puts into the application.
class AccountBodiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tressavo::testing::find_on_path("node")) GTEST_SKIP() << "node is not installed";
    chat = std::make_unique<tressavo::testing::PeerProcess>(std::vector<std::string>{
        "node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(), "--port", "0",
        "--script-port", "0", "--seed", "small", "--quiet", "--issuer-token",
        std::string(kBodiesIssuerToken) + "=alice@example.test"});
    // Port 0 leaves the choice of port to the system, so the server's address is known only from
    // the JSON line it prints.
    const auto ready = chat->read_json_line();
    ASSERT_TRUE(ready);
    base = ready->at("base").get<std::string>();
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when no core was started, so both the
    // state and its manager are checked.
    if (auto* held = app.try_state<Core>(); held && held->manager) held->manager->stop();
  }

  // accounts.json with one account of the chat server and its session in the file store.
  common::Uuid save_account(const std::string& chat_url) {
    // Opened first because it fills company_name, company_id, user_id and device_id, which the
    // record below uses. It always talks to the test server at base; chat_url goes into the record
    // alone.
    const std::string session = open_session();
    const auto id = *common::Uuid::parse("0190a3b4-5c6d-7e8f-9012-3456789abc01");
    const nlohmann::ordered_json record = {
        {"id", to_string(id)},
        {"email", "alice@example.test"},
        {"display_name", "Alice"},
        {"company_name", company_name},
        {"company_id", company_id},
        {"company_color", "#2563EB"},
        {"environment", {{"issuer", "http://127.0.0.1:9"}, {"tressavo", chat_url}}},
        {"user_id", user_id},
        {"device_id", device_id},
        {"sub", "alice"},
        {"position", 0}};
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data / "accounts");
    std::ofstream(data / "accounts.json") << nlohmann::ordered_json::array({record}).dump();
    // start_core names no secrets directory, so the test counts on the core looking in this folder
    // under its data directory.
    velmora::account::FileSecrets secrets(data / "secrets");
    // The key ends in the account id, so it must be the same id as in the record for the session
    // to belong to that account.
    EXPECT_TRUE(secrets.set("tressavo-session:" + to_string(id), common::Secret(session)));
    return id;
  }

  // Returns the session and stores the ids that came with it. With node -e there is no script path
  // in argv, so slice(1) leaves just the base address and the token.
  std::string open_session() {
    // The shell reaches no HTTP client of its own: node opens the session.
    tressavo::testing::PeerProcess post({"node", "-e", R"(
      const [base, token] = process.argv.slice(1);
      fetch(base + '/api/v1/auth/session', {method: 'POST',
        headers: {authorization: 'Bearer ' + token, 'content-type': 'application/json'},
        body: JSON.stringify({issuer: 'http://127.0.0.1:9', device: {name: 'This laptop',
          platform: 'linux'}})}).then(r => r.text()).then(t => console.log(t));
    )",
                                         base, kBodiesIssuerToken});
    const auto created = post.read_json_line();
    // EXPECT and a plain return are used because the fatal ASSERT macros work only in functions
    // that return void.
    EXPECT_TRUE(created);
    if (!created) return {};
    company_name = created->at("company").at("name").get<std::string>();
    company_id = created->at("company").at("id").get<std::string>();
    user_id = created->at("user_id").get<std::string>();
    device_id = created->at("device_id").get<std::string>();
    return created->at("session").get<std::string>();
  }

  void start_core() {
    core::front::Config c;
    c.data_dir = dir.path() / "data";
    c.server_url = base;
    c.secret_store = core::front::SecretStoreKind::Files;
    c.background = false;
    auto started = core::front::Core::start(std::move(c), std::make_shared<NoCoreEvents>());
    ASSERT_TRUE(started) << started.error().detail;
    // TearDown finds the core through this state and stops it.
    auto holder = std::make_shared<Core>();
    holder->manager = *started;
    app.manage(holder);
  }

  // Plays the page for one command: hands the request to the dispatcher, then runs the main queue
  // on this thread until the reply is resolved or rejected. With no answer the test fails and both
  // fields come back empty.
  AnswerSeen send(std::string command, std::string payload) {
    auto seen = std::make_shared<AnswerSeen>();
    platform::IpcRequest request;
    request.command = std::move(command);
    request.payload = std::move(payload);
    request.reply = std::make_unique<KeptReply>(seen);
    request.app = &app;
    // Bound here and not when the fixture is built, since by now start_core has put the Core state
    // into the application.
    held.bind(app);
    EXPECT_TRUE(handler.call(request, {"app://main/index.html", true}));
    EXPECT_TRUE(main.run_until([&] { return seen->resolved || seen->rejected; }))
        << "no answer for " << request.command;
    return *seen;
  }

  tressavo::testing::TempDir dir;
  std::unique_ptr<tressavo::testing::PeerProcess> chat;
  std::string base, company_name, company_id, user_id, device_id;
  StatesOnlyApp app;
  // The order of these members matters: bodies is built from held, and handler from bodies, held,
  // main and pool, so handler must come last and is destroyed first.
  HeldCore held;
  ShellBodies bodies{held};
  LockedMainQueue main;
  InlinePool pool;
  commands::InvokeHandler handler{bodies, held, main, pool, [] {
                                    commands::InvokeOptions o;
                                    // Names the main page as the source of each request, the same
                                    // source that send passes to the call.
                                    o.source_of = [](const platform::IpcRequest&) {
                                      return commands::RequestSource{"app://main/index.html", true};
                                    };
                                    return o;
                                  }()};
};

// Takes one account through its life: its only device is listed as the current one, revoking an
// unknown device is refused, and sign-out removes the account.
TEST_F(AccountBodiesTest, DevicesThenSignOutThroughTheDispatcher) {
  const auto id = save_account(base);
  start_core();
  const std::string account = R"({"args":{"accountId":")" + to_string(id) + R"("}})";

  const auto listed = send("core_devices", account);
  ASSERT_TRUE(listed.resolved) << listed.rejected.value_or("");
  const auto devices = json::parse(*listed.resolved);
  EXPECT_EQ(devices["accountId"], to_string(id));
  ASSERT_EQ(devices["devices"].size(), 1u);
  EXPECT_EQ(devices["devices"][0]["id"], device_id);
  EXPECT_EQ(devices["devices"][0]["current"], true);

  // This id ends in abc09 and belongs to no listed device, so the refusal concerns the device
  // while the account itself is valid.
  const auto other = R"({"args":{"accountId":")" + to_string(id) +
                     R"(","deviceId":"0190a3b4-5c6d-7e8f-9012-3456789abc09"}})";
  const auto refused = send("core_revoke_device", other);
  ASSERT_TRUE(refused.rejected);
  EXPECT_EQ(json::parse(*refused.rejected)["code"], "NOT_FOUND") << *refused.rejected;

  const auto out = send("core_sign_out", account);
  ASSERT_TRUE(out.resolved) << out.rejected.value_or("");
  // A bare null stands for a complete sign-out; the next test shows the report that comes back
  // when a step is left open.
  EXPECT_EQ(*out.resolved, "null");
  // The same request succeeded before, so NOT_FOUND now shows that the account went with the
  // sign-out.
  const auto gone = send("core_devices", account);
  ASSERT_TRUE(gone.rejected);
  EXPECT_EQ(json::parse(*gone.rejected)["code"], "NOT_FOUND") << *gone.rejected;
}

// A chat server that cannot be reached does not keep the account: it is removed and the
// answer says the server session may still be open.
TEST_F(AccountBodiesTest, SignOutWithTheServerDownRemovesTheAccountAndSaysSo) {
  // The record names a loopback port where the test starts no server, while the session still
  // comes from the running one, so the account is well formed and only its server is out of reach.
  const auto id = save_account("http://127.0.0.1:9");
  start_core();
  const std::string account = R"({"args":{"accountId":")" + to_string(id) + R"("}})";
  const auto out = send("core_sign_out", account);
  ASSERT_TRUE(out.resolved) << out.rejected.value_or("");
  const auto report = json::parse(*out.resolved);
  EXPECT_EQ(report["signedOut"], true);
  ASSERT_FALSE(report["incomplete"].empty());
  EXPECT_EQ(report["incomplete"][0]["step"], "serverSession") << *out.resolved;
  // Asks the core itself, so the removal is checked apart from what the answer says.
  EXPECT_EQ(app.state<Core>().manager->accounts().accounts.size(), 0u);
}

}  // namespace
}  // namespace tressavo::app::shell

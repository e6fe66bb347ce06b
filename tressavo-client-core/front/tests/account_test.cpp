// Devices and sign-out through the front against the real peers on loopback: the test chat
// server and the identity provider (npm oidc-provider), with the file secret store.
#include "tressavo/core/front/account.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "peers.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/front/front.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"
#include "velmora/account/sign_in.hpp"
#include "velmora/account/token_refresh.hpp"

namespace tressavo::core::front {
namespace {

namespace asio = boost::asio;
namespace acct = velmora::account;
using nlohmann::json;

// Every log line of the process while a test runs, message and fields as one text.
std::mutex log_mutex;
// Filled by the log sink, which may be called from threads of the core, and read by the tests;
// hold log_mutex for both.
std::vector<std::string> log_lines;
// A message "sent" with a field id of 7 becomes "sent id=7", so one text search covers message and
// fields. The line is built before locking, as only the push touches shared state.
void capture_log(common::LogLevel, std::string_view message, std::span<const common::LogField> f) {
  std::string line(message);
  for (const auto& field : f) line += " " + std::string(field.name) + "=" + field.value;
  std::lock_guard lock(log_mutex);
  log_lines.push_back(std::move(line));
}

// These tests judge answers and server state, so the core's events are ignored.
struct AccountTestEvents : EventSink {
  void on_event(Event) override {}
};

// Must be the same string in two places: the chat server is started with it as the token of alice,
// and open_chat_session presents it as bearer. The first test also checks that it does not show up
// in the log.
constexpr const char* kIssuerToken = "front-account-test-token";

// Runs the test chat server as a child process for as long as the object lives. Port 0 lets the
// system pick free ports, so the address is not known until the server prints its ready line.
class ChatServerPeer {
 public:
  ChatServerPeer()
      : process_({"node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(),
                  "--port", "0", "--script-port", "0", "--seed", "small", "--quiet",
                  "--issuer-token", std::string(kIssuerToken) + "=alice@example.test"}) {
    // Without a ready line base stays empty, which SetUp turns into a failure.
    if (const auto ready = process_.read_json_line()) base = ready->at("base").get<std::string>();
  }
  std::string base;

 private:
  tressavo::testing::PeerProcess process_;
};

Result<std::string> wait_for(std::future<Result<std::string>> f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return f.get();
}

// Turns a callback call into a plain return value by blocking on a future. The promise is shared
// with the callback, so it lives until the answer comes even though the call itself has long
// returned. A second answer would make set_value throw, as a promise can be fulfilled once.
template <class Call>
Result<std::string> answer_of(Call call) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  call([promise](Result<std::string> r) { promise->set_value(std::move(r)); });
  return wait_for(std::move(future));
}

class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine that cannot run the identity provider skips these tests instead of failing them,
    // and does so before a process is started.
    if (const auto why = acct::test::idp_unavailable(); !why.empty()) GTEST_SKIP() << why;
    chat = std::make_unique<ChatServerPeer>();
    idp = std::make_unique<acct::test::IdpPeer>();
    ASSERT_FALSE(chat->base.empty());
    ASSERT_TRUE(idp->ok());
    {
      std::lock_guard lock(log_mutex);
      // Emptied before the sink is installed, so lines of an earlier test are not searched.
      log_lines.clear();
    }
    common::set_log_sink(capture_log);
  }
  // The sink belongs to the whole process, so it is taken away here and does not go on collecting
  // after the fixture is gone.
  void TearDown() override { common::set_log_sink(nullptr); }

  // POST /auth/session with the issuer token, as a device of that name.
  json open_chat_session(const std::string& device_name) {
    acct::HttpRequest request;
    request.method = "POST";
    request.url = chat->base + "/api/v1/auth/session";
    request.bearer(common::Secret(kIssuerToken));
    request.header("Content-Type", "application/json");
    request.body =
        json{{"issuer", idp->issuer}, {"device", {{"name", device_name}, {"platform", "linux"}}}}
            .dump();
    const auto reply = acct::test::run(io, acct::test::exchange(http, std::move(request)));
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return json::parse(reply.body);
  }

  // A real browser sign-in at the provider: its refresh token.
  common::Secret provider_refresh_token(const std::string& login) {
    auto issuer = acct::normalize_server_url(idp->issuer).value();
    auto client = acct::test::run(io, acct::discover_issuer(http, issuer, "velmora-desktop"));
    EXPECT_TRUE(client);
    auto request = acct::build_authorization_request(*client, login + "@example.test");
    EXPECT_TRUE(request);
    acct::PendingSignIns pending;
    const auto id = common::Uuid::new_v7().value();
    // The entry holds the state, code verifier and nonce of this one request. Completion receives
    // only the pending list and the redirect, so the entry has to be inserted before it, with the
    // same values that went into the request.
    pending.insert(
        id, acct::PendingSignIn{login + "@example.test", *client, request->url, request->state,
                                request->code_verifier, client->redirect_uri, request->nonce});
    const auto redirect =
        acct::test::run(io, acct::test::browse_sign_in(http, idp->issuer, request->url, login));
    auto outcome = acct::test::run(io, acct::complete_browser_sign_in(pending, redirect));
    EXPECT_TRUE(outcome.tokens);
    return *outcome.tokens->refresh_token;
  }

  // The account as a saved sign-in left it: accounts.json, its session and refresh token.
  manager::AccountRecord save_account(const json& session, const std::string& sub,
                                      const std::optional<common::Secret>& refresh) {
    manager::AccountRecord r;
    r.id = common::Uuid::new_v7().value();
    r.email = "alice@example.test";
    r.display_name = "Alice";
    // Company, user and device come from the real session, so the record agrees with the server;
    // the account's own id is local and new.
    r.company_name = session["company"]["name"].get<std::string>();
    r.company_id = *common::Uuid::parse(session["company"]["id"].get<std::string>());
    r.company_color = "#2563EB";
    r.environment.issuer = idp->issuer;
    r.environment.tressavo = chat->base;
    r.user_id = *common::Uuid::parse(session["user_id"].get<std::string>());
    r.device_id = *common::Uuid::parse(session["device_id"].get<std::string>());
    r.sub = sub;
    std::filesystem::create_directories(data() / "accounts");
    std::ofstream(data() / "accounts.json") << manager::serialize_accounts({r});
    EXPECT_TRUE(secrets().set(manager::session_secret_key(r.id),
                              common::Secret(session["session"].get<std::string>())));
    // The refresh token is filed under issuer and sub, not under the account's id. Without one the
    // account has just its chat session, which is enough for the device commands.
    if (refresh) {
      EXPECT_TRUE(secrets().set(acct::refresh_token_key(r.environment.issuer, sub), *refresh));
    }
    return r;
  }

  // Call save_account first, so that the core finds the account when it starts. A gtest ASSERT
  // cannot be used in a function that returns a value, hence the null result, which the tests
  // assert on.
  std::shared_ptr<Core> start() {
    Config c;
    c.data_dir = data();
    c.server_url = chat->base;
    c.secret_store = SecretStoreKind::Files;
    c.device_label = "velmora Tressavo (Linux)";
    c.background = false;
    auto core = Core::start(std::move(c), std::make_shared<AccountTestEvents>());
    EXPECT_TRUE(core) << (core ? "" : core.error().detail);
    return core ? *core : nullptr;
  }

  std::filesystem::path data() const { return dir.path() / "data"; }
  acct::FileSecrets& secrets() { return files; }

  // GET /devices with a session token: the status.
  unsigned devices_status(const std::string& token) {
    // Asks the server directly, past the core, so a test can tell whether a session has really
    // ended: 401 means the token is no longer accepted.
    acct::HttpRequest request;
    request.url = chat->base + "/api/v1/devices";
    request.bearer(common::Secret(token));
    return acct::test::run(io, acct::test::exchange(http, std::move(request))).status;
  }

  // Sees only lines caught so far, so call it after the last step that might log a secret.
  void expect_no_secret_in_log(const std::vector<std::string>& secrets_used) {
    std::lock_guard lock(log_mutex);
    for (const auto& line : log_lines)
      for (const auto& s : secrets_used) EXPECT_EQ(line.find(s), std::string::npos) << line;
  }

  // The order of these members matters: files is built from the path of dir, and http from the
  // executor of io, so each must follow what it uses.
  tressavo::testing::TempDir dir;
  acct::FileSecrets files{dir.path() / "data" / "secrets"};
  asio::io_context io;
  acct::HttpClient http = acct::build_http_client(acct::HttpConfig{}, io.get_executor()).value();
  // Held by pointer so that no process starts until SetUp has decided not to skip.
  std::unique_ptr<ChatServerPeer> chat;
  std::unique_ptr<acct::test::IdpPeer> idp;
};

// Follows one account from two sessions to none. The core lists both devices, revokes the other
// one and signs out, and after the server-side steps the server itself is asked whether the
// session has ended. Then the provider and the data directory are checked for what might be left.
TEST_F(AccountCommandsTest, DevicesListedOneRevokedThenSignedOutWithNothingLeft) {
  const json mine = open_chat_session("This laptop");
  const json old = open_chat_session("Old phone");
  const common::Secret refresh = provider_refresh_token("alice");
  // Only the first session is saved, so the core acts as "This laptop", while "Old phone" exists
  // on the server alone.
  const auto record = save_account(mine, "alice", refresh);
  auto core = start();
  ASSERT_TRUE(core);

  auto listed = answer_of([&](Answer d) { account_devices(*core, record.id, std::move(d)); });
  ASSERT_TRUE(listed) << listed.error().detail;
  auto devices = json::parse(*listed);
  EXPECT_EQ(devices["accountId"], to_string(record.id));
  ASSERT_EQ(devices["devices"].size(), 2u) << *listed;
  for (const auto& d : devices["devices"]) {
    // The expected flag is derived from the saved session's device id, so marking both devices or
    // neither would fail.
    const bool current = d["id"] == mine["device_id"];
    EXPECT_EQ(d["current"], current) << d.dump();
    EXPECT_EQ(d["platform"], "linux");
    EXPECT_TRUE(d.contains("createdAt"));
  }

  const auto old_device = *common::Uuid::parse(old["device_id"].get<std::string>());
  auto revoked =
      answer_of([&](Answer d) { revoke_device(*core, record.id, old_device, std::move(d)); });
  ASSERT_TRUE(revoked) << revoked.error().detail;
  EXPECT_EQ(*revoked, "null");
  // The null answer alone would not prove a revocation, so the old phone's own token is tried at
  // the server.
  EXPECT_EQ(devices_status(old["session"].get<std::string>()), 401u);
  listed = answer_of([&](Answer d) { account_devices(*core, record.id, std::move(d)); });
  ASSERT_TRUE(listed);
  EXPECT_EQ(json::parse(*listed)["devices"].size(), 1u) << *listed;

  auto out = answer_of([&](Answer d) { sign_out(*core, record.id, std::move(d)); });
  ASSERT_TRUE(out) << out.error().detail;
  EXPECT_EQ(*out, "null");
  EXPECT_TRUE(core->accounts().accounts.empty());
  // The server session is over, and the provider no longer honours the refresh token.
  EXPECT_EQ(devices_status(mine["session"].get<std::string>()), 401u);
  // Signing out clears the core's own store, so the test puts its copy of the refresh token into a
  // separate one and tries to renew with it. A token that was merely deleted locally, and not
  // revoked at the provider, would still renew here.
  acct::FileSecrets kept(dir.path() / "kept");
  auto auth = std::make_shared<acct::AccountAuth>(http);
  auth->issuer = acct::normalize_server_url(idp->issuer).value();
  auth->secret_key = acct::refresh_token_key(idp->issuer, "alice");
  auth->secrets = std::make_shared<acct::FileSecrets>(dir.path() / "kept");
  ASSERT_TRUE(auth->secrets->set(auth->secret_key, refresh));
  boost::asio::thread_pool pool{1};
  auth->blocking = pool.get_executor();
  const auto renewed = acct::test::run(io, acct::refresh_access_token(auth));
  ASSERT_FALSE(renewed);
  // The kind matters: another failure, such as an unreachable provider, would also leave renewed
  // empty without showing that the token was refused.
  EXPECT_EQ(renewed.error().kind, acct::RefreshFailure::Kind::SignInRequired);

  // No file, row or secret of the account.
  core->stop();
  const auto db = store::account_db_path(data(), record.id);
  // SQLite keeps -wal and -shm files beside a database in write-ahead mode, and the -wal file can
  // hold rows of its own, so they have to be gone too.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(db.string() + suffix)) << suffix;
  // The accounts file itself stays and must still be readable, with no entry in it.
  auto saved = manager::read_accounts_file(data());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->empty());
  // If prefs.json does not exist the text is empty and the check passes; what counts is that the
  // account's id is nowhere in it.
  std::ifstream prefs(data() / "prefs.json");
  const std::string prefs_text((std::istreambuf_iterator<char>(prefs)), {});
  EXPECT_EQ(prefs_text.find(to_string(record.id)), std::string::npos) << prefs_text;
  // The iterator throws for a missing directory, so the secrets directory has to remain, with
  // nothing inside.
  for (const auto& e : std::filesystem::directory_iterator(data() / "secrets"))
    ADD_FAILURE() << "left in the secret store: " << e.path().filename();
  expect_no_secret_in_log({mine["session"].get<std::string>(), old["session"].get<std::string>(),
                           refresh.expose(), kIssuerToken});
}

TEST_F(AccountCommandsTest, ErrorsOfTheDeviceCommands) {
  const json mine = open_chat_session("This laptop");
  // Saved without a refresh token, so no browser sign-in at the provider is needed for these
  // cases.
  const auto record = save_account(mine, "alice", std::nullopt);
  auto core = start();
  ASSERT_TRUE(core);
  // One new id serves both as unknown account and as unknown device.
  const auto unknown = common::Uuid::new_v7().value();
  struct Case {
    const char* name;
    std::function<void(Answer)> call;
    std::string code;
  };
  // The second case uses the saved account, so its NOT_FOUND is about the device and the account
  // lookup must have succeeded.
  const Case cases[] = {
      {"devices of an unknown account",
       [&](Answer d) { account_devices(*core, unknown, std::move(d)); }, "NOT_FOUND"},
      {"revoking an unknown device",
       [&](Answer d) { revoke_device(*core, record.id, unknown, std::move(d)); }, "NOT_FOUND"},
      {"signing out an unknown account", [&](Answer d) { sign_out(*core, unknown, std::move(d)); },
       "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = answer_of(c.call);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().code, c.code) << got.error().detail;
  }
  // Without its session token the account asks for a sign-in.
  ASSERT_TRUE(secrets().remove(manager::session_secret_key(record.id)));
  // The token was removed while the core was running, so SESSION_EXPIRED shows that the core looks
  // in the store again and does not rely on what it read earlier.
  auto got = answer_of([&](Answer d) { account_devices(*core, record.id, std::move(d)); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "SESSION_EXPIRED");
  core->stop();
  got = answer_of([&](Answer d) { account_devices(*core, record.id, std::move(d)); });
  ASSERT_FALSE(got);
  // The whole error is compared, because its code INTERNAL is also used for commands that fail
  // unexpectedly.
  EXPECT_EQ(got.error(), core_not_started());
}

}  // namespace
}  // namespace tressavo::core::front

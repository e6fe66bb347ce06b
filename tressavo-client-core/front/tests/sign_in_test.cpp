// The sign-in calls of the front against real peers on loopback: npm oidc-provider
// (testserver/idp), the test chat server checking the provider's tokens, a locate service as the
// build's account service, dnsmasq publishing records, and a scripted provider for the answers a
// real one gives only with time (slow_down, expired_token, access_denied). The test plays the
// browser at the provider and hands the redirect back as the desktop would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "../../../velmora-account/dns/tests/dnsmasq.hpp"
#include "../../../velmora-account/dns/tests/log_capture.hpp"
#include "../../../velmora-account/locate/tests/integration/peers.hpp"
#include "../../../velmora-account/oauth/tests/peers.hpp"
#include "tressavo/core/front/front.hpp"
#include "tressavo/core/front/sign_in.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::front {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using tressavo::testing::PeerProcess;

// Keeps the `step` object of each sign-in event, in order of arrival, and drops other kinds.
// Events can arrive on other threads while the test reads, hence the mutex.
struct StepSink : EventSink {
  std::mutex mutex;
  std::vector<json> steps;
  void on_event(Event e) override {
    if (e.kind != EventKind::SignIn) return;
    std::lock_guard lock(mutex);
    steps.push_back(json::parse(e.json).at("step"));
  }
  // Returns a copy, so a test can walk through the steps without holding the lock while new ones
  // arrive.
  std::vector<json> all() {
    std::lock_guard lock(mutex);
    return steps;
  }
};

// Waits (at most 30 s) for `pred`, polling.
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A last look after the limit, so a condition that came true during the final sleep still
  // counts.
  return pred();
}

// One set of peers serves the whole suite. Their logs therefore span tests, and a test that counts
// requests compares with a count it took earlier.
struct Peers {
  std::unique_ptr<velmora::account::test::IdpPeer> idp;
  std::unique_ptr<PeerProcess> chat;
  std::string chat_base, chat_script;
  std::unique_ptr<velmora::account::test::ScriptedPeer> scripted;
  std::unique_ptr<velmora::account::test::NodePeer> locate;
  std::unique_ptr<velmora::account::test::Dnsmasq> dns;
};
Peers* sign_in_peers = nullptr;

// The first reason why a needed peer cannot run here, or an empty string when all can.
std::string sign_in_unavailable() {
  if (auto why = velmora::account::test::idp_unavailable(); !why.empty()) return why;
  if (auto why = velmora::account::test::Dnsmasq::unavailable(); !why.empty()) return why;
  return tressavo::testing::node_unavailable();
}

class FrontSignIn : public ::testing::Test {
 public:
  // Starts the peers in order of need: the chat server is given the provider's issuer, and the
  // locate documents and DNS records name both. On a failed start it just returns; SetUp then
  // reports what is missing.
  static void SetUpTestSuite() {
    if (!sign_in_unavailable().empty()) return;
    // Set before any peer starts, so that after an early return SetUp still finds the partly
    // filled set and can name the peer that failed.
    auto* p = sign_in_peers = new Peers;
    p->idp = std::make_unique<velmora::account::test::IdpPeer>();
    if (!p->idp->ok()) return;
    const std::string issuer = p->idp->issuer;
    // Port 0 lets the system choose, so the real addresses are known only from the ready line read
    // next.
    p->chat = std::make_unique<PeerProcess>(std::vector<std::string>{
        "node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(), "--port", "0",
        "--script-port", "0", "--seed", "small", "--quiet", "--trusted-issuer", issuer,
        "--userinfo-url", issuer + "/me"});
    const auto ready = p->chat->read_json_line();
    if (!ready || !ready->value("ready", false)) return;
    p->chat_base = ready->at("base").get<std::string>();
    p->chat_script = ready->at("script").get<std::string>();
    p->scripted = std::make_unique<velmora::account::test::ScriptedPeer>();
    if (!p->scripted->ok()) return;
    const json org = {{"issuer", issuer}, {"tressavo", p->chat_base}};
    // The scripted provider is paired with the real chat server, so only the provider's answers
    // are played.
    const json scripted_org = {{"issuer", p->scripted->url()}, {"tressavo", p->chat_base}};
    using velmora::account::test::document;
    // Addresses missing from this table get no document. `down` names a provider that nothing is
    // expected to serve, and `dev` leads to the scripted provider.
    p->locate = velmora::account::test::locate_service({
        {"alice@example.test", document(org)},
        {"bob@example.test", document(org)},
        {"carol@example.test", document(org)},
        {"zed@example.test", document(org)},
        {"down@example.test",
         document({{"issuer", "http://127.0.0.1:9"}, {"tressavo", p->chat_base}})},
        {"dev@example.test", document(scripted_org)},
    });
    p->dns = std::make_unique<velmora::account::test::Dnsmasq>(
        "test", std::vector<std::string>{
                    "--srv-host=_imaps._tcp.mailonly.test,imap.velmora.net,993,0,0",
                    "--txt-record=_velmora.outside.test,v=velmora1 issuer=" + issuer +
                        " tressavo=" + p->chat_base,
                });
  }
  static void TearDownTestSuite() {
    // The pointer is null when the suite could not run, and deleting null does nothing.
    delete sign_in_peers;
    sign_in_peers = nullptr;
  }

 protected:
  // Checks in the order the suite started the peers, so the message names the first one that
  // failed.
  void SetUp() override {
    if (auto why = sign_in_unavailable(); !why.empty()) GTEST_SKIP() << why;
    peers = sign_in_peers;
    ASSERT_TRUE(peers && peers->idp && peers->idp->ok()) << "testserver/idp did not start";
    ASSERT_FALSE(peers->chat_base.empty()) << "the test chat server did not start";
    ASSERT_TRUE(peers->scripted && peers->scripted->ok()) << "scripted_peer.js did not start";
    ASSERT_TRUE(peers->dns && peers->dns->running()) << "dnsmasq did not start";
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, or when a test never called start(), and then
    // there is no core.
    if (core) core->stop();
  }

  // Each test calls this itself, so it can first begin capturing the log and choose the wait
  // between device-code polls.
  void start(std::chrono::milliseconds poll_wait = 0ms) {
    Config c;
    c.data_dir = dir.path() / "data";
    // This is the locate service, not the chat server; the chat address comes from the located
    // document or the DNS record.
    c.server_url = "http://" + peers->locate->url("127.0.0.1");
    c.secret_store = SecretStoreKind::Files;
    c.device_label = "velmora Tressavo (Linux)";
    // Lookups go to the test's dnsmasq, which holds the records for the `.test` domains.
    c.nameservers = {peers->dns->address()};
    c.device_poll_wait = poll_wait;
    auto started = Core::start(std::move(c), sink);
    ASSERT_TRUE(started) << started.error().detail;
    core = *started;
  }

  // A task call's answer, at most 30 s away.
  Result<std::string> answer(const std::function<void(SignInDone)>& call) {
    // Shared with the callback, so an answer that comes after the timeout still has a live promise
    // to write to.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    call([promise](Result<std::string> r) { promise->set_value(std::move(r)); });
    if (future.wait_for(30s) != std::future_status::ready)
      return std::unexpected(Error{"TIMEOUT", "no answer", {}, ""});
    return future.get();
  }
  // Returns the first step the core answers with: `browser`, `confirmHost` or `failed`. A sign-in
  // that cannot begin is therefore still a successful Result; an error in the Result fails the
  // test.
  json begin(const std::string& email, std::optional<std::string> host = std::nullopt) {
    auto r = answer([&](SignInDone d) { begin_sign_in(*core, email, host, std::move(d)); });
    EXPECT_TRUE(r) << (r ? "" : r.error().detail);
    return r ? json::parse(*r) : json();
  }
  // Moves a sign-in that was already begun to the device code. As in begin(), a failure is a step
  // and not an error.
  json device(const std::string& id) {
    auto r = answer([&](SignInDone d) { device_sign_in(*core, *Uuid::parse(id), std::move(d)); });
    EXPECT_TRUE(r) << (r ? "" : r.error().detail);
    return r ? json::parse(*r) : json();
  }
  // Hands back the raw Result, because several tests look at the error message.
  Result<std::string> confirm(const std::string& id) {
    return answer([&](SignInDone d) { confirm_sign_in(*core, *Uuid::parse(id), std::move(d)); });
  }
  // The last step the events carried for the sign-in, once it is of `type`.
  json step_of(const std::string& id, const std::string& type) {
    // Later matches overwrite earlier ones, so the newest step wins. Stays null if no such step
    // came in time, which callers use to see that it is missing.
    json found;
    eventually([&] {
      for (const auto& s : sink->all())
        if (s.value("signInId", "") == id && s.value("type", "") == type) found = s;
      return !found.is_null();
    });
    return found;
  }
  // Plays the browser: logs in at the provider and hands the redirect to the core.
  std::string browse_and_return(const std::string& url, const std::string& login) {
    // Each helper brings its own io_context and client, so the test's traffic never runs on the
    // core's threads.
    asio::io_context io;
    auto http = velmora::account::build_http_client({}, io.get_executor()).value();
    const std::string redirect = velmora::account::test::run(
        io, velmora::account::test::browse_sign_in(http, peers->idp->issuer, url, login));
    EXPECT_TRUE(redirect.starts_with("org.velmora.tressavo:/oauth?")) << redirect;
    // Gives no answer to wait for; the outcome arrives as a `confirm` or `failed` event, which
    // tests pick up with step_of().
    complete_sign_in(*core, redirect);
    return redirect;
  }
  // A signed-in account, from the address to the confirmation.
  std::string sign_in(const std::string& email, const std::string& login) {
    // Stops once the confirm step has come, without confirming. The caller then decides between
    // confirm_sign_in and cancel_sign_in.
    const json browser = begin(email);
    EXPECT_EQ(browser.value("type", ""), "browser") << browser;
    const std::string id = browser.value("signInId", "");
    browse_and_return(browser.value("url", ""), login);
    EXPECT_FALSE(step_of(id, "confirm").is_null()) << "no confirm step for " << email;
    return id;
  }
  // Read through the scripting address, apart from the one the core talks to.
  json chat_requests() {
    asio::io_context io;
    auto http = velmora::account::build_http_client({}, io.get_executor()).value();
    return velmora::account::test::run(
        io, velmora::account::test::get_json(http, peers->chat_script + "/requests"));
  }
  // Compares only the end of the path, so a prefix in the server's base address does not matter.
  std::size_t session_deletes() {
    std::size_t n = 0;
    const json all = chat_requests();
    for (const auto& r : all["requests"])
      if (r.value("method", "") == "DELETE" && r.value("path", "").ends_with("/auth/session")) ++n;
    return n;
  }
  // Sets the list of replies the scripted provider gives for one path. It has to be called before
  // the core asks that path.
  void script(const std::string& path, json replies) {
    asio::io_context io;
    auto http = velmora::account::build_http_client({}, io.get_executor()).value();
    velmora::account::test::run(
        io, velmora::account::test::post_json(http, peers->scripted->url("/_script"),
                                              {{"path", path}, {"replies", std::move(replies)}}));
  }
  // Tests count on a read also emptying the log: a call whose result is dropped clears it, and the
  // next one shows only what came since.
  json scripted_log() {
    asio::io_context io;
    auto http = velmora::account::build_http_client({}, io.get_executor()).value();
    return velmora::account::test::run(
        io, velmora::account::test::get_json(http, peers->scripted->url("/_log")));
  }
  static json reply(int status, json body) {
    return {{"status", status}, {"body", std::move(body)}};
  }
  // The scripted provider's discovery document (asked once per begin) and its device code.
  void script_provider_with_device() {
    // Called again for each begin, because the discovery reply is there for one request.
    const auto& s = *peers->scripted;
    script("/.well-known/openid-configuration",
           json::array({reply(200, {{"issuer", s.url()},
                                    {"authorization_endpoint", s.url("/auth")},
                                    {"token_endpoint", s.url("/token")},
                                    {"userinfo_endpoint", s.url("/me")},
                                    {"device_authorization_endpoint", s.url("/device")}})}));
    script("/device", json::array({reply(200, {{"device_code", "dc-secret-1"},
                                               {"user_code", "WDJB-MJHT"},
                                               {"verification_uri", s.url("/verify")},
                                               {"expires_in", 600},
                                               {"interval", 1}})}));
  }
  // A copy of the account as it is now; to see a changed connection state it must be asked for
  // again, as the polling loops do.
  std::optional<AccountSummary> account(const std::string& id) {
    for (const auto& a : core->accounts().accounts)
      if (common::to_string(a.id) == id) return a;
    return std::nullopt;
  }

  // Borrowed from the suite; a test must not delete it.
  Peers* peers = nullptr;
  // Declared before the core, so the data directory is removed only after the core is gone.
  testing::TempDir dir;
  std::shared_ptr<StepSink> sink = std::make_shared<StepSink>();
  std::shared_ptr<Core> core;
};

TEST_F(FrontSignIn, BrowserSignInFromTheAddressToALiveAccountAndASecondBesideIt) {
  velmora::account::test::LogCapture log;
  start();
  // The spaces and the capital letter are there to show what the core trims and what it keeps.
  const json browser = begin("  Alice@Example.test ");
  ASSERT_EQ(browser.value("type", ""), "browser") << browser;
  const std::string id = browser["signInId"];
  const std::string url = browser["url"];
  // Locating came first with the address as typed (trimmed, case kept); the URL carries it too.
  const auto first = sink->all().front();
  EXPECT_EQ(first, json({{"type", "locating"}, {"signInId", id}, {"email", "Alice@Example.test"}}));
  EXPECT_NE(url.find("login_hint=Alice%40Example.test"), std::string::npos);
  EXPECT_NE(url.find("&nonce="), std::string::npos);
  // Gives the page to open for a `browser` or `deviceCode` step, and nothing for `failed` or
  // `confirmHost`, as the tests below check.
  EXPECT_EQ(sign_in_page_to_open(browser.dump()), url);
  // Confirmed before the browser came back: a clear refusal, and the sign-in goes on.
  EXPECT_EQ(confirm(id).error().message, "invalid: sign-in not finished");

  const std::string redirect = browse_and_return(url, "alice");
  const json confirm_step = step_of(id, "confirm");
  ASSERT_FALSE(confirm_step.is_null());
  EXPECT_EQ(confirm_step["email"], "alice@example.test");
  const auto added = confirm(id);
  ASSERT_TRUE(added) << added.error().detail;
  // The answer is the new account's id as a JSON string.
  const std::string account_id = json::parse(*added).get<std::string>();
  EXPECT_EQ(step_of(id, "done")["account"], account_id);
  // The confirmation answers before the account has connected, so the state has to be polled.
  ASSERT_TRUE(eventually([&] {
    auto a = account(account_id);
    return a && a->connection == ConnectionState::Online;
  })) << "the account did not go online";
  EXPECT_EQ(account(account_id)->position, 0u);
  EXPECT_EQ(account(account_id)->company_color, "#2563EB");
  // Confirmed once: the second confirm finds nothing.
  EXPECT_EQ(confirm(id).error().message, "invalid: unknown sign-in");

  const std::string second = sign_in("bob@example.test", "bob");
  const auto bob = confirm(second);
  ASSERT_TRUE(bob) << bob.error().detail;
  // Position and colour are already set when the confirmation answers, so unlike the connection
  // they need no wait.
  const auto b = account(json::parse(*bob).get<std::string>());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->position, 1u);
  EXPECT_EQ(b->company_color, "#127A4E");
  EXPECT_EQ(core->accounts().accounts.size(), 2u);

  // No code, state, nonce, token or verifier in any log line.
  std::vector<std::string> secrets;
  // Takes the value of each query pair: `code=abc&state=xyz` gives `abc` and `xyz`.
  std::stringstream query(redirect.substr(redirect.find('?') + 1));
  for (std::string pair; std::getline(query, pair, '&');)
    secrets.push_back(pair.substr(pair.find('=') + 1));
  // From the sign-in URL only these two are taken; others, such as `login_hint`, are no secrets
  // and may well be logged.
  std::stringstream asked(url.substr(url.find('?') + 1));
  for (std::string pair; std::getline(asked, pair, '&');)
    if (pair.starts_with("nonce=") || pair.starts_with("code_challenge="))
      secrets.push_back(pair.substr(pair.find('=') + 1));
  // The whole content of each stored secret file is searched for too, which covers the sessions of
  // both accounts.
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "data" / "secrets")) {
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    secrets.push_back(text.str());
  }
  // Guards against an empty list, with which the search below would pass without checking
  // anything.
  ASSERT_GE(secrets.size(), 4u);
  for (const auto& line : log.lines()) {
    for (const auto& s : secrets) {
      // A short value could turn up in an ordinary log line by chance, so it is not searched for.
      if (s.size() >= 8) {
        EXPECT_EQ(line.find(s), std::string::npos) << line;
      }
    }
  }
}

// Runs every case on one core, so a failed sign-in must not get in the way of the next.
TEST_F(FrontSignIn, EveryFailureReasonOfTheBeginStep) {
  start();
  struct Case {
    std::string email;
    std::string reason;
  };
  const Case cases[] = {
      {"nobody@nothing.test", "notFound"},   // no SRV, no TXT, no locate document
      {"mo@mailonly.test", "dnsMissing"},    // the maker's mail record without its chat record
      {"down@example.test", "unreachable"},  // the provider the locate document names is down
      {"not an address", "notFound"},       {"a@b..test", "notFound"},
  };
  for (const auto& c : cases) {
    const json step = begin(c.email);
    EXPECT_EQ(step.value("type", ""), "failed") << c.email << " " << step;
    EXPECT_EQ(step.value("reason", ""), c.reason) << c.email;
    EXPECT_EQ(step_of(step.value("signInId", ""), "failed"), step) << "the reply is also an event";
    EXPECT_FALSE(sign_in_page_to_open(step.dump()));
  }
}

// The provider lets zed in and the chat server does not, so the failure comes only after the
// redirect. The sign-in is then gone, and confirming it finds nothing.
TEST_F(FrontSignIn, TheChatServerRefusingThePersonFailsTheSessionStep) {
  start();
  const json browser = begin("zed@example.test");
  ASSERT_EQ(browser.value("type", ""), "browser") << browser;
  browse_and_return(browser["url"], "zed");
  EXPECT_EQ(step_of(browser["signInId"], "failed").value("reason", ""), "notEnabled");
  EXPECT_EQ(confirm(browser["signInId"]).error().message, "invalid: unknown sign-in");
}

TEST_F(FrontSignIn, ARedirectWithAWrongStateEndsNoSignIn) {
  start();
  const json browser = begin("carol@example.test");
  ASSERT_EQ(browser.value("type", ""), "browser") << browser;
  complete_sign_in(*core, "org.velmora.tressavo:/oauth?code=forged&state=not-the-state");
  // The state matches no pending sign-in, so the step carries the zero id instead of carol's.
  const json failed = step_of("00000000-0000-0000-0000-000000000000", "failed");
  EXPECT_EQ(failed.value("reason", ""), "cancelled");
  // The real sign-in is still pending and finishes with its own redirect.
  browse_and_return(browser["url"], "carol");
  EXPECT_FALSE(step_of(browser["signInId"], "confirm").is_null());
}

TEST_F(FrontSignIn, HostsThatDnsNamedOutsideTheDomainWaitForThePersonsConfirmation) {
  start();
  // Counted before the begin, because the server's log already holds requests from other tests.
  const std::size_t asked_before = chat_requests()["requests"].size();
  const json ask = begin("eve@outside.test");
  ASSERT_EQ(ask.value("type", ""), "confirmHost") << ask;
  EXPECT_EQ(ask["host"], "127.0.0.1");
  EXPECT_FALSE(sign_in_page_to_open(ask.dump()));
  EXPECT_EQ(chat_requests()["requests"].size(), asked_before) << "nothing went to the chat server";
  // Cancelling the unconfirmed sign-in is harmless; the page then begins again with the host.
  EXPECT_EQ(cancel_sign_in(*core, *Uuid::parse(ask.value("signInId", ""))), "null");
  EXPECT_EQ(begin("eve@outside.test", "another.host").value("type", ""), "confirmHost");
  const json browser = begin("eve@outside.test", "127.0.0.1");
  EXPECT_EQ(browser.value("type", ""), "browser") << browser;
}

// The chat session is already open when the confirm step comes, so dropping the sign-in there has
// to close it on the server.
TEST_F(FrontSignIn, ACancelledSignInRevokesTheChatSessionItOpened) {
  start();
  const std::string id = sign_in("alice@example.test", "alice");
  const std::size_t before = session_deletes();
  EXPECT_EQ(cancel_sign_in(*core, *Uuid::parse(id)), "null");
  // The cancel answers before the DELETE has reached the server, so the count is polled. Exactly
  // one more is expected.
  EXPECT_TRUE(eventually([&] { return session_deletes() == before + 1; }))
      << "DELETE /auth/session was not sent";
  EXPECT_EQ(confirm(id).error().message, "invalid: unknown sign-in");
  EXPECT_EQ(cancel_sign_in(*core, *Uuid::parse(id)), "null") << "unknown ids are no error";
}

TEST_F(FrontSignIn, ConcurrentConfirmsGetDistinctPositionsAndColours) {
  start();
  const std::string a = sign_in("alice@example.test", "alice");
  const std::string b = sign_in("bob@example.test", "bob");
  auto pa = std::make_shared<std::promise<Result<std::string>>>();
  auto pb = std::make_shared<std::promise<Result<std::string>>>();
  // Both confirmations are sent before either is waited for, so they can overlap while the core
  // picks position and colour.
  confirm_sign_in(*core, *Uuid::parse(a), [pa](Result<std::string> r) { pa->set_value(r); });
  confirm_sign_in(*core, *Uuid::parse(b), [pb](Result<std::string> r) { pb->set_value(r); });
  // Taking the futures after the calls is fine: a promise keeps a value that was set earlier.
  auto fa = pa->get_future(), fb = pb->get_future();
  ASSERT_EQ(fa.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(fa.get());
  ASSERT_TRUE(fb.get());
  const auto list = core->accounts().accounts;
  ASSERT_EQ(list.size(), 2u);
  // Only that they differ is checked, since either confirmation may finish first.
  EXPECT_NE(list[0].position, list[1].position);
  EXPECT_NE(list[0].company_color, list[1].company_color);
}

// The sign-in begins as a browser one and changes to the device code under the same id. No
// redirect is handed back; polling alone brings it to the confirm step.
TEST_F(FrontSignIn, DeviceCodeApprovedAtTheProviderEndsInALiveAccount) {
  start();
  const json browser = begin("bob@example.test");
  const std::string id = browser["signInId"];
  const json code = device(id);
  ASSERT_EQ(code.value("type", ""), "deviceCode") << code;
  EXPECT_EQ(sign_in_page_to_open(code.dump()), code["verificationUrl"].get<std::string>());
  EXPECT_EQ(step_of(id, "deviceCode"), code);
  asio::io_context io;
  auto http = velmora::account::build_http_client({}, io.get_executor()).value();
  // Plays the person who types the code at the provider and approves it as bob.
  velmora::account::test::run(
      io, velmora::account::test::post_json(http, peers->idp->issuer + "/control/device",
                                            {{"user_code", code["userCode"]}, {"login", "bob"}}));
  ASSERT_FALSE(step_of(id, "confirm").is_null()) << "the poller did not reach the confirm step";
  const auto added = confirm(id);
  ASSERT_TRUE(added) << added.error().detail;
  EXPECT_TRUE(eventually([&] {
    auto a = account(json::parse(*added).get<std::string>());
    return a && a->connection == ConnectionState::Online;
  }));
}

// Each case plays a list of token replies and checks the reason in which the polling ends.
TEST_F(FrontSignIn, DeviceCodeAnswersOfTheProvider) {
  velmora::account::test::LogCapture log;
  start(30ms);
  struct Case {
    json token_replies;
    std::string reason;
  };
  const Case cases[] = {
      // slow_down only slows the polling; the code then runs out.
      {json::array({reply(400, {{"error", "slow_down"}}),
                    reply(400, {{"error", "authorization_pending"}}),
                    reply(400, {{"error", "expired_token"}})}),
       "expired"},
      {json::array({reply(400, {{"error", "access_denied"}})}), "cancelled"},
  };
  for (const auto& c : cases) {
    script_provider_with_device();
    const json browser = begin("dev@example.test");
    ASSERT_EQ(browser.value("type", ""), "browser") << browser;
    // The token replies must be in place before device(), because polling starts with the device
    // code.
    script("/token", c.token_replies);
    const std::string id = browser["signInId"];
    const json code = device(id);
    ASSERT_EQ(code.value("type", ""), "deviceCode") << code;
    EXPECT_EQ(code["userCode"], "WDJB-MJHT");
    EXPECT_EQ(step_of(id, "failed").value("reason", ""), c.reason);
    // The device code went to the token endpoint, and into no log line.
    const json sent = scripted_log();
    // The token request is the last one the provider saw, as the final reply ends the polling.
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().value("body", "").find("device_code=dc-secret-1"), std::string::npos);
  }
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("dc-secret-1"), std::string::npos) << line;
}

TEST_F(FrontSignIn, CancelStopsARunningDeviceCodePoller) {
  start(30ms);
  script_provider_with_device();
  const json browser = begin("dev@example.test");
  const std::string id = browser["signInId"];
  json pending = json::array();
  // At 30 ms a poll, 400 replies last about 12 s, far longer than the waits below, so the polling
  // cannot end for lack of answers.
  for (int i = 0; i < 400; ++i) pending.push_back(reply(400, {{"error", "authorization_pending"}}));
  script("/token", pending);
  // Drops what the begin step left in the log.
  scripted_log();
  ASSERT_EQ(device(id).value("type", ""), "deviceCode");
  ASSERT_TRUE(eventually([&] { return scripted_log().size() > 0; })) << "no poll";
  EXPECT_EQ(cancel_sign_in(*core, *Uuid::parse(id)), "null");
  // Lets a poll that was already on its way arrive; the read after it clears that poll from the
  // log.
  std::this_thread::sleep_for(100ms);
  scripted_log();
  // Ten poll waits of 30 ms, so a poller that was still running would show up in the log.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(scripted_log().size(), 0u) << "the poller kept asking after the cancel";
  // A cancel asked for by the person ends quietly: no `failed` step may come for this sign-in.
  for (const auto& s : sink->all())
    EXPECT_FALSE(s.value("signInId", "") == id && s.value("type", "") == "failed") << s;
  // An unknown sign-in is a failed step, not an error.
  EXPECT_EQ(device(id).value("reason", ""), "other");
}

}  // namespace
}  // namespace tressavo::core::front

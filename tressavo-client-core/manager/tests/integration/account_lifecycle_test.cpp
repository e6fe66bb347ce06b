// An account's life against real peers on loopback: the identity provider (testserver/idp, npm
// oidc-provider), the Node test chat server checking the provider's tokens, and gnome-keyring on
// a private session bus holding the secrets. Sign in and add → live → stop the core → start it
// again from the files and the keyring → the server expires the session → renewal → live again
// → remove → nothing of the account is left and it does not come back.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "../../../../velmora-account/oauth/tests/peers.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/account_auth.hpp"
#include "tressavo/core/manager/account_entry.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/pending_sign_in.hpp"
#include "tressavo/core/manager/removal_report.hpp"
#include "tressavo/core/manager/sign_in_step.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/environment.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/secret_store.hpp"
#include "velmora/account/sign_in.hpp"
#include "velmora/account/token_refresh.hpp"

namespace tressavo::core::manager {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using engine::ConnectionState;
using nlohmann::json;
using tressavo::testing::PeerProcess;

// Keeps the "signIn" events; the others are not looked at here.
struct SignInSink : EventSink {
  // Guards steps, because the core runs on the pool's threads while the test thread takes the
  // events out.
  std::mutex mutex;
  std::vector<CoreEvent> steps;
  void emit(CoreEvent e) override {
    if (e.kind != model::EventKind::SignIn) return;
    std::lock_guard lock(mutex);
    steps.push_back(std::move(e));
  }
  // Hands over the events and leaves the list empty, so each check covers just what has been
  // reported since the previous call.
  std::vector<CoreEvent> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(steps, {});
  }
};

// A bound for one task, so that a peer that does not answer fails a test instead of hanging the
// suite.
constexpr auto task_limit = 30s;

// Runs a task on the pool and waits for it, at most task_limit.
template <class T>
std::optional<T> await(asio::thread_pool& pool, asio::awaitable<T> task) {
  // The promise is shared with the completion handler because the task is not cancelled when the
  // wait runs out: it may finish later and must still find a live promise to fill.
  auto done = std::make_shared<std::promise<std::optional<T>>>();
  auto future = done->get_future();
  // The result travels as an optional because the handler is also called with a value when the
  // task threw, and T may have no default constructor.
  asio::co_spawn(pool, velmora::account::test::as_optional(std::move(task)),
                 [done](std::exception_ptr e, std::optional<T> v) {
                   if (e)
                     done->set_exception(e);
                   else
                     done->set_value(std::move(v));
                 });
  // Running out of time gives an empty result, which callers must check before they look at the
  // result of the task itself.
  if (future.wait_for(task_limit) != std::future_status::ready) return std::nullopt;
  // Rethrows an exception of the task here, on the test's thread.
  return future.get();
}

// Returns a value because await needs one to store: true then means that the runtimes have
// stopped, and an empty result means that time ran out. The pointer is taken by value, so the
// manager lives as long as the coroutine.
asio::awaitable<bool> stop_all(std::shared_ptr<Manager> m) {
  co_await m->stop_runtimes();
  co_return true;
}

// Peers are shared by the suite, while the data folder, the event sink and the thread pool are new
// for each test. A test therefore starts without account files, but the keyring and the chat
// server still hold what earlier tests left there.
class AccountLifecycle : public ::testing::Test {
 protected:
  // Gives the reason for the first prerequisite found missing, or an empty string when the checks
  // pass. It is asked twice: by the suite, which then starts nothing, and by each test, which then
  // skips with the reason.
  static std::string unavailable() {
    if (auto why = velmora::account::test::idp_unavailable(); !why.empty()) return why;
    if (!std::filesystem::exists(tressavo::testing::testserver_dir() / "node_modules" / "ws"))
      return "the test chat server's npm packages are missing: run scripts/setup";
    if (!tressavo::testing::find_on_path("dbus-run-session") ||
        !tressavo::testing::find_on_path("gnome-keyring-daemon"))
      return "dbus-run-session or gnome-keyring-daemon missing: run scripts/setup";
    return "";
  }

  // Started once for the suite: libsecret keeps its first bus connection for the process, and
  // starting the peers is most of the time.
  struct Peers {
    // Declared first and so destroyed last, after the processes that use this folder as their
    // home.
    testing::TempDir home;
    std::unique_ptr<PeerProcess> bus;
    std::unique_ptr<velmora::account::test::IdpPeer> idp;
    std::unique_ptr<PeerProcess> chat;
    std::string chat_base;
    std::string script;
  };
  // Stays null when a prerequisite is missing, so users have to test it first.
  static inline Peers* peers = nullptr;

  // Cannot skip or name a failure for each test from here, so it just returns at the first peer
  // that does not come up and leaves the later members empty. SetUp reads that state and turns it
  // into a message.
  static void SetUpTestSuite() {
    if (!unavailable().empty()) return;
    peers = new Peers;
    const auto& home = peers->home.path();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The shell prints the bus address, unlocks the keyring with a password from standard input,
    // prints "ready" and then blocks in read. The blocking matters: dbus-run-session ends the bus
    // as soon as its command exits.
    peers->bus = std::make_unique<PeerProcess>(std::vector<std::string>{
        "dbus-run-session", "--", "sh", "-c",
        "echo \"$DBUS_SESSION_BUS_ADDRESS\"; printf test-password | gnome-keyring-daemon "
        "--unlock --components=secrets >/dev/null 2>&1; echo ready; read line"});
    const std::string address = peers->bus->read_line();
    // The lines must be read in the order in which the shell prints them. The address is put into
    // the environment before any test opens the keyring, because the first connection is kept for
    // the rest of the process.
    if (address.empty() || peers->bus->read_line() != "ready") return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // Has to be running before the chat server, whose command line needs the issuer address.
    peers->idp = std::make_unique<velmora::account::test::IdpPeer>();
    if (!peers->idp->ok()) return;
    // The ports are given as 0 and the addresses in use are read from the server's first JSON
    // line, so runs do not depend on a fixed port being free.
    peers->chat = std::make_unique<PeerProcess>(std::vector<std::string>{
        "node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(), "--port", "0",
        "--script-port", "0", "--seed", "small", "--quiet", "--trusted-issuer", peers->idp->issuer,
        "--userinfo-url", peers->idp->issuer + "/me"});
    const auto ready = peers->chat->read_json_line();
    if (!ready || !ready->value("ready", false)) return;
    // Two addresses: base is the one the client signs in to, and script is the one through which
    // the tests inspect and change the server's state.
    peers->chat_base = ready->at("base").get<std::string>();
    peers->script = ready->at("script").get<std::string>();
  }
  // Runs after a partial start as well, hence the null checks; deleting a null pointer does
  // nothing.
  static void TearDownTestSuite() {
    if (peers && peers->chat) peers->chat->stop();
    if (peers && peers->bus) peers->bus->stop();
    delete peers;
    peers = nullptr;
  }

  // A missing prerequisite skips the test, but a peer that was expected to start and did not is a
  // failure. The assertions are fatal, so the test body does not run with empty addresses.
  void SetUp() override {
    if (auto why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(peers && peers->bus) << "the session bus did not start";
    ASSERT_TRUE(peers->idp && peers->idp->ok()) << "testserver/idp/idp.js did not start";
    ASSERT_FALSE(peers->chat_base.empty()) << "the test chat server did not start";
    idp = peers->idp.get();
    chat_base = peers->chat_base;
    script = peers->script;
    secrets = std::make_shared<velmora::account::KeyringSecrets>("org.velmora.tressavo.lifecycle");
  }

  // Joining makes sure that no pool thread is still running core code when the fixture's members
  // are destroyed.
  void TearDown() override {
    pool.stop();
    pool.join();
  }

  // Builds a core on the test's data folder, secret store and sink. Calling it again after
  // stopping the previous core is how the tests restart the client: what the new core knows comes
  // from the files, the keyring and the server. Gives null and records a failure if the start
  // fails.
  std::shared_ptr<Manager> start_core() {
    CoreConfig config;
    config.data_dir = data.path();
    config.secrets = secrets;
    config.device_label = "lifecycle test";
    config.platform = model::Platform::linux;
    // Short, so that reconnects fit well inside the 20-second waits of the tests.
    config.reconnect_base_delay = 50ms;
    CoreRuntime rt;
    // The core works on the pool's threads, which is why the test thread may block in await or
    // sleep while it makes progress.
    rt.executor = pool.get_executor();
    auto m = bootstrap_core(config, sink, std::nullopt, rt);
    EXPECT_TRUE(m) << (m ? "" : m.error().text());
    return m ? *m : nullptr;
  }

  // Welcomed by the server: the engine reports syncing, then online once the state pass ends.
  bool becomes_live(Manager& m, const common::Uuid& id) {
    // Looks every 50 ms for up to 20 seconds. An account that is not in the list counts as not
    // live yet, so this can be called right after a start; the answer is false only once the time
    // is up.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : m.account_list()) {
        if (e.id == id &&
            (e.connection == ConnectionState::Syncing || e.connection == ConnectionState::Online))
          return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  struct SignInRun {
    common::Uuid id;
    SignInStep step;
  };
  // Signs `login` in at the provider as the browser would, then runs the session step of the
  // core: the sign-in's id and the step it ended with.
  std::optional<SignInRun> sign_in_at_provider(Manager& core, const std::string& login) {
    // Both addresses are normalized, as the environment becomes part of the account and the issuer
    // is later used to build the key of its refresh token.
    velmora::account::Environment env;
    env.issuer = velmora::account::normalize_server_url(idp->issuer).value();
    env.tressavo = velmora::account::normalize_server_url(chat_base).value();
    auto client =
        await(pool, velmora::account::discover_issuer(
                        core.http(), env.issuer, std::string(velmora::account::kDesktopClientId)));
    // Two layers to check: an empty client means that the task ran out of time, an inner error
    // means that discovery itself failed.
    if (!client || !*client) {
      ADD_FAILURE() << (client ? client->error().text() : "no issuer");
      return std::nullopt;
    }
    const std::string email = login + "@example.test";
    auto request = velmora::account::build_authorization_request(**client, email);
    if (!request) return std::nullopt;
    // Holds the state, code verifier and nonce of the request, without which the redirect that
    // comes back could not be matched and its code not exchanged. It is local because it serves
    // this one sign-in.
    velmora::account::PendingSignIns browser;
    const auto sign_in = common::Uuid::new_v7().value();
    browser.insert(sign_in, velmora::account::PendingSignIn{
                                email, **client, request->url, request->state,
                                request->code_verifier, (*client)->redirect_uri, request->nonce});
    auto redirect = await(pool, velmora::account::test::browse_sign_in(core.http(), idp->issuer,
                                                                       request->url, login));
    if (!redirect || redirect->empty()) return std::nullopt;
    auto outcome = await(pool, velmora::account::complete_browser_sign_in(browser, *redirect));
    // An outcome can be there and still carry an error in place of tokens, so the tokens are
    // checked separately before they are dereferenced.
    if (!outcome || !outcome->tokens) {
      ADD_FAILURE() << (outcome ? outcome->tokens.error().text() : "no outcome");
      return std::nullopt;
    }
    // Must come before complete_sign_in, which is given the same id but not the email or the
    // environment. The id links the steps: add_account later takes it to confirm the sign-in.
    core.put_pending_sign_in(sign_in, PendingAccount{email, env, std::nullopt, {}});
    auto step = await(pool, core.complete_sign_in(sign_in, **client, *outcome->tokens));
    if (!step) return std::nullopt;
    return SignInRun{sign_in, *step};
  }

  // Signs alice in and confirms the sign-in; the new account's id.
  std::optional<common::Uuid> sign_in_alice(Manager& core) {
    // Two stages: the session step has to end in Confirm, and only add_account then creates the
    // account. The returned id is the account's, which add_account supplies, not the id of the
    // sign-in.
    auto run = sign_in_at_provider(core, "alice");
    if (!run) return std::nullopt;
    EXPECT_TRUE(std::holds_alternative<SignInStep::Confirm>(run->step.value))
        << sign_in_step_json(run->step).dump();
    auto added = await(pool, core.add_account(run->id));
    if (!added || !*added) {
      ADD_FAILURE() << (added ? added->error().text() : "no outcome");
      return std::nullopt;
    }
    return **added;
  }

  // Empty both when the keyring fails and when it has no entry, so a test that must tell the two
  // apart asks the store directly.
  std::optional<std::string> stored_session(const common::Uuid& id) {
    auto s = secrets->get(session_secret_key(id));
    if (!s || !*s) return std::nullopt;
    return (*s)->expose();
  }

  testing::TempDir data;
  velmora::account::test::IdpPeer* idp = nullptr;
  std::string chat_base;
  std::string script;
  std::shared_ptr<velmora::account::SecretStore> secrets;
  std::shared_ptr<SignInSink> sink = std::make_shared<SignInSink>();
  asio::thread_pool pool{2};
};

TEST_F(AccountLifecycle, SignInRestartRenewalAndRemoval) {
  auto core = start_core();
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->account_ids().empty());

  const auto signed_in = sign_in_alice(*core);
  ASSERT_TRUE(signed_in);
  const common::Uuid id = *signed_in;
  EXPECT_TRUE(becomes_live(*core, id));
  // Kept for three later uses: to name the session the server should expire, to notice that it was
  // replaced, and to compare the two.
  const auto first_session = stored_session(id);
  ASSERT_TRUE(first_session);

  // Stop the core and start it again: the account comes back from accounts.json and the keyring.
  ASSERT_TRUE(await(pool, stop_all(core)));
  // The last reference here goes before the new core starts, so that two managers do not work on
  // the same files.
  core.reset();
  core = start_core();
  ASSERT_TRUE(core);
  ASSERT_EQ(core->account_ids(), std::vector{id});
  EXPECT_EQ(core->active_account(), id);
  EXPECT_TRUE(becomes_live(*core, id));
  // Identifies the authentication object before the renewal, so that its replacement can be proved
  // below.
  const auto before = (*core->auth_state(id))->instance_id();

  // The server ends the session: the runtime reports it, the manager renews it with a fresh
  // provider token from the stored refresh token, and the account is live on the new session.
  auto http = core->http();
  auto expired =
      await(pool, velmora::account::test::post_json(http, script + "/model/sessions/expire",
                                                    json{{"session", *first_session}}));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 200u) << expired->body;
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Waits for both conditions: the stored session must have changed and the renewal must have
  // finished. Stopping at the new secret alone could look at the account while the manager is
  // still putting the new state in place.
  while (std::chrono::steady_clock::now() < until &&
         (stored_session(id) == first_session || core->renewal_running(id)))
    std::this_thread::sleep_for(50ms);
  const auto renewed = stored_session(id);
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, *first_session);
  EXPECT_FALSE(core->session_is_expired(id));
  auto auth = core->auth_state(id);
  ASSERT_TRUE(auth);
  // The renewal installs a new authentication object and does not alter the old one in place.
  EXPECT_NE((*auth)->instance_id(), before);
  EXPECT_TRUE(becomes_live(*core, id));

  // Removal leaves no file, database or secret, and the account does not return.
  auto record = core->active_account_summary(id);
  // Taken before the removal, because the issuer and subject needed for the refresh token's key
  // are gone from the core afterwards.
  ASSERT_TRUE(record);
  auto removed = await(pool, core->remove_account(id, false));
  ASSERT_TRUE(removed && *removed);
  EXPECT_TRUE((*removed)->ok());
  const auto db = store::account_db_path(data.path(), id);
  // Besides the database itself, SQLite may keep a write-ahead log and a shared-memory file beside
  // it, and each can outlive a removal that deletes just the main file.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(db.string() + suffix)) << suffix;
  EXPECT_FALSE(stored_session(id));
  const auto refresh_key =
      velmora::account::refresh_token_key(record->environment.issuer, record->sub);
  auto refresh = secrets->get(refresh_key);
  // The lookup has to succeed and find nothing; a keyring that failed to answer would not prove
  // that the token is gone.
  ASSERT_TRUE(refresh);
  EXPECT_FALSE(*refresh);
  // A refresh of the removed account that was under way, its rotated token not yet written,
  // writes nothing back.
  {
    // The authentication object taken before the removal is still held here, as a refresh under
    // way would hold it.
    const auto oauth = (*auth)->oauth();
    {
      // The lock is released at the end of this inner block, before the test blocks on a refresh
      // that runs on another thread.
      std::lock_guard guard(oauth->lock);
      oauth->unsaved_refresh_token = common::Secret("rotated-meanwhile");
    }
    const auto late = await(pool, velmora::account::refresh_access_token(oauth));
    ASSERT_TRUE(late);
    // The task finishes in time, but its result has to be an error.
    EXPECT_FALSE(*late);
    refresh = secrets->get(refresh_key);
    ASSERT_TRUE(refresh);
    EXPECT_FALSE(*refresh);
  }
  // Starts once more from the same folder to show that neither the files nor the keyring bring the
  // account back.
  ASSERT_TRUE(await(pool, stop_all(core)));
  core.reset();
  core = start_core();
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->account_ids().empty());
  ASSERT_TRUE(await(pool, stop_all(core)));
}

TEST_F(AccountLifecycle, SendThenCatchUpWhatArrivedWhileStopped) {
  auto core = start_core();
  ASSERT_TRUE(core);
  const auto id = sign_in_alice(*core);
  ASSERT_TRUE(id);
  ASSERT_TRUE(becomes_live(*core, *id));
  auto http = core->http();
  const auto model = await(pool, velmora::account::test::get_json(http, script + "/model"));
  ASSERT_TRUE(model);
  std::optional<common::Uuid> general;
  // Channel ids are taken from the server at run time, so the channel is found by its name. An id
  // that does not parse leaves general empty, and the assertion after the loop stops the test.
  for (const auto& ch : (*model)["channels"])
    if (ch.value("name", "") == "general") {
      if (auto parsed = common::Uuid::parse(ch.value("id", ""))) general = *parsed;
    }
  ASSERT_TRUE(general);

  // Sent through the runtime: the server has it once the outbox is acknowledged.
  auto runtime = core->find_account_runtime(*id);
  ASSERT_TRUE(runtime);
  // The engine's command reply, as it declares it.
  auto [tx, rx] = runtime::make_oneshot<common::Result<common::Uuid, model::CoreError>>();
  engine::Draft draft;
  draft.body = "hello from the client";
  engine::RuntimeCommand send{
      engine::RuntimeCommand::Send{std::move(draft), *general, std::move(tx)}};
  // Queues the command without waiting, so success here only means that the queue took it; the
  // outcome arrives through rx.
  ASSERT_TRUE(runtime->commands.try_send(std::move(send)));
  auto sent = await(pool, rx.receive());
  // Three layers: the wait finished in time, a reply arrived, and the reply is an id and not an
  // error.
  ASSERT_TRUE(sent && *sent && **sent);
  // Reads the newest message from the account's local store and not from the server. Gives an
  // empty string when the account or a message is missing, so it can be polled while a core is
  // still starting. The manager is a parameter because the core is replaced halfway through the
  // test.
  const auto latest = [&](Manager& m) -> std::string {
    for (const auto& snap : m.account_snapshots()) {
      if (snap.id != *id) continue;
      auto msg = snap.store->latest_message(*general);
      if (msg && *msg) return (*msg)->body;
    }
    return "";
  };
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until && latest(*core) != "hello from the client")
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(latest(*core), "hello from the client");

  // Stopped while bob writes; the restarted core catches up.
  ASSERT_TRUE(await(pool, stop_all(core)));
  // No core exists while bob's message is posted, so it cannot arrive live. The HTTP client taken
  // from the old core earlier is kept alive by the test's own handle.
  core.reset();
  auto posted =
      await(pool, velmora::account::test::post_json(http, script + "/model/messages",
                                                    json{{"channel", "general"},
                                                         {"author", "bob@example.test"},
                                                         {"body", "written while you were away"}}));
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200u) << posted->body;
  core = start_core();
  ASSERT_TRUE(core);
  until = std::chrono::steady_clock::now() + 20s;
  // The stored message from before the stop is the newest at first, so the loop waits for the
  // exact text and not for any message.
  while (std::chrono::steady_clock::now() < until && latest(*core) != "written while you were away")
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(latest(*core), "written while you were away");
  ASSERT_TRUE(await(pool, stop_all(core)));
}

TEST_F(AccountLifecycle, RefusedAndRepeatedSignInsEndInTheFailedStep) {
  auto core = start_core();
  ASSERT_TRUE(core);
  // The provider knows mallory, the chat server has no user with that address.
  const auto refused = sign_in_at_provider(*core, "mallory");
  ASSERT_TRUE(refused);
  // Carries the id of the sign-in, so the comparison also proves that the failure is reported for
  // the right attempt.
  const SignInStep not_enabled{SignInStep::Failed{refused->id, SignInFailure::NotEnabled}};
  EXPECT_EQ(refused->step, not_enabled) << sign_in_step_json(refused->step).dump();
  // Exactly one event, equal to the returned step; taking it also clears the list for the checks
  // on alice.
  EXPECT_EQ(sink->taken(), std::vector{sign_in_event(not_enabled)});
  auto confirmed = await(pool, core->add_account(refused->id));
  ASSERT_TRUE(confirmed);
  // A failed sign-in leaves nothing to confirm, so its id is as unknown as one never used.
  EXPECT_EQ(confirmed->error(), model::CoreError::invalid("unknown sign-in"));
  EXPECT_TRUE(core->account_ids().empty());

  // Alice is added; her second sign-in finds the account there and ends without a new one.
  const auto first = sign_in_at_provider(*core, "alice");
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<SignInStep::Confirm>(first->step.value))
      << sign_in_step_json(first->step).dump();
  auto added = await(pool, core->add_account(first->id));
  ASSERT_TRUE(added && *added);
  const auto id = **added;
  // Two events in this order: the request to confirm, then the completion, which ties the
  // sign-in's id to the new account's id.
  EXPECT_EQ(sink->taken(),
            (std::vector{sign_in_event(first->step),
                         sign_in_event(SignInStep{SignInStep::Done{first->id, id}})}));
  const auto again = sign_in_at_provider(*core, "alice");
  ASSERT_TRUE(again);
  const SignInStep already{SignInStep::Failed{again->id, SignInFailure::AlreadyAdded}};
  EXPECT_EQ(again->step, already) << sign_in_step_json(again->step).dump();
  // The second attempt fails in the session step, with no Confirm event before it, so the user is
  // not asked to confirm an account that is there already.
  EXPECT_EQ(sink->taken(), std::vector{sign_in_event(already)});
  EXPECT_EQ(core->account_ids(), std::vector{id});

  // The keyring is shared by the suite, so the account is removed to keep its secrets from
  // reaching another test.
  auto removed = await(pool, core->remove_account(id, false));
  ASSERT_TRUE(removed && *removed);
  ASSERT_TRUE(await(pool, stop_all(core)));
}

}  // namespace
}  // namespace tressavo::core::manager

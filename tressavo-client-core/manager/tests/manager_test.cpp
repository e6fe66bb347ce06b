// The manager over real stores and a file secret store in a temporary data folder, with the
// chat server and the identity provider replaced by the manager's seams. Runtimes start idle
// (background work off), so nothing dials out.
#include "tressavo/core/manager/manager.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "../../../velmora-account/oauth/tests/peers.hpp"
#include "manager_test_support.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/event_writer.hpp"
#include "tressavo/core/manager/channel_helpers.hpp"
#include "tressavo/core/manager/known_accounts.hpp"
#include "tressavo/core/manager/member_views.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::manager {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using common::Secret;
using engine::ConnectionState;
using engine::RuntimeEvent;
using model::CoreError;
using test_support::id_of;
using test_support::record_of;
using velmora::account::AccountError;

// Keeps emitted events in order, so tests can compare whole sequences and not just look for one
// event. The mutex guards the vector, and code that reads events directly has to take it as well.
struct RecordingSink : EventSink {
  std::mutex mutex;
  std::vector<CoreEvent> events;
  void emit(CoreEvent e) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  // Returns copies made under the lock, so the result stays valid when more events arrive or
  // clear() runs.
  std::vector<std::string> types() {
    std::lock_guard lock(mutex);
    std::vector<std::string> t;
    for (const auto& e : events) t.push_back(e.type);
    return t;
  }
  // Tests call this just before the step they check, so that events from the start or from setup
  // do not end up in the expected list.
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
};

// Files on disk, with switches that make chosen operations fail.
struct FlakySecrets : velmora::account::SecretStore {
  explicit FlakySecrets(std::filesystem::path dir) : files(std::move(dir)) {}
  // The working store behind the switches. A switched-off operation returns before it gets here,
  // so a failed set or remove leaves the stored value as it was.
  velmora::account::FileSecrets files;
  bool fail_get = false;
  bool fail_set = false;
  std::string fail_remove_prefix;  // removes of keys starting so fail
  std::expected<std::optional<Secret>, AccountError> get(std::string_view key) override {
    if (fail_get) return std::unexpected(AccountError::secret_store("keyring unavailable"));
    return files.get(key);
  }
  std::expected<void, AccountError> set(std::string_view key, const Secret& value) override {
    if (fail_set) return std::unexpected(AccountError::secret_store("keyring unavailable"));
    return files.set(key, value);
  }
  std::expected<void, AccountError> remove(std::string_view key) override {
    // Any string starts with the empty prefix, so without the empty check the default setting
    // would make every remove fail.
    if (!fail_remove_prefix.empty() && key.starts_with(fail_remove_prefix))
      return std::unexpected(AccountError::secret_store("keyring unavailable"));
    return files.remove(key);
  }
};

// Builds the server's answer for the same user, device and company as the record, which is what a
// renewal or replacement accepts. Tests that need a mismatch overwrite user_id afterwards.
model::SessionCreated session_for(const AccountRecord& r, std::string token) {
  model::SessionCreated s;
  s.session = common::Secret(std::move(token));
  s.device_id = r.device_id;
  s.user_id = r.user_id;
  s.company.id = r.company_id;
  s.company.name = r.company_name;
  return s;
}

// Shared ground for the tests: one folder, one secret store, one loop and one manual clock. A test
// saves records, sets the seams it needs, calls start(), and then moves the loop on with run() or
// settle(). Because folder and secrets outlive a manager, a test can start a second one on the
// same data.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    secrets = std::make_shared<FlakySecrets>(dir.path() / "secrets");
  }

  // Saves the records as accounts.json, each with a session secret unless listed in `no_session`.
  void save_records(const std::vector<AccountRecord>& records,
                    const std::set<std::uint8_t>& no_session = {}) {
    std::filesystem::create_directories(dir.path() / "accounts");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and a later read sees all of it.
    std::ofstream(dir.path() / "accounts.json") << serialize_accounts(records);
    for (const auto& r : records) {
      // Accounts are picked by the last byte of their id: with {3}, the record whose id ends in
      // byte 3 gets no secret and will ask for a sign-in.
      if (no_session.contains(r.id.bytes[15])) continue;
      ASSERT_TRUE(secrets->set(session_secret_key(r.id), common::Secret("session-" + r.email)));
    }
  }

  // The seams are handed over here, so tests that script the identity provider or the chat server
  // set them first. A failed bootstrap is recorded and gives null, which is why callers assert the
  // pointer before using it.
  std::shared_ptr<Manager> start() {
    auto m = test_support::bootstrap_on_loop(test_support::idle_config(dir.path(), secrets), sink,
                                             io, clock, seams);
    EXPECT_TRUE(m) << (m ? "" : m.error().text());
    return m ? *m : nullptr;
  }

  // Runs one coroutine to its end on the fixture's loop and returns its result. It gives up after
  // 2000 rounds of at most 5 ms, about ten seconds, so a task that hangs fails the test and does
  // not block it forever.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
      // Rethrowing here carries the exception out of io.run_for() and into the test that called
      // run().
      if (e) std::rethrow_exception(e);
      out.emplace(std::move(v));
    });
    for (int i = 0; i < 2000 && !out; ++i) {
      // A loop that has run out of work stays stopped, and run_for() would then return at once
      // without running anything until restart() is called.
      io.restart();
      io.run_for(5ms);
    }
    EXPECT_TRUE(out.has_value()) << "the task did not finish";
    // There is no T to return at this point, so the test has to leave by an exception. The
    // expectation above has already recorded the failure.
    if (!out) throw std::runtime_error("task did not finish");
    return std::move(*out);
  }

  // Runs what is ready without waiting: poll() never blocks, and the repeated rounds let handlers
  // that post further handlers get through. Steps that depend on real input or output need a loop
  // with run_for() instead, as the renewal tests use.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      io.restart();
      io.poll();
    }
  }

  // The identity provider's refresh, for any account, gives token, valid for an hour.
  void refresh_gives(std::string token) {
    // There are two layers: the seam ignores the account it is asked about and returns a refresh
    // function, and each call of that function starts a coroutine. The inner function copies the
    // token, so it can be asked again and gives the same one.
    seams.refresh = [this, token = std::move(token)](auto) -> AccountAuth::Refresh {
      return [this, token]() -> asio::awaitable<std::expected<engine::AccessToken, CoreError>> {
        // The expiry is counted from the manual clock at the moment of the refresh, so advancing
        // the clock in a test ages the tokens already handed out.
        co_return engine::AccessToken{common::Secret(token),
                                      common::Timestamp{clock->wall_now().micros + 3'600'000'000}};
      };
    };
  }

  // An id that is not listed gives Idle, the same as an idle account. A test that expects
  // SignInRequired therefore also proves that the account is listed.
  ConnectionState connection(Manager& m, const common::Uuid& id) {
    for (const auto& e : m.account_list())
      if (e.id == id) return e.connection;
    return ConnectionState::Idle;
  }

  // Members are destroyed in reverse order, so the folder, declared first, goes last, after the
  // secret store and the loop that may still hold things using it.
  testing::TempDir dir;
  // The manager gets this same object, so a switch flipped after start() takes effect on its next
  // call.
  std::shared_ptr<FlakySecrets> secrets;
  asio::io_context io;
  // Time stands still until a test advances it, which makes lease ends, token lifetimes and retry
  // delays exact.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  ManagerSeams seams;
};

// ---- start ----

TEST_F(ManagerTest, StartReopensEveryAccountAndMakesTheFirstOfTheFileActive) {
  auto a = record_of(1), b = record_of(2), c = record_of(3);
  b.last_used = common::Timestamp{5};
  save_records({a, b, c}, {3});
  auto m = start();
  ASSERT_TRUE(m);
  // c keeps its place in the list although it has no runtime, so the order is that of the saved
  // file.
  EXPECT_EQ(m->account_ids(), (std::vector{a.id, b.id, c.id}));
  EXPECT_EQ(m->active_account(), a.id);
  // a and b have a session secret and a store, and so both get a runtime. The two lookups reach it
  // in different ways.
  EXPECT_TRUE(m->find_account_runtime(a.id));
  EXPECT_TRUE(m->auth_state(b.id));
  // No session: listed, asking for a sign-in, without a runtime.
  EXPECT_EQ(connection(*m, c.id), ConnectionState::SignInRequired);
  EXPECT_EQ(m->find_account_runtime(c.id).error(), CoreError(CoreError::SignInRequired{}));
  EXPECT_EQ(m->auth_state(c.id).error(), CoreError(CoreError::SignInRequired{}));
}

TEST_F(ManagerTest, AnAccountThatCannotOpenDoesNotStopTheOthers) {
  auto a = record_of(1), b = record_of(2);
  save_records({a, b});
  // b's database path is a folder: its store cannot open.
  std::filesystem::create_directories(store::account_db_path(dir.path(), b.id));
  // The start as a whole succeeds even though one of its accounts fails to open.
  auto m = start();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->account_ids(), (std::vector{a.id, b.id}));
  EXPECT_TRUE(m->find_account_runtime(a.id));
  // A store that cannot open ends in the same state as an absent session: the account is listed
  // and asks for a sign-in.
  EXPECT_EQ(connection(*m, b.id), ConnectionState::SignInRequired);
  // Its record stays in the file.
  ASSERT_TRUE(m->save_accounts());
  auto again = read_accounts_file(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 2u);
}

TEST_F(ManagerTest, RuntimeStartLoadsTheStoredChannelsAndRefusesAnEnvironmentWithoutChatServer) {
  auto a = record_of(1);
  save_records({a});
  {
    auto s = store::open_store_file(store::account_db_path(dir.path(), a.id));
    ASSERT_TRUE(s);
    store::ChannelRecord ch;
    ch.id = id_of(50);
    // Sequence 4 against a last read of 2 makes the channel unread. The mention count is stored
    // separately and becomes the number in the badge.
    ch.last_seq = 4;
    ch.last_read_seq = 2;
    ch.mention_count = 3;
    const store::StoreWrite w{store::StoreWrite::PutChannel{ch}};
    // The batch takes a span, so the single write is passed as a span of length one.
    ASSERT_TRUE(s->write_batch(std::span(&w, 1)));
  }
  auto m = start();
  ASSERT_TRUE(m);
  auto list = m->account_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].badge, (UnreadCounts{true, 3}));

  auto b = record_of(2);
  // Clearing the server address while the session secret below exists leaves the environment as
  // the only thing wrong with this account.
  b.environment.tressavo.reset();
  ASSERT_TRUE(secrets->set(session_secret_key(b.id), common::Secret("s")));
  auto st = store::open_store_memory();
  ASSERT_TRUE(st);
  auto started =
      m->start_account_runtime(b, false, std::make_shared<store::SqliteStore>(std::move(*st)));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), CoreError::invalid("environment without tressavo"));
  // The refusal must come before the account is added, so the count is still that of a alone.
  EXPECT_EQ(m->account_ids().size(), 1u);
}

// The start reads each store's account meta once: a member's signed-in user reaches the
// runtime's state; a guest in another company starts from an empty store instead.
TEST_F(ManagerTest, ReopenKeepsAMembersHistoryAndWipesAGuests) {
  auto member = record_of(1), guest = record_of(2);
  save_records({member, guest});
  // Both accounts get the same stored channel and differ in role and ids, so a different outcome
  // after the start comes from the role.
  for (auto [record, role] :
       {std::pair{member, model::Role::member}, {guest, model::Role::guest}}) {
    auto s = store::open_store_file(store::account_db_path(dir.path(), record.id));
    ASSERT_TRUE(s);
    store::AccountMeta meta;
    meta.me.emplace();
    meta.me->user.id = record.user_id;
    meta.me->user.role = role;
    store::ChannelRecord ch;
    ch.id = id_of(50);
    ch.last_seq = 4;
    // Meta and channel go into one batch, so each store holds both before the manager opens it.
    const std::vector<store::StoreWrite> writes{
        store::StoreWrite{store::StoreWrite::PutMeta{meta}},
        store::StoreWrite{store::StoreWrite::PutChannel{ch}}};
    ASSERT_TRUE(s->write_batch(writes));
  }
  auto m = start();
  ASSERT_TRUE(m);
  std::map<common::Uuid, std::pair<std::size_t, std::optional<common::Uuid>>> seen;
  for (const auto& snap : m->account_snapshots()) {
    // The pair is built inside the read callback and returned by value, so it can be kept after
    // the callback has ended.
    seen[snap.id] = snap.state->with_read([](const engine::RuntimeStateData& d) {
      return std::pair{d.channels.size(), d.me ? std::optional(d.me->user.id) : std::nullopt};
    });
  }
  // The member comes back with its one channel and its own user. For the guest both are gone: no
  // channels, and no signed-in user in the state.
  EXPECT_EQ(seen[member.id], (std::pair{std::size_t{1}, std::optional(member.user_id)}));
  EXPECT_EQ(seen[guest.id], (std::pair{std::size_t{0}, std::optional<common::Uuid>{}}));
}

TEST_F(ManagerTest, SecretStoreFailureAtRuntimeStartAddsNothing) {
  auto m = start();
  ASSERT_TRUE(m);
  // Turned on only now, because the bootstrap above has to succeed. The runtime start then fails
  // on reading the session secret.
  secrets->fail_get = true;
  auto st = store::open_store_memory();
  ASSERT_TRUE(st);
  auto r = m->start_account_runtime(record_of(1), false,
                                    std::make_shared<store::SqliteStore>(std::move(*st)));
  ASSERT_FALSE(r);
  // A store that cannot be read gives an Account error and not SignInRequired, so a locked keyring
  // is not mistaken for an ended session.
  EXPECT_TRUE(r.error().is<CoreError::Account>());
  EXPECT_TRUE(m->account_ids().empty());
}

TEST_F(ManagerTest, KnownAccountIndexIsKeptOnlyOnApplePlatforms) {
  struct Case {
    model::Platform platform;
    std::size_t preloaded;
    bool remembered;
  };
  // Linux never writes the index, macOS adds the account, and iOS with 100 entries already in
  // place leaves it unchanged.
  for (const Case c :
       {Case{model::Platform::linux, 0, false}, Case{model::Platform::macos, 0, true},
        Case{model::Platform::ios, 100, false}}) {
    SCOPED_TRACE(static_cast<int>(c.platform));
    // A fresh folder per case keeps the secret stores apart. With a shared one, the macOS entry
    // would still be there in the iOS case.
    testing::TempDir d;
    auto s = std::make_shared<FlakySecrets>(d.path() / "secrets");
    std::vector<Hint> hints;
    for (std::size_t i = 0; i < c.preloaded; ++i) hints.push_back({"i", std::to_string(i), "e"});
    if (c.preloaded) {
      ASSERT_TRUE(save_account_index(secret_store_index(*s), hints));
    }
    auto a = record_of(1);
    // The runtime start reads the session secret, so it has to be stored under this account's key
    // beforehand.
    ASSERT_TRUE(s->set(session_secret_key(a.id), common::Secret("s")));
    CoreConfig cfg = test_support::idle_config(d.path(), s);
    cfg.platform = c.platform;
    auto m = test_support::bootstrap_on_loop(cfg, sink, io, clock);
    ASSERT_TRUE(m);
    auto st = store::open_store_memory();
    ASSERT_TRUE((*m)->start_account_runtime(a, false,
                                            std::make_shared<store::SqliteStore>(std::move(*st))));
    auto index = load_account_index(secret_store_index(*s));
    ASSERT_TRUE(index);
    // The preloaded subs are plain numbers, so the account is looked up by its own sub and not by
    // its position.
    const bool found =
        std::any_of(index->begin(), index->end(), [&](const Hint& h) { return h.sub == a.sub; });
    EXPECT_EQ(found, c.remembered);
    // Checks the size as well as the presence: 0, then 0 + 1, then 100 + 0. The last one shows
    // that no old entry was pushed out to make room.
    EXPECT_EQ(index->size(), c.preloaded + (c.remembered ? 1 : 0));
  }
}

// ---- lookups ----

TEST_F(ManagerTest, LookupsApplyTheGuestLeaseAndTellSignInFromUnknown) {
  auto a = record_of(1), g = record_of(2);
  g.managed_guest = true;
  save_records({a, g});
  auto m = start();
  ASSERT_TRUE(m);
  const auto now = clock->wall_now();
  GuestLease lease;
  lease.until = now;
  // The lease ends exactly at the present moment, which tests the boundary: it has to be later
  // than now to count.
  ASSERT_TRUE(m->set_guest_lease(g.id, lease));

  // An unknown id and a guest whose lease has ended give the same error, so callers treat such a
  // guest as an account that is not there.
  EXPECT_EQ(m->active_account_summary(id_of(9)).error(), CoreError(CoreError::UnknownAccount{}));
  // A lease that ends now has ended.
  EXPECT_EQ(m->active_account_summary(g.id).error(), CoreError(CoreError::UnknownAccount{}));
  // This lookup does not apply the lease: the account is still a guest account after its lease has
  // ended.
  EXPECT_TRUE(m->is_guest_account(g.id));
  // One second more is enough to make the guest visible again, since the lease is compared with
  // the clock at each lookup.
  lease.until = common::Timestamp{now.micros + 1'000'000};
  ASSERT_TRUE(m->set_guest_lease(g.id, lease));
  EXPECT_TRUE(m->active_account_summary(g.id));
  EXPECT_EQ(m->account_is_guest(g.id), true);
  EXPECT_EQ(m->account_email_lower(a.id), "user1@example.test");

  auto rest = m->rest_client(a.id);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->base_url, "http://127.0.0.1:9");
  ASSERT_TRUE(secrets->remove(session_secret_key(a.id)));
  // The secret is read at the time of the call. Deleting it shows at once as SignInRequired,
  // although the runtime of the account is still there.
  EXPECT_EQ(m->rest_client(a.id).error(), CoreError(CoreError::SignInRequired{}));
  secrets->fail_get = true;
  // A failing read stays distinct from an absent secret: the first is an Account error, the second
  // asks for a sign-in.
  EXPECT_TRUE(m->rest_client(a.id).error().is<CoreError::Account>());
}

TEST_F(ManagerTest, CachedAccessTokenIsReusedOnlyWithMoreThanTwoMinutesLeft) {
  const auto now = clock->wall_now();
  struct Case {
    std::int64_t left_s;
    bool refreshed;
  };
  // The limit of 120 seconds is exclusive. With 121 seconds left the cached token is used again,
  // and with exactly 120 a new one is fetched.
  for (const Case c : {Case{121, false}, Case{120, true}}) {
    int calls = 0;
    AccountAuth auth(
        id_of(1), nullptr, [&]() -> asio::awaitable<std::expected<engine::AccessToken, CoreError>> {
          ++calls;
          // The first call fills the cache with the lifetime under test. A second call, if there
          // is one, gives a token with a full hour.
          const std::int64_t left = calls == 1 ? c.left_s : 3600;
          co_return engine::AccessToken{common::Secret(calls == 1 ? "old" : "new"),
                                        common::Timestamp{now.micros + left * 1'000'000}};
        });
    // The runtime's forced refresh fills the cache.
    ASSERT_TRUE(run(auth.force_access_token_refresh()));
    auto token = run(auth.access_token(now));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->expose(), c.refreshed ? "new" : "old") << c.left_s;
    // The forced refresh accounts for one call, so a count of 2 means that access_token() fetched
    // again and 1 means that it used the cache.
    EXPECT_EQ(calls, c.refreshed ? 2 : 1);
  }
}

// ---- the host ----

TEST_F(ManagerTest, HostFansOutSidebarChangesAndDropsEventsOfAReplacedRuntime) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  // Each runtime has its own instance id, and events carry the id of the runtime that sent them.
  // The manager compares it with the current one before it acts.
  const auto instance = (*m->auth_state(a.id))->instance_id();
  const CoreEvent changed = engine::account_event("sidebarChanged", a.id);
  sink->clear();
  // The event itself goes out first. The two events about the account list and the totals follow
  // it, because a sidebar change can alter the account's badge.
  m->on_runtime_event(a.id, instance, RuntimeEvent{RuntimeEvent::Emit{changed}});
  EXPECT_EQ(sink->types(),
            (std::vector<std::string>{"sidebarChanged", "accountsChanged", "allChanged"}));
  sink->clear();
  // Id 77 is not the running instance, so this plays an event that a replaced runtime sent too
  // late.
  m->on_runtime_event(a.id, id_of(77), RuntimeEvent{RuntimeEvent::Emit{changed}});
  m->on_runtime_event(
      a.id, id_of(77),
      RuntimeEvent{RuntimeEvent::Notice{a.id, {engine::SessionNotice::SessionExpired{}}}});
  EXPECT_TRUE(sink->types().empty());
  // Dropping has to cover notices as well as events for the interface. Otherwise a late notice
  // from an old runtime would mark the new session as expired.
  EXPECT_FALSE(m->session_is_expired(a.id));
}

TEST_F(ManagerTest, GuestGoingOfflineReportsTotalsAndSavedFirst) {
  auto g = record_of(1);
  g.managed_guest = true;
  save_records({g});
  auto m = start();
  ASSERT_TRUE(m);
  const auto instance = (*m->auth_state(g.id))->instance_id();
  struct Case {
    const char* state;
    bool online;
    std::vector<std::string> types;
  };
  // Going offline puts allChanged and savedChanged ahead of the connection event, so the totals
  // come without the guest first. Coming online has just the connection event and the two that
  // follow it.
  const Case cases[] = {
      {"offline",
       false,
       {"allChanged", "savedChanged", "connectionChanged", "accountsChanged", "allChanged"}},
      {"online", true, {"connectionChanged", "accountsChanged", "allChanged"}},
  };
  for (const auto& c : cases) {
    nlohmann::ordered_json data;
    data["accountId"] = common::to_string(g.id);
    data["state"] = c.state;
    CoreEvent changed{"connectionChanged", data.dump()};
    // The connection state travels twice, in the JSON text and as a plain field on the event, and
    // a test event has to set both alike.
    changed.online = c.online;
    sink->clear();
    m->on_runtime_event(g.id, instance, RuntimeEvent{RuntimeEvent::Emit{changed}});
    EXPECT_EQ(sink->types(), c.types) << c.state;
  }
}

TEST_F(ManagerTest, NotificationFilterFollowsTheAccountsSettings) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  const auto instance = (*m->auth_state(a.id))->instance_id();
  // Sends one alert and tells whether it got through. Exactly one recorded event means that it
  // passed, and none means that the filter held it back.
  auto alert = [&](bool mentions_me) {
    nlohmann::ordered_json data;
    data["accountId"] = common::to_string(a.id);
    data["mentionsMe"] = mentions_me;
    CoreEvent event{"notification", data.dump()};
    event.mentions_me = mentions_me;
    sink->clear();
    m->on_runtime_event(a.id, instance, RuntimeEvent{RuntimeEvent::EmitAlert{std::move(event)}});
    return sink->types().size() == 1;
  };
  EXPECT_TRUE(alert(false));  // no settings: everything passes
  // Changes the settings of the running manager in place, so the next alert is judged by them
  // without a restart.
  m->with_prefs([&](LocalPrefs& p) {
    AccountNotifyPrefs n;
    n.account_id = a.id;
    // At this level an alert passes only when it mentions the user, which the two checks below try
    // both ways.
    n.level = NotifyLevel::mentions;
    p.notifications.push_back(n);
  });
  EXPECT_FALSE(alert(false));
  EXPECT_TRUE(alert(true));
  // In a meeting with calendar status on: nothing.
  m->set_meeting_until(a.id, common::Timestamp{clock->wall_now().micros + 60'000'000});
  // The alert mentions the user and passed a moment ago, so the meeting alone is what holds it
  // back.
  EXPECT_FALSE(alert(true));
  // The meeting is cleared first, so the last check can fail only because notifications are
  // switched off.
  m->set_meeting_until(a.id, std::nullopt);
  m->with_prefs([&](LocalPrefs& p) { p.notifications[0].enabled = false; });
  EXPECT_FALSE(alert(true));
}

TEST_F(ManagerTest, AServerMoveIsSavedOnlyForAUrlTheRulesAccept) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  const auto instance = (*m->auth_state(a.id))->instance_id();
  // Reports a move to the given address and returns the address the account has afterwards. A
  // refused move shows as the old address.
  auto moved = [&](std::string url) {
    m->on_runtime_event(
        a.id, instance,
        RuntimeEvent{RuntimeEvent::Notice{a.id, {engine::SessionNotice::Moved{std::move(url)}}}});
    return m->active_account_summary(a.id)->environment.tressavo;
  };
  // The query makes the address unacceptable, and the account keeps the one it had.
  EXPECT_EQ(moved("https://chat2.example.test/?x=1"), "http://127.0.0.1:9");
  // An accepted address is stored in normal form: "Chat2" becomes "chat2" and the trailing slash
  // is dropped.
  EXPECT_EQ(moved("https://Chat2.example.test/"), "https://chat2.example.test");
  // Read from disk and not from the manager, because a move that lived only in memory would be
  // lost at the next start.
  auto saved = read_accounts_file(dir.path());
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)[0].environment.tressavo, "https://chat2.example.test");
}

// ---- renewal ----

TEST_F(ManagerTest, ExpiredSessionIsRenewedAfterAFailedTryAndOnANetworkChange) {
  auto a = record_of(1);
  save_records({a});
  int posts = 0;
  refresh_gives("idp-token");
  seams.open_session = [&](const AccountRecord& r, const common::Secret& token)
      -> asio::awaitable<std::expected<model::SessionCreated, CoreError>> {
    EXPECT_EQ(token.expose(), "idp-token");
    ++posts;
    // The first two posts fail with a network error, which counts as worth retrying. The third
    // succeeds, and its number goes into the token, so the stored secret tells which post it came
    // from.
    if (posts <= 2) co_return std::unexpected(CoreError::network("connection refused"));
    co_return session_for(r, "renewed-" + std::to_string(posts));
  };
  auto m = start();
  ASSERT_TRUE(m);
  // Kept from before the renewal, to show at the end that the runtime was replaced and not just
  // given a new token.
  const auto instance = (*m->auth_state(a.id))->instance_id();
  const RuntimeEvent expired{RuntimeEvent::Notice{a.id, {engine::SessionNotice::SessionExpired{}}}};
  m->on_runtime_event(a.id, instance, expired);
  m->on_runtime_event(a.id, instance, expired);  // one renewal, not two
  settle();
  EXPECT_EQ(posts, 1);
  // The renewal stays running between tries, and this is what makes a second notice join it and
  // not start another.
  EXPECT_TRUE(m->renewal_running(a.id));
  // The first retry waits two seconds.
  clock->advance(1900ms);
  // At 1.9 seconds the first retry is not due. The further 200 ms below bring the total to 2.1,
  // past the two-second delay.
  settle();
  EXPECT_EQ(posts, 1);
  clock->advance(200ms);
  settle();
  EXPECT_EQ(posts, 2);
  // The next would wait four; the network coming back retries now.
  m->network_changed();
  // The successful renewal also replaces the runtime, so the loop gives it real time: up to 50
  // rounds of 5 ms, ending as soon as the renewal is over.
  for (int i = 0; i < 50 && m->renewal_running(a.id); ++i) {
    io.restart();
    io.run_for(5ms);
  }
  EXPECT_EQ(posts, 3);
  EXPECT_FALSE(m->renewal_running(a.id));
  EXPECT_FALSE(m->session_is_expired(a.id));
  auto secret = secrets->get(session_secret_key(a.id));
  // There are two layers to check: the read itself succeeded, and it found a value.
  ASSERT_TRUE(secret && *secret);
  EXPECT_EQ((*secret)->expose(), "renewed-3");
  // A new runtime: the old instance's events are dropped from now on.
  EXPECT_NE((*m->auth_state(a.id))->instance_id(), instance);
  EXPECT_TRUE(m->find_account_runtime(a.id));
}

TEST_F(ManagerTest, RenewalEndsWithoutRetryWhenTheSessionBelongsToAnotherUser) {
  auto a = record_of(1);
  save_records({a});
  int posts = 0;
  refresh_gives("t");
  seams.open_session = [&](const AccountRecord& r, const common::Secret&)
      -> asio::awaitable<std::expected<model::SessionCreated, CoreError>> {
    ++posts;
    auto s = session_for(r, "other");
    // Id 250 is not the user of this record. The server has answered properly, but with somebody
    // else's session, and trying again would not change that.
    s.user_id = id_of(250);
    co_return s;
  };
  auto m = start();
  ASSERT_TRUE(m);
  m->session_expired(a.id);
  settle();
  EXPECT_EQ(posts, 1);
  EXPECT_FALSE(m->renewal_running(a.id));
  // Ending the renewal does not clear the flag: the account still counts as expired and needs a
  // sign-in by the user.
  EXPECT_TRUE(m->session_is_expired(a.id));
  // Ten minutes is twice the longest retry delay, so a retry that had been scheduled would have
  // run by now.
  clock->advance(10min);
  settle();
  EXPECT_EQ(posts, 1);
  // The stranger's session must not overwrite the stored secret, which is still the one from
  // setup.
  EXPECT_EQ((*secrets->get(session_secret_key(a.id)))->expose(), "session-user1@example.test");
}

TEST_F(ManagerTest, SignOutDuringTheRenewalDeletesTheNewSession) {
  auto a = record_of(1);
  save_records({a});
  std::vector<std::string> deleted;
  // Declared before the seam, which captures it by reference, and filled in only by start(). The
  // seam runs later, during the renewal, when the pointer is set.
  std::shared_ptr<Manager> m;
  refresh_gives("t");
  seams.open_session = [&](const AccountRecord& r, const common::Secret&)
      -> asio::awaitable<std::expected<model::SessionCreated, CoreError>> {
    // The user signs out while the POST is in flight.
    auto removed = co_await m->remove_account(r.id, true);
    EXPECT_TRUE(removed);
    // By now the account is gone, so the manager receives a valid session that no account owns and
    // has to end it on the server.
    co_return session_for(r, "late");
  };
  seams.delete_session = [&](const AccountRecord&,
                             const common::Secret& s) -> asio::awaitable<void> {
    // Records each session the manager asks the server to delete, in order.
    deleted.push_back(s.expose());
    co_return;
  };
  m = start();
  ASSERT_TRUE(m);
  m->session_expired(a.id);
  for (int i = 0; i < 50 && m->renewal_running(a.id); ++i) {
    io.restart();
    io.run_for(5ms);
  }
  // Just the late session is deleted through the seam. The removal inside the POST, called with
  // true, does not ask for the old one to be deleted.
  EXPECT_EQ(deleted, std::vector<std::string>{"late"});
  EXPECT_TRUE(m->account_ids().empty());
  // The outer dereference takes the result of the read, and the optional inside has to be empty:
  // the late session was not stored.
  EXPECT_FALSE(*secrets->get(session_secret_key(a.id)));
}

TEST_F(ManagerTest, RetryDelayDoublesUpToFiveMinutes) {
  // The delay is 2 seconds doubled once per failed try: 2, 4, and 2 · 2^7 = 256 at try 7. Try 8
  // would give 512 and is cut to 300. Try 40 checks that a long outage stays at the cap and does
  // not overflow.
  EXPECT_EQ(renewal_retry_delay(0), 2s);
  EXPECT_EQ(renewal_retry_delay(1), 4s);
  EXPECT_EQ(renewal_retry_delay(7), 256s);
  EXPECT_EQ(renewal_retry_delay(8), 300s);
  EXPECT_EQ(renewal_retry_delay(40), 300s);
  // Giving up is for errors that say the account or its runtime is gone. A network error is
  // expected to pass, so it keeps the retries going.
  EXPECT_TRUE(renewal_gives_up(CoreError(CoreError::RuntimeStopped{})));
  EXPECT_TRUE(renewal_gives_up(CoreError(CoreError::UnknownAccount{})));
  EXPECT_FALSE(renewal_gives_up(CoreError::network("down")));
}

// ---- replacing ----

TEST_F(ManagerTest, ReplaceRefusesAnotherUserAndLeavesTheRuntime) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  const auto instance = (*m->auth_state(a.id))->instance_id();
  auto s = session_for(a, "x");
  // The session names a user other than the record's, while the rest of it matches.
  s.user_id = id_of(251);
  auto r = run(m->replace_session("X", s, velmora::account::TokenSet{}, a.id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::invalid("another account"));
  // The same instance id as before means that the check came before the runtime was stopped, so a
  // refused replacement does not interrupt the account.
  EXPECT_EQ((*m->auth_state(a.id))->instance_id(), instance);
}

TEST_F(ManagerTest, FailedReplaceLeavesAnEntryAskingForSignInInItsPlace) {
  auto a = record_of(1), b = record_of(2), c = record_of(3);
  save_records({a, b, c});
  auto m = start();
  ASSERT_TRUE(m);
  // Switched on after the start, so the replacement gets as far as storing the new session secret
  // and fails there.
  secrets->fail_set = true;
  auto r = run(m->replace_session("B", session_for(b, "new"), velmora::account::TokenSet{}, b.id));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<CoreError::Account>());
  // b keeps its place in the middle. Removing and adding it again would have put it at the end.
  EXPECT_EQ(m->account_ids(), (std::vector{a.id, b.id, c.id}));
  EXPECT_EQ(connection(*m, b.id), ConnectionState::SignInRequired);
  // The entry no longer has a runtime behind it: a lookup asks for a sign-in and does not hand out
  // a stopped one.
  EXPECT_EQ(m->find_account_runtime(b.id).error(), CoreError(CoreError::SignInRequired{}));
}

TEST_F(ManagerTest, ReplaceWithoutTokensNeedsTheSessionToStillWaitForRenewal) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  // Without tokens this is the path of a renewal. No notice of an expired session came before it,
  // so nothing waits for the new session and the replacement is refused.
  auto r = run(m->replace_session("A", session_for(a, "new"), std::nullopt, a.id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError(CoreError::RuntimeStopped{}));
  // Its runtime was stopped on the way: the entry asks for a sign-in instead of holding it.
  EXPECT_EQ(m->find_account_runtime(a.id).error(), CoreError(CoreError::SignInRequired{}));
  EXPECT_EQ(connection(*m, a.id), ConnectionState::SignInRequired);
  // The refusal comes before anything is written, so the secret from setup is still in place.
  EXPECT_EQ((*secrets->get(session_secret_key(a.id)))->expose(), "session-user1@example.test");
}

// ---- adding ----

TEST_F(ManagerTest, ConfirmingBeforeTheSignInIsReadyKeepsItPending) {
  auto m = start();
  ASSERT_TRUE(m);
  const auto sign_in = id_of(90);
  PendingAccount p;
  p.email = "new@example.test";
  p.environment = *record_environment(record_of(1));
  // Put in without its ready part, which is the state before the browser step has finished.
  m->put_pending_sign_in(sign_in, p);
  auto early = run(m->add_account(sign_in));
  ASSERT_FALSE(early);
  // The error differs from that for an unknown sign-in, so the caller can tell "too early" from
  // "gone".
  EXPECT_EQ(early.error(), CoreError::invalid("sign-in not finished"));
  // Still there: the browser step can finish it.
  auto r = record_of(1);
  ReadySignIn ready;
  ready.session = session_for(r, "fresh");
  ready.sub = "new-sub";
  ready.display_name = "New";
  ready.tokens.refresh_token = common::Secret("refresh");
  p.ready = ready;
  // Storing under the same id replaces the entry, now with the session and tokens that
  // add_account() needs.
  m->put_pending_sign_in(sign_in, p);
  auto added = run(m->add_account(sign_in));
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(m->account_ids(), std::vector{*added});
  // The manager had no account before, so the first one added also becomes the active one.
  EXPECT_EQ(m->active_account(), *added);
  EXPECT_EQ((*secrets->get(session_secret_key(*added)))->expose(), "fresh");
  // The refresh token is kept under issuer and sub and not under the account id, apart from the
  // session secret above.
  EXPECT_EQ(
      (*secrets->get(velmora::account::refresh_token_key("https://idp.example.test", "new-sub")))
          ->expose(),
      "refresh");
  auto again = run(m->add_account(sign_in));
  // A successful confirmation uses up the pending sign-in, so confirming twice cannot add the
  // account twice.
  EXPECT_EQ(again.error(), CoreError::invalid("unknown sign-in"));
  auto saved = read_accounts_file(dir.path());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  // The test gives no color anywhere. The record gets one when the account is added, and it is
  // saved along with the rest.
  EXPECT_EQ((*saved)[0].company_color, "#2563EB");
  EXPECT_EQ((*saved)[0].sub, "new-sub");
}

// ---- removal ----

TEST_F(ManagerTest, RemovalLeavesNothingAndPicksTheFirstRemainingAccount) {
  auto a = record_of(1), b = record_of(2), c = record_of(3);
  save_records({a, b, c});
  // Stored beforehand so that the check after the removal proves a deletion and not just that
  // there never was a token.
  ASSERT_TRUE(secrets->set(velmora::account::refresh_token_key(a.environment.issuer, a.sub),
                           common::Secret("r")));
  auto m = start();
  ASSERT_TRUE(m);
  const auto db = store::account_db_path(dir.path(), a.id);
  // The database has to exist first, or its absence after the removal would say nothing.
  ASSERT_TRUE(std::filesystem::exists(db));
  auto r = run(m->remove_account(a.id, false));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(m->account_ids(), (std::vector{b.id, c.id}));
  // a was active as the first of the file. After its removal the choice moves to b, now the first
  // in the list.
  EXPECT_EQ(m->active_account(), b.id);
  // SQLite can keep "-wal" and "-shm" files beside the database. They can hold account data too,
  // so they have to go with it.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(db.string() + suffix)) << suffix;
  EXPECT_FALSE(*secrets->get(session_secret_key(a.id)));
  EXPECT_FALSE(*secrets->get(velmora::account::refresh_token_key(a.environment.issuer, a.sub)));
  // A second removal of the same id is an error and not a silent success.
  EXPECT_EQ(run(m->remove_account(a.id, false)).error(), CoreError(CoreError::UnknownAccount{}));
}

TEST_F(ManagerTest, RemovalIsBestEffortAndTheAccountNeverComesBack) {
  auto a = record_of(1), b = record_of(2);
  save_records({a, b});
  auto m = start();
  ASSERT_TRUE(m);
  // Only keys with this prefix fail to be removed, so the other steps of the removal can still
  // succeed.
  secrets->fail_remove_prefix = "tressavo-session:";
  auto r = run(m->remove_account(a.id, true));
  ASSERT_TRUE(r);
  // The call as a whole succeeds and lists what went wrong, here the one secret that could not be
  // deleted.
  ASSERT_EQ(r->failures.size(), 1u);
  EXPECT_TRUE(r->failures[0].is<CoreError::Account>());
  // The steps after the failed one ran.
  EXPECT_FALSE(std::filesystem::exists(store::account_db_path(dir.path(), a.id)));
  // The first manager is let go and its remaining handlers are run before a second one opens the
  // same folder.
  m.reset();
  settle();
  secrets->fail_remove_prefix.clear();
  auto again = start();
  ASSERT_TRUE(again);
  // The session secret of a is still in the store, yet a does not come back, because its record is
  // no longer in the saved file.
  EXPECT_EQ(again->account_ids(), std::vector{b.id});
}

TEST_F(ManagerTest, WipeStillReportsTheAccountWipedWhenRemovalFails) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  const auto instance = (*m->auth_state(a.id))->instance_id();
  // Makes the removal of the refresh token fail, so the wipe goes through with an error on the
  // way.
  secrets->fail_remove_prefix = "refresh:";
  sink->clear();
  m->on_runtime_event(
      a.id, instance,
      RuntimeEvent{RuntimeEvent::Notice{a.id, {engine::SessionNotice::SessionRevoked{true}}}});
  // The notice only starts the removal, which goes on in the loop. Wait until the account has left
  // the list, for at most 50 rounds of 5 ms.
  for (int i = 0; i < 50 && !m->account_ids().empty(); ++i) {
    io.restart();
    io.run_for(5ms);
  }
  // The account leaves the list before the last event is sent, so the handlers still waiting have
  // to run before the events are compared.
  settle();
  auto types = sink->types();
  EXPECT_TRUE(m->account_ids().empty());
  ASSERT_FALSE(types.empty());
  // It has to be last: whoever reacts to it finds the account already gone from the list.
  EXPECT_EQ(types.back(), "accountWiped");
}

// ---- bots and snapshots ----

TEST_F(ManagerTest, ChannelBotsReplaceTheListAndReportOnlyAChange) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  const auto ch = id_of(40);
  std::vector<engine::ChannelBot> bots{{id_of(41), "deploy"}, {id_of(42), "ci"}};
  // The result is true when the list changed. Applying the same list again gives false, so callers
  // can skip telling the interface.
  EXPECT_EQ(m->apply_channel_bots(a.id, ch, bots), true);
  EXPECT_EQ(m->apply_channel_bots(a.id, ch, bots), false);
  // The same bots in another order count as a change, because the list is compared position by
  // position.
  std::swap(bots[0], bots[1]);
  EXPECT_EQ(m->apply_channel_bots(a.id, ch, bots), true);
  // A new name under the same id counts as a change too, so comparing ids alone would not be
  // enough.
  bots[0].name = "ci2";
  EXPECT_EQ(m->apply_channel_bots(a.id, ch, bots), true);
  EXPECT_EQ(m->apply_channel_bots(id_of(9), ch, bots).error(),
            CoreError(CoreError::UnknownAccount{}));
}

TEST_F(ManagerTest, SnapshotsLeaveOutGuestsThatAreNotOnline) {
  auto a = record_of(1), g = record_of(2);
  g.managed_guest = true;
  save_records({a, g});
  auto m = start();
  ASSERT_TRUE(m);
  auto snaps = m->account_snapshots();
  // Both runtimes are idle, but only the managed guest is left out. An ordinary account keeps its
  // snapshot while it is not connected.
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].id, a.id);
}

TEST_F(ManagerTest, PreparingAGuestSignOutRecordsItOnce) {
  auto g = record_of(1);
  g.managed_guest = true;
  save_records({g});
  auto m = start();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->prepare_sign_out(g.id));
  // The second call succeeds as well but adds nothing, so a sign-out that is tried again does not
  // grow the list.
  ASSERT_TRUE(m->prepare_sign_out(g.id));
  // Returns a copy of the list, so it can be compared after the callback has let go of the
  // settings.
  auto entries = m->with_prefs([](LocalPrefs& p) { return p.guest_signed_out; });
  EXPECT_EQ(entries,
            std::vector<std::string>{"http://127.0.0.1:9|" + common::to_string(g.user_id)});
  EXPECT_EQ(m->prepare_sign_out(id_of(9)).error(), CoreError(CoreError::UnknownAccount{}));
}

// ---- channel helpers ----

TEST_F(ManagerTest, OpeningAConversationFindsTheDirectOneAndChecksThePeopleFirst) {
  auto a = record_of(1);
  save_records({a});
  const auto me = a.user_id, bob = id_of(120);
  const auto dm = id_of(60);
  {
    auto s = store::open_store_file(store::account_db_path(dir.path(), a.id));
    ASSERT_TRUE(s);
    store::AccountMeta meta;
    meta.me.emplace();
    // The store has to know the own user, since a direct conversation is found by the people in it
    // other than oneself.
    meta.me->user.id = me;
    store::ChannelRecord ch;
    ch.id = dm;
    ch.kind = model::ChannelKind::dm;
    ch.members = {me, bob};
    const std::vector<store::StoreWrite> w{store::StoreWrite{store::StoreWrite::PutMeta{meta}},
                                           store::StoreWrite{store::StoreWrite::PutChannel{ch}}};
    ASSERT_TRUE(s->write_batch(w));
  }
  auto m = start();
  ASSERT_TRUE(m);
  // The existing conversation, without a request (the server address answers nothing).
  auto found = run(open_conversation(m, a.id, {me, bob, bob}));
  // The request named the own user and bob twice. Both extras are dropped, which leaves bob, and
  // the direct conversation with him is the match.
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, dm);
  const auto people_error = CoreError::invalid("a conversation has one to eight other people");
  // With the own user taken out nobody is left, which is below the least number of one.
  EXPECT_EQ(run(open_conversation(m, a.id, {me})).error(), people_error);
  std::vector<common::Uuid> nine;
  // The ids run from 210 to 218, nine different people, one more than the limit of eight.
  for (std::uint8_t i = 0; i < 9; ++i) nine.push_back(id_of(static_cast<std::uint8_t>(210 + i)));
  EXPECT_EQ(run(open_conversation(m, a.id, nine)).error(), people_error);
  // The list of people is valid here, so the error can only be about the account.
  EXPECT_EQ(run(open_conversation(m, id_of(9), {bob})).error(),
            CoreError(CoreError::UnknownAccount{}));
  // A new conversation needs the server: here it cannot be reached.
  EXPECT_TRUE(run(open_conversation(m, a.id, {id_of(121)})).error().is<CoreError::Network>());
}

TEST_F(ManagerTest, MemberViewsPutTheOwnUserFirstAndThePageUsersOverTheRuntimes) {
  auto a = record_of(1);
  save_records({a});
  const auto me = a.user_id;
  const auto ann = id_of(121), bob = id_of(122), ann_caps = id_of(123), gone = id_of(124),
             dave = id_of(125);
  const auto general = id_of(61), unknown_channel = id_of(62);
  auto user = [](common::Uuid id, std::string name) {
    model::User u;
    u.id = id;
    u.display_name = std::move(name);
    return u;
  };
  {
    auto s = store::open_store_file(store::account_db_path(dir.path(), a.id));
    ASSERT_TRUE(s);
    store::AccountMeta meta;
    meta.me.emplace();
    // "zed" would sort last by name, so finding it first below proves the rule for the own user.
    meta.me->user = user(me, "zed");
    store::ChannelRecord ch;
    ch.id = general;
    // Larger than the six members on the page, so the result shows which of the two numbers was
    // used.
    ch.member_count = 250;
    const std::vector<store::StoreWrite> w{store::StoreWrite{store::StoreWrite::PutMeta{meta}},
                                           store::StoreWrite{store::StoreWrite::PutChannel{ch}}};
    ASSERT_TRUE(s->write_batch(w));
  }
  auto m = start();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->account_snapshots().size(), 1u);
  // Changes the live state directly, because the names and presences are needed in the runtime
  // without a server to send them.
  m->account_snapshots()[0].state->with_write([&](engine::RuntimeStateData& d) {
    d.users[me] = user(me, "zed");
    // The page has a newer name for the same user, and this older one must not win.
    d.users[bob] = user(bob, "Old Bob");
    d.users[dave] = user(dave, "dave");
    d.presences[bob] = core::protocol::Presence{bob, core::protocol::PresenceState::away,
                                                std::nullopt, std::nullopt, std::nullopt};
  });

  model::ChannelMemberList page;
  // The own user last on the page; names alice, Bob, ALICE in this order.
  for (auto id : {ann, bob, ann_caps, gone, dave, me})
    page.members.push_back({id,
                            id == bob ? model::ChannelRole::manager : model::ChannelRole::member,
                            common::Timestamp{}});
  // The page leaves out gone, dave and the own user. dave and the own user are in the runtime's
  // state, and gone is in neither.
  page.users = {user(ann, "alice"), user(bob, "Bob"), user(ann_caps, "ALICE")};
  page.next_cursor = "next";
  const auto ids = collect_member_ids(page.members);
  EXPECT_EQ(ids, (std::vector{ann, bob, ann_caps, gone, dave, me}));

  auto view = member_views(*m, a.id, general, ids, page);
  ASSERT_TRUE(view) << view.error().text();
  std::vector<std::string> names;
  // The order after the own user ignores case. alice and ALICE are equal under that rule and keep
  // the order of the page.
  for (const auto& member : view->members) names.push_back(member.user.name);
  // A user neither the page nor the runtime knows shows the short id; dave comes from the
  // runtime, Bob from the page.
  EXPECT_EQ(names, (std::vector<std::string>{"zed", "01000000", "alice", "ALICE", "Bob", "dave"}));
  EXPECT_TRUE(view->members[0].user.is_me);
  // Bob is fifth in the sorted list. His role has to follow him there from second place on the
  // page, and his presence comes from the runtime.
  const auto& b = view->members[4];
  EXPECT_EQ(b.user.id, bob);
  EXPECT_EQ(b.role, model::ChannelRole::manager);
  ASSERT_TRUE(b.presence);
  EXPECT_EQ(b.presence->state, views::PresenceState::away);
  // Place 2 is alice, for whom no presence was set. Unknown presence stays empty and is not turned
  // into a state such as offline.
  EXPECT_FALSE(view->members[2].presence);
  EXPECT_EQ(view->member_count, 250u);
  EXPECT_EQ(view->next_cursor, "next");
  EXPECT_EQ(view->channel_id, general);

  // A channel the runtime does not know counts the page.
  auto elsewhere = member_views(*m, a.id, unknown_channel, ids, page);
  ASSERT_TRUE(elsewhere);
  // The count falls back to the members on this page: the own user and five others.
  EXPECT_EQ(elsewhere->member_count, 6u);
  EXPECT_EQ(member_views(*m, id_of(9), general, ids, page).error(),
            CoreError(CoreError::UnknownAccount{}));
}

TEST_F(ManagerTest, AvatarsAreAskedForOnlyWhenNeitherHeldNorKnownToFail) {
  auto a = record_of(1);
  save_records({a});
  const auto fresh = id_of(121), held = id_of(122), failing = id_of(123), plain = id_of(124);
  auto with_avatar = [](common::Uuid id, std::optional<std::string> url) {
    model::User u;
    u.id = id;
    u.display_name = "u";
    u.avatar_url = std::move(url);
    return u;
  };
  {
    auto s = store::open_store_file(store::account_db_path(dir.path(), a.id));
    ASSERT_TRUE(s);
    // Every picture is in the cache, so a request shows at once in the state.
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
    for (const char* url : {"/avatars/fresh.png", "/avatars/held.png", "/avatars/failing.png"})
      ASSERT_TRUE(s->put_image(std::string("avatar:") + url, "image/png", png, 1 << 20));
  }
  auto m = start();
  ASSERT_TRUE(m);
  auto state = m->account_snapshots().at(0).state;
  state->with_write([&](engine::RuntimeStateData& d) {
    for (auto u : {with_avatar(fresh, "/avatars/fresh.png"), with_avatar(held, "/avatars/held.png"),
                   with_avatar(failing, "/avatars/failing.png"), with_avatar(plain, std::nullopt)})
      d.users[u.id] = u;
    // A marker and not a real picture: if the picture were asked for again, the cached one would
    // replace this text.
    d.avatars[held] = "kept";
    d.avatar_urls[held] = "/avatars/held.png";
    // Its picture is in the cache and would load, so it stays absent only because the address is
    // on the list of failed ones.
    d.failed_pictures.insert("/avatars/failing.png");
  });
  // Covers the odd inputs in one call: the same user twice, a user without a picture, and an id
  // the runtime does not know.
  const std::vector ids{fresh, fresh, held, failing, plain, id_of(125)};
  users_for_ids(*m, a.id, ids);
  users_for_ids(*m, id_of(9), ids);  // no such account: nothing, no error
  // The loaded picture reaches the state through the loop, so the handlers have to run before the
  // state is read.
  settle();
  state->with_read([&](const engine::RuntimeStateData& d) {
    EXPECT_TRUE(d.avatars.contains(fresh));
    EXPECT_EQ(d.avatar_urls.at(fresh), "/avatars/fresh.png");
    EXPECT_EQ(d.avatars.at(held), "kept");
    EXPECT_FALSE(d.avatars.contains(failing));
    EXPECT_FALSE(d.avatars.contains(plain));
  });
}

// ---- failed sign-ins ----

std::vector<std::string> logged;
// A plain function cannot carry state of its own, so the lines go to the global vector, which
// LogCapture empties before each use.
void log_capture(common::LogLevel level, std::string_view message,
                 std::span<const common::LogField> fields) {
  // Other log messages are ignored, so tests can compare the whole list and notice a second line
  // for the same failure.
  if (message != "sign-in failed") return;
  std::string line = (level == common::LogLevel::info ? "info " : "other ") + std::string(message);
  // Fields are added as name=value in the order they were logged, so the comparison also fixes
  // their order and that there are no others.
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  logged.push_back(line);
}

// Turns the capture on for one scope. The destructor takes the sink out again even when an
// assertion leaves the test early, so later tests do not log into it.
struct LogCapture {
  LogCapture() {
    logged.clear();
    common::set_log_sink(log_capture);
  }
  ~LogCapture() { common::set_log_sink(nullptr); }
};

// Picks out the sign-in events, because other events may lie between them. It takes the sink's own
// mutex, since it reads the vector directly.
std::vector<CoreEvent> sign_in_events(RecordingSink& sink) {
  std::lock_guard lock(sink.mutex);
  std::vector<CoreEvent> out;
  for (const auto& e : sink.events)
    if (e.type == "signIn") out.push_back(e);
  return out;
}

TEST_F(ManagerTest, FailedSignInEndsThePendingOneWithItsReason) {
  auto m = start();
  ASSERT_TRUE(m);
  struct Case {
    CoreError error;
    const char* reason;
    std::string logged;
  };
  // Each entry pairs an error with the short reason shown to the interface and the full text that
  // goes to the log. The log keeps the details the reason leaves out, and errors without a reason
  // of their own end as "other".
  const Case cases[] = {
      {AccountError::invalid("not a mail address"), "notFound",
       "error=invalid: not a mail address reason=NotFound"},
      {AccountError(AccountError::DnsRecordMissing{}), "dnsMissing",
       "error=tressavo DNS record missing reason=DnsMissing"},
      {CoreError::network("connection refused"), "unreachable",
       "error=network: connection refused reason=Unreachable"},
      {AccountError::oauth("access_denied"), "cancelled",
       "error=oauth: access_denied reason=Cancelled"},
      {AccountError(AccountError::DeviceCodeExpired{}), "expired",
       "error=device code expired reason=Expired"},
      {CoreError::server(model::ErrorCode::TressavoNotEnabled, "no user"), "notEnabled",
       "error=server: TressavoNotEnabled: no user reason=NotEnabled"},
      {CoreError::invalid("unknown sign-in"), "other",
       "error=invalid: unknown sign-in reason=Other"},
  };
  std::uint8_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each case has its own id, 70 to 76, so a sign-in left over from one case cannot answer for
    // the next.
    const auto sign_in = id_of(static_cast<std::uint8_t>(70 + n++));
    PendingAccount p;
    p.environment = *record_environment(record_of(1));
    m->put_pending_sign_in(sign_in, p);
    sink->clear();
    LogCapture capture;
    const auto step = m->fail_sign_in(sign_in, c.error);
    const auto* failed = std::get_if<SignInStep::Failed>(&step.value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->sign_in_id, sign_in);
    EXPECT_EQ(sign_in_failure_text(failed->reason), c.reason);
    // Exactly one event is sent, and it says the same as the returned step, so a caller and a
    // listener learn of the same end.
    EXPECT_EQ(sign_in_events(*sink), std::vector{sign_in_event(step)});
    EXPECT_EQ(logged, std::vector<std::string>{std::string("info sign-in failed ") + c.logged});
    // Gone: confirming it no longer finds it.
    EXPECT_EQ(run(m->add_account(sign_in)).error(), CoreError::invalid("unknown sign-in"));
  }
}

TEST_F(ManagerTest, FailingASignInThatIsNotPendingStillLogsEmitsAndReturns) {
  auto m = start();
  ASSERT_TRUE(m);
  const auto other = id_of(80);
  PendingAccount p;
  p.environment = *record_environment(record_of(1));
  // A second sign-in is waiting at the same time, to show that a failure without a matching id
  // does not end whichever one is there.
  m->put_pending_sign_in(other, p);
  LogCapture capture;
  // A callback no pending sign-in accepted ends with the nil id.
  const auto step =
      m->fail_sign_in(common::Uuid{}, AccountError(AccountError::LoginStateMismatch{}));
  EXPECT_EQ(step, (SignInStep{SignInStep::Failed{common::Uuid{}, SignInFailure::Cancelled}}));
  // Nothing was pending under this id, but the event still goes out, so the interface does not
  // wait for an answer forever.
  EXPECT_EQ(sign_in_events(*sink), std::vector{sign_in_event(step)});
  EXPECT_EQ(logged, std::vector<std::string>{
                        "info sign-in failed error=login state mismatch reason=Cancelled"});
  // The other sign-in is untouched.
  EXPECT_EQ(run(m->add_account(other)).error(), CoreError::invalid("sign-in not finished"));
}

// ---- the session step of a sign-in ----

// The identity provider's userinfo and the chat server played by one scripted peer.
class SessionStepTest : public ManagerTest {
 protected:
  // The base has to run first, since it makes the folder and the secret store. Without node the
  // test is skipped before the peer is created, and its body never runs.
  void SetUp() override {
    ManagerTest::SetUp();
    if (!tressavo::testing::find_on_path("node")) GTEST_SKIP() << "node is not installed";
    peer = std::make_unique<velmora::account::test::ScriptedPeer>();
    ASSERT_TRUE(peer->ok()) << "the scripted peer did not start";
  }

  // Gives the peer one reply for a path. The request goes out through the manager's own HTTP
  // client, so the manager has to be started first.
  void script(Manager& m, const std::string& path, unsigned status, nlohmann::json body) {
    nlohmann::json ask{{"path", path}, {"replies", {{{"status", status}, {"body", body}}}}};
    auto r = run(velmora::account::test::post_json(m.http(), peer->url("/_script"), ask));
    ASSERT_EQ(r.status, 200u);
  }
  // Returns the requests the peer has logged, as "METHOD path". Tests call it once and ignore the
  // result before the step they check, which relies on each reading starting the log afresh.
  std::vector<std::string> requested(Manager& m) {
    auto log = run(velmora::account::test::get_json(m.http(), peer->url("/_log")));
    std::vector<std::string> paths;
    for (const auto& e : log)
      paths.push_back(e.at("method").get<std::string>() + " " + e.at("path").get<std::string>());
    return paths;
  }

  velmora::account::OAuthClient client(Manager& m) {
    // Only userinfo is asked here.
    return velmora::account::OAuthClient{record_environment(record_of(1))->issuer,
                                         "",
                                         "",
                                         peer->url("/userinfo"),
                                         "",
                                         std::nullopt,
                                         "velmora-desktop",
                                         "",
                                         std::nullopt,
                                         m.http()};
  }
  // With chat_server false the address stays empty, which is how a company without a chat server
  // looks. Otherwise it is the peer's address in normal form.
  velmora::account::Environment environment(bool chat_server = true) {
    auto env = *record_environment(record_of(1));
    env.tressavo.reset();
    if (chat_server) env.tressavo = velmora::account::normalize_server_url(peer->url()).value();
    return env;
  }

  std::unique_ptr<velmora::account::test::ScriptedPeer> peer;
};

TEST_F(SessionStepTest, EveryEndOfTheSessionStep) {
  // An account of this issuer is there and does not wait for a sign-in (it is idle).
  auto existing = record_of(1);
  save_records({existing});
  auto m = start();
  ASSERT_TRUE(m);
  const auto newcomer = record_of(9);
  const nlohmann::json userinfo{{"sub", "sub-9"}, {"email", "new@example.test"}, {"name", "Nina"}};
  // The body is made by the program's own encoder, so it has the fields the decoder expects. The
  // session reply below borrows its company and refresh deadline.
  nlohmann::json me = nlohmann::json::parse(wire::encode_json_text([&] {
    model::Me v;
    v.user.id = newcomer.user_id;
    v.user.display_name = "Nina";
    v.company.name = newcomer.company_name;
    return v;
  }()));
  nlohmann::json session{{"session", "fresh-session"},
                         {"device_id", common::to_string(newcomer.device_id)},
                         {"user_id", common::to_string(newcomer.user_id)},
                         {"company", me.at("company")},
                         {"refresh_deadline", me.at("refresh_deadline")}};
  // Changed in the session reply only. The confirm step is expected to show "Example Inc", which
  // proves that the name comes from there and not from the /me reply.
  session["company"]["name"] = "Example Inc";
  const nlohmann::json not_enabled{
      {"error", {{"code", "TRESSAVO_NOT_ENABLED"}, {"message", "no user has this identity"}}}};

  struct Reply {
    std::string path;
    unsigned status;
    nlohmann::json body;
  };
  // One way the step can end: what is set up, what the peer answers, and what must then be seen in
  // the step, the requests and the log.
  struct Case {
    const char* name;
    bool pending;
    bool chat_server;
    std::vector<Reply> replies;
    std::string step;  // the step's JSON without "signInId"
    std::vector<std::string> requests;
    const char* logged;  // nullptr: nothing logged
  };
  const std::string userinfo_get = "GET /userinfo";
  const std::string session_post = "POST /api/v1/auth/session";
  // The cases go one stage further each time, and the expected requests show where each stops: a
  // sign-in that is not pending asks nothing, and a known account or an absent chat server ends
  // after userinfo, before a session is opened.
  const Case cases[] = {
      {"not pending",
       false,
       true,
       {},
       R"({"type":"failed","reason":"other"})",
       {},
       "error=invalid: unknown sign-in reason=Other"},
      {"userinfo refused",
       true,
       true,
       {{"/userinfo", 401, nlohmann::json::object()}},
       R"({"type":"failed","reason":"other"})",
       {userinfo_get},
       "error=token rejected reason=Other"},
      {"already added",
       true,
       true,
       {{"/userinfo", 200, {{"sub", existing.sub}, {"email", existing.email}}}},
       R"({"type":"failed","reason":"alreadyAdded"})",
       {userinfo_get},
       nullptr},
      {"no chat server",
       true,
       false,
       {{"/userinfo", 200, userinfo}},
       R"({"type":"failed","reason":"notFound"})",
       {userinfo_get},
       "error=no velmora environment found reason=NotFound"},
      {"not enabled",
       true,
       true,
       {{"/userinfo", 200, userinfo}, {"/api/v1/auth/session", 403, not_enabled}},
       R"({"type":"failed","reason":"notEnabled"})",
       {userinfo_get, session_post},
       "error=server: TressavoNotEnabled: no user has this identity reason=NotEnabled"},
      {"confirm",
       true,
       true,
       {{"/userinfo", 200, userinfo},
        {"/api/v1/auth/session", 200, session},
        {"/api/v1/me", 200, me}},
       R"({"type":"confirm","email":"new@example.test","displayName":"Nina",)"
       R"("companyName":"Example Inc"})",
       {userinfo_get, session_post, "GET /api/v1/me"},
       nullptr},
  };
  std::uint8_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ids run from 90 to 95, one for each case, while the manager stays the same throughout.
    const auto sign_in = id_of(static_cast<std::uint8_t>(90 + n++));
    if (c.pending)
      m->put_pending_sign_in(
          sign_in,
          PendingAccount{"typed@example.test", environment(c.chat_server), std::nullopt, {}});
    // Only the replies this case needs are scripted, in the order in which the step will ask for
    // them.
    for (const auto& r : c.replies) script(*m, r.path, r.status, r.body);
    (void)requested(*m);
    sink->clear();
    LogCapture capture;
    velmora::account::TokenSet tokens;
    tokens.access_token = common::Secret("provider-access");
    const auto step = run(m->complete_sign_in(sign_in, client(*m), tokens));
    auto json = sign_in_step_json(step);
    EXPECT_EQ(json.at("signInId"), common::to_string(sign_in));
    // The id changes with each case and was checked just above, so it is taken out before the rest
    // is compared as text.
    json.erase("signInId");
    EXPECT_EQ(json.dump(), c.step);
    EXPECT_EQ(sign_in_events(*sink), std::vector{sign_in_event(step)});
    EXPECT_EQ(requested(*m), c.requests);
    // Two cases log nothing: the confirm step, which is no failure, and an account that was
    // already added, which is reported to the user but not logged as an error.
    EXPECT_EQ(logged, c.logged
                          ? std::vector<std::string>{std::string("info sign-in failed ") + c.logged}
                          : std::vector<std::string>{});
    // Tried after every case, because the outcome tells whether the sign-in is still pending.
    auto confirmed = run(m->add_account(sign_in));
    if (std::holds_alternative<SignInStep::Failed>(step.value)) {
      // A failed sign-in is no longer pending.
      EXPECT_EQ(confirmed.error(), CoreError::invalid("unknown sign-in"));
      continue;
    }
    // The confirmed sign-in becomes the account, and the done step names it.
    ASSERT_TRUE(confirmed) << confirmed.error().text();
    // The session opened during the step is stored only now, under the id of the new account.
    EXPECT_EQ((*secrets->get(session_secret_key(*confirmed)))->expose(), "fresh-session");
    EXPECT_EQ(sign_in_events(*sink).back(),
              sign_in_event(SignInStep{SignInStep::Done{sign_in, *confirmed}}));
  }
}

TEST_F(SessionStepTest, ListingMembersAsksForTheFirstPageAndAnswersItsViews) {
  auto a = record_of(1);
  // The record points at the scripted peer, so the request for the members really goes out and can
  // be read from its log.
  a.environment.tressavo = peer->url();
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  const auto channel = id_of(61);
  model::ChannelMemberList page;
  for (std::uint8_t i = 0; i < 200; ++i) {
    auto id = id_of(i);
    // A different byte 14 keeps these ids apart from the plain test ids, such as that of the
    // channel.
    id.bytes[14] = 1;
    if (i == 0) id = a.user_id;
    page.members.push_back({id, model::ChannelRole::member, common::Timestamp{}});
    model::User u;
    u.id = id;
    // Counting from 1000 gives all names the same length, so sorting by text is also sorting by
    // number: "member 1001" comes first and "member 1199" last.
    u.display_name = i == 0 ? "me" : "member " + std::to_string(1000 + i);
    page.users.push_back(u);
  }
  page.next_cursor = "page-2";
  const std::string members_path = "/api/v1/channels/" + common::to_string(channel) + "/members";
  script(*m, members_path, 200, nlohmann::json::parse(wire::encode_json_text(page)));
  (void)requested(*m);
  auto listed = run(list_channel_members(m, a.id, channel));
  ASSERT_TRUE(listed) << listed.error().text();
  // Exactly one request, for 200 members. The further page named by the cursor is not fetched but
  // left to the caller.
  EXPECT_EQ(requested(*m), std::vector<std::string>{"GET " + members_path + "?limit=200"});
  ASSERT_EQ(listed->members.size(), 200u);
  EXPECT_EQ(listed->members.front().user.name, "me");
  EXPECT_EQ(listed->members.back().user.name, "member 1199");
  EXPECT_EQ(listed->next_cursor, "page-2");
  // The runtime has no such channel in its state, so the count is that of the page.
  EXPECT_EQ(listed->member_count, 200u);
  // The server's error is the helper's.
  script(*m, members_path, 404,
         {{"error", {{"code", "NOT_FOUND"}, {"message", "no such channel"}}}});
  auto missing = run(list_channel_members(m, a.id, channel));
  ASSERT_FALSE(missing);
  // The server's answer arrives as a Server error, so a caller can tell a refused request from a
  // network that is down.
  EXPECT_TRUE(missing.error().is<CoreError::Server>()) << missing.error().text();
}

}  // namespace
}  // namespace tressavo::core::manager

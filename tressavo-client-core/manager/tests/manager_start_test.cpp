// The manager's start: reopening the saved accounts, loading each store into its runtime, and
// what a start does when a store, a secret or an environment cannot serve.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "tressavo/core/manager/known_accounts.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;

// ---- start ----

TEST_F(ManagerTest, StartReopensEveryAccountAndMakesTheFirstOfTheFileActive) {
  auto a = record_of(1), b = record_of(2), c = record_of(3);
  // Only b gets a set last_used, yet a is expected to be active below: the order of the file
  // decides, not the latest use.
  b.last_used = common::Timestamp{5};
  // The second argument names accounts by the last byte of their id, so {3} saves c's record
  // without a session secret.
  save_records({a, b, c}, {3});
  auto m = start();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->account_ids(), (std::vector{a.id, b.id, c.id}));
  EXPECT_EQ(m->active_account(), a.id);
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
  auto m = start();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->account_ids(), (std::vector{a.id, b.id}));
  EXPECT_TRUE(m->find_account_runtime(a.id));
  EXPECT_EQ(connection(*m, b.id), ConnectionState::SignInRequired);
  // Its record stays in the file.
  ASSERT_TRUE(m->save_accounts());
  // Saving and reading back shows that an account without an open store still counts as a saved
  // one: both records are there again.
  auto again = read_accounts_file(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 2u);
}

TEST_F(ManagerTest, RuntimeStartLoadsTheStoredChannelsAndRefusesAnEnvironmentWithoutChatServer) {
  auto a = record_of(1);
  save_records({a});
  {
    // The store lives in its own block so that this handle is closed before start() opens the same
    // database file.
    auto s = store::open_store_file(store::account_db_path(dir.path(), a.id));
    ASSERT_TRUE(s);
    store::ChannelRecord ch;
    ch.id = id_of(50);
    // With last_seq 4 and last_read_seq 2 the channel is unread, and the three mentions are
    // counted apart from that, so the badge below is {true, 3}.
    ch.last_seq = 4;
    ch.last_read_seq = 2;
    ch.mention_count = 3;
    const store::StoreWrite w{store::StoreWrite::PutChannel{ch}};
    ASSERT_TRUE(s->write_batch(std::span(&w, 1)));
  }
  auto m = start();
  ASSERT_TRUE(m);
  auto list = m->account_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].badge, (UnreadCounts{true, 3}));

  auto b = record_of(2);
  b.environment.tressavo.reset();
  // The session secret is in place so that the start cannot fail for lack of a session. That
  // leaves the cleared environment as the reason for the error.
  ASSERT_TRUE(secrets->set(session_secret_key(b.id), common::Secret("s")));
  auto st = store::open_store_memory();
  ASSERT_TRUE(st);
  auto started =
      m->start_account_runtime(b, false, std::make_shared<store::SqliteStore>(std::move(*st)));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), CoreError::invalid("environment without tressavo"));
  // A refused start leaves no half-added entry behind: the list still holds a alone.
  EXPECT_EQ(m->account_ids().size(), 1u);
}

// The start reads each store's account meta once: a member's signed-in user reaches the
// runtime's state; a guest in another company starts from an empty store instead.
TEST_F(ManagerTest, ReopenKeepsAMembersHistoryAndWipesAGuests) {
  auto member = record_of(1), guest = record_of(2);
  save_records({member, guest});
  for (auto [record, role] :
       {std::pair{member, model::Role::member}, {guest, model::Role::guest}}) {
    auto s = store::open_store_file(store::account_db_path(dir.path(), record.id));
    ASSERT_TRUE(s);
    store::AccountMeta meta;
    meta.me.emplace();
    // The user id and role are the parts of the meta this test sets. The role decides at the next
    // start whether the stored history survives.
    meta.me->user.id = record.user_id;
    meta.me->user.role = role;
    store::ChannelRecord ch;
    ch.id = id_of(50);
    ch.last_seq = 4;
    const std::vector<store::StoreWrite> writes{
        store::StoreWrite{store::StoreWrite::PutMeta{meta}},
        store::StoreWrite{store::StoreWrite::PutChannel{ch}}};
    ASSERT_TRUE(s->write_batch(writes));
  }
  auto m = start();
  ASSERT_TRUE(m);
  std::map<common::Uuid, std::pair<std::size_t, std::optional<common::Uuid>>> seen;
  for (const auto& snap : m->account_snapshots()) {
    // The read callback copies the two facts out as a pair, so nothing refers to the runtime's
    // state after the callback returns.
    seen[snap.id] = snap.state->with_read([](const engine::RuntimeStateData& d) {
      return std::pair{d.channels.size(), d.me ? std::optional(d.me->user.id) : std::nullopt};
    });
  }
  EXPECT_EQ(seen[member.id], (std::pair{std::size_t{1}, std::optional(member.user_id)}));
  EXPECT_EQ(seen[guest.id], (std::pair{std::size_t{0}, std::optional<common::Uuid>{}}));
}

TEST_F(ManagerTest, SecretStoreFailureAtRuntimeStartAddsNothing) {
  auto m = start();
  ASSERT_TRUE(m);
  // The switch is turned on after start(), so only the read of the session secret during the
  // runtime start meets the failure.
  secrets->fail_get = true;
  auto st = store::open_store_memory();
  ASSERT_TRUE(st);
  auto r = m->start_account_runtime(record_of(1), false,
                                    std::make_shared<store::SqliteStore>(std::move(*st)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<CoreError::Account>());
  EXPECT_TRUE(m->account_ids().empty());
}

TEST_F(ManagerTest, KnownAccountIndexIsKeptOnlyOnApplePlatforms) {
  struct Case {
    model::Platform platform;
    std::size_t preloaded;
    bool remembered;
  };
  for (const Case c :
       {Case{model::Platform::linux, 0, false}, Case{model::Platform::macos, 0, true},
        Case{model::Platform::ios, 100, false}}) {
    SCOPED_TRACE(static_cast<int>(c.platform));
    // Each case has its own folder and secret store, so an index written by one platform cannot be
    // found by the next.
    testing::TempDir d;
    auto s = std::make_shared<FlakySecrets>(d.path() / "secrets");
    std::vector<Hint> hints;
    // The subs are the numbers "0" to "99", which fills the index with 100 entries before the
    // account is started.
    for (std::size_t i = 0; i < c.preloaded; ++i) hints.push_back({"i", std::to_string(i), "e"});
    if (c.preloaded) {
      ASSERT_TRUE(save_account_index(secret_store_index(*s), hints));
    }
    auto a = record_of(1);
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
    const bool found =
        std::any_of(index->begin(), index->end(), [&](const Hint& h) { return h.sub == a.sub; });
    EXPECT_EQ(found, c.remembered);
    // macOS goes from 0 entries to 1. iOS stays at 100: a full index takes no new account and
    // loses no old one. Linux stays at 0.
    EXPECT_EQ(index->size(), c.preloaded + (c.remembered ? 1 : 0));
  }
}

}  // namespace
}  // namespace tressavo::core::manager

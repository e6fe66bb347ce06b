// Accounts added, their sessions replaced, and accounts removed or wiped.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "tressavo/core/store/database.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;
using engine::RuntimeEvent;

// ---- replacing ----

TEST_F(ManagerTest, ReplaceRefusesAnotherUserAndLeavesTheRuntime) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  // Kept to compare at the end: the same instance id shows that the refused call did not swap the
  // runtime.
  const auto instance = (*m->auth_state(a.id))->instance_id();
  auto s = session_for(a, "x");
  // The session is made for this account but names another user, which is the mismatch the call
  // has to refuse.
  s.user_id = id_of(251);
  auto r = run(m->replace_session("X", s, velmora::account::TokenSet{}, a.id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::invalid("another account"));
  EXPECT_EQ((*m->auth_state(a.id))->instance_id(), instance);
}

TEST_F(ManagerTest, FailedReplaceLeavesAnEntryAskingForSignInInItsPlace) {
  auto a = record_of(1), b = record_of(2), c = record_of(3);
  save_records({a, b, c});
  auto m = start();
  ASSERT_TRUE(m);
  // Makes storing secrets fail, so the replacement breaks off with an account error.
  secrets->fail_set = true;
  auto r = run(m->replace_session("B", session_for(b, "new"), velmora::account::TokenSet{}, b.id));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<CoreError::Account>());
  // The failed entry keeps its position between the other two and is not dropped or moved to the
  // end.
  EXPECT_EQ(m->account_ids(), (std::vector{a.id, b.id, c.id}));
  EXPECT_EQ(connection(*m, b.id), ConnectionState::SignInRequired);
  EXPECT_EQ(m->find_account_runtime(b.id).error(), CoreError(CoreError::SignInRequired{}));
}

TEST_F(ManagerTest, ReplaceWithoutTokensNeedsTheSessionToStillWaitForRenewal) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  // No tokens are passed and nothing has put this session into a wait for renewal, so the call is
  // refused.
  auto r = run(m->replace_session("A", session_for(a, "new"), std::nullopt, a.id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError(CoreError::RuntimeStopped{}));
  // Its runtime was stopped on the way: the entry asks for a sign-in instead of holding it.
  EXPECT_EQ(m->find_account_runtime(a.id).error(), CoreError(CoreError::SignInRequired{}));
  EXPECT_EQ(connection(*m, a.id), ConnectionState::SignInRequired);
  // The secret is still the one from before the call; "new" was never stored.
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
  // Registered without a ready part, as it stands while the browser step is still open.
  m->put_pending_sign_in(sign_in, p);
  auto early = run(m->add_account(sign_in));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), CoreError::invalid("sign-in not finished"));
  // Still there: the browser step can finish it.
  auto r = record_of(1);
  ReadySignIn ready;
  ready.session = session_for(r, "fresh");
  ready.sub = "new-sub";
  ready.display_name = "New";
  ready.tokens.refresh_token = common::Secret("refresh");
  p.ready = ready;
  // Puts the entry in again under the same id, this time with the session and tokens that
  // add_account needs.
  m->put_pending_sign_in(sign_in, p);
  auto added = run(m->add_account(sign_in));
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(m->account_ids(), std::vector{*added});
  EXPECT_EQ(m->active_account(), *added);
  EXPECT_EQ((*secrets->get(session_secret_key(*added)))->expose(), "fresh");
  // The refresh token is filed under issuer and sub, whereas the session secret is filed under the
  // account id.
  EXPECT_EQ(
      (*secrets->get(velmora::account::refresh_token_key("https://idp.example.test", "new-sub")))
          ->expose(),
      "refresh");
  // A successful add uses up the pending sign-in, so confirming twice cannot create a second
  // account.
  auto again = run(m->add_account(sign_in));
  EXPECT_EQ(again.error(), CoreError::invalid("unknown sign-in"));
  // Read from disk while the manager is still running, so the add itself must have saved the list.
  auto saved = read_accounts_file(dir.path());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].company_color, "#2563EB");
  EXPECT_EQ((*saved)[0].sub, "new-sub");
}

// ---- removal ----

TEST_F(ManagerTest, RemovalLeavesNothingAndPicksTheFirstRemainingAccount) {
  auto a = record_of(1), b = record_of(2), c = record_of(3);
  save_records({a, b, c});
  // Stored by hand so that its absence after the removal proves something.
  ASSERT_TRUE(secrets->set(velmora::account::refresh_token_key(a.environment.issuer, a.sub),
                           common::Secret("r")));
  auto m = start();
  ASSERT_TRUE(m);
  const auto db = store::account_db_path(dir.path(), a.id);
  // The file has to exist first, or the checks for its absence would pass without any removal.
  ASSERT_TRUE(std::filesystem::exists(db));
  auto r = run(m->remove_account(a.id, false));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(m->account_ids(), (std::vector{b.id, c.id}));
  EXPECT_EQ(m->active_account(), b.id);
  // SQLite can keep recent writes in the -wal file and its index in -shm, so both have to go along
  // with the database.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(db.string() + suffix)) << suffix;
  EXPECT_FALSE(*secrets->get(session_secret_key(a.id)));
  EXPECT_FALSE(*secrets->get(velmora::account::refresh_token_key(a.environment.issuer, a.sub)));
  EXPECT_EQ(run(m->remove_account(a.id, false)).error(), CoreError(CoreError::UnknownAccount{}));
}

TEST_F(ManagerTest, RemovalIsBestEffortAndTheAccountNeverComesBack) {
  auto a = record_of(1), b = record_of(2);
  save_records({a, b});
  auto m = start();
  ASSERT_TRUE(m);
  // Only removals of keys with this prefix fail, which here hits the session secret.
  secrets->fail_remove_prefix = "tressavo-session:";
  auto r = run(m->remove_account(a.id, true));
  // The call itself succeeds; what went wrong is listed in the report.
  ASSERT_TRUE(r);
  ASSERT_EQ(r->failures.size(), 1u);
  EXPECT_TRUE(r->failures[0].is<CoreError::Account>());
  // The steps after the failed one ran.
  EXPECT_FALSE(std::filesystem::exists(store::account_db_path(dir.path(), a.id)));
  // The first manager is released and its queued work run before a second one starts on the same
  // directory.
  m.reset();
  settle();
  secrets->fail_remove_prefix.clear();
  auto again = start();
  ASSERT_TRUE(again);
  // The failed step left a secret behind, but the saved list no longer names the account, so a new
  // start does not load it.
  EXPECT_EQ(again->account_ids(), std::vector{b.id});
}

TEST_F(ManagerTest, WipeStillReportsTheAccountWipedWhenRemovalFails) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  // Sent along with the event to say which runtime instance it comes from.
  const auto instance = (*m->auth_state(a.id))->instance_id();
  secrets->fail_remove_prefix = "refresh:";
  // Drops the events of the start, so the list holds only what follows the revoked session.
  sink->clear();
  m->on_runtime_event(
      a.id, instance,
      RuntimeEvent{RuntimeEvent::Notice{a.id, {engine::SessionNotice::SessionRevoked{true}}}});
  // The event call does not hand back the wipe's result, so the loop runs the io context until the
  // list is empty, for at most 50 rounds of 5 ms. The restart is needed because a context that ran
  // out of work stays stopped and run_for would return at once.
  for (int i = 0; i < 50 && !m->account_ids().empty(); ++i) {
    io.restart();
    io.run_for(5ms);
  }
  // The list may be empty before the last steps have run; this lets them finish so that the final
  // event is there to check.
  settle();
  auto types = sink->types();
  EXPECT_TRUE(m->account_ids().empty());
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), "accountWiped");
}

}  // namespace
}  // namespace tressavo::core::manager

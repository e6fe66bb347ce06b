// Renewing an expired session: retries, a network change, another user's session and a
// sign-out while the renewal runs.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"

namespace tressavo::core::manager {
namespace {

namespace asio = boost::asio;
using namespace test_support;
using engine::RuntimeEvent;

// ---- renewal ----

TEST_F(ManagerTest, ExpiredSessionIsRenewedAfterAFailedTryAndOnANetworkChange) {
  auto a = record_of(1);
  save_records({a});
  int posts = 0;
  refresh_gives("idp-token");
  seams.open_session = [&](const AccountRecord& r, const common::Secret& token)
      -> asio::awaitable<common::Result<model::SessionCreated, CoreError>> {
    EXPECT_EQ(token.expose(), "idp-token");
    ++posts;
    if (posts <= 2) co_return std::unexpected(CoreError::network("connection refused"));
    co_return session_for(r, "renewed-" + std::to_string(posts));
  };
  auto m = start();
  ASSERT_TRUE(m);
  const auto instance = (*m->auth_state(a.id))->instance_id();
  const RuntimeEvent expired{RuntimeEvent::Notice{a.id, {engine::SessionNotice::SessionExpired{}}}};
  m->on_runtime_event(a.id, instance, expired);
  m->on_runtime_event(a.id, instance, expired);  // one renewal, not two
  settle();
  EXPECT_EQ(posts, 1);
  EXPECT_TRUE(m->renewal_running(a.id));
  // The first retry waits two seconds.
  clock->advance(1900ms);
  settle();
  EXPECT_EQ(posts, 1);
  clock->advance(200ms);
  settle();
  EXPECT_EQ(posts, 2);
  // The next would wait four; the network coming back retries now.
  m->network_changed();
  for (int i = 0; i < 50 && m->renewal_running(a.id); ++i) {
    io.restart();
    io.run_for(5ms);
  }
  EXPECT_EQ(posts, 3);
  EXPECT_FALSE(m->renewal_running(a.id));
  EXPECT_FALSE(m->session_is_expired(a.id));
  auto secret = secrets->get(session_secret_key(a.id));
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
      -> asio::awaitable<common::Result<model::SessionCreated, CoreError>> {
    ++posts;
    auto s = session_for(r, "other");
    s.user_id = id_of(250);
    co_return s;
  };
  auto m = start();
  ASSERT_TRUE(m);
  m->session_expired(a.id);
  settle();
  EXPECT_EQ(posts, 1);
  EXPECT_FALSE(m->renewal_running(a.id));
  EXPECT_TRUE(m->session_is_expired(a.id));
  clock->advance(10min);
  settle();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ((*secrets->get(session_secret_key(a.id)))->expose(), "session-user1@example.test");
}

TEST_F(ManagerTest, SignOutDuringTheRenewalDeletesTheNewSession) {
  auto a = record_of(1);
  save_records({a});
  std::vector<std::string> deleted;
  std::shared_ptr<Manager> m;
  refresh_gives("t");
  seams.open_session = [&](const AccountRecord& r, const common::Secret&)
      -> asio::awaitable<common::Result<model::SessionCreated, CoreError>> {
    // The user signs out while the POST is in flight.
    auto removed = co_await m->remove_account(r.id, true);
    EXPECT_TRUE(removed);
    co_return session_for(r, "late");
  };
  seams.delete_session = [&](const AccountRecord&,
                             const common::Secret& s) -> asio::awaitable<void> {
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
  EXPECT_EQ(deleted, std::vector<std::string>{"late"});
  EXPECT_TRUE(m->account_ids().empty());
  EXPECT_FALSE(*secrets->get(session_secret_key(a.id)));
}

// A refresh token the provider refused ends the renewal at once and the account asks for a
// sign-in; a provider that is only down is tried again.
TEST_F(ManagerTest, ARefusedRefreshTokenEndsTheRenewalADownProviderDoesNot) {
  using velmora::account::RefreshFailure;
  struct Case {
    const char* name;
    RefreshFailure failure;
    int attempts_by_the_first_retry;
  };
  const Case cases[] = {
      {"refused with an empty 400",
       {RefreshFailure::Kind::SignInRequired, AccountError::protocol("HTTP 400"),
        "sign in required"},
       1},
      {"provider down",
       {RefreshFailure::Kind::Account, AccountError::network("HTTP 503"), "network: HTTP 503"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = record_of(1);
    save_records({a});
    int attempts = 0;
    seams.refresh = [&](auto) -> AccountAuth::Refresh {
      return [&]() -> asio::awaitable<common::Result<engine::AccessToken, CoreError>> {
        ++attempts;
        co_return std::unexpected(refresh_error(c.failure));
      };
    };
    auto m = start();
    ASSERT_TRUE(m);
    m->session_expired(a.id);
    settle();
    EXPECT_EQ(attempts, 1);
    // The first retry, if any, comes after two seconds.
    clock->advance(2100ms);
    settle();
    EXPECT_EQ(attempts, c.attempts_by_the_first_retry);
    EXPECT_EQ(m->renewal_running(a.id), c.attempts_by_the_first_retry > 1);
    // A renewal still waiting ends once the account no longer waits for a session.
    m->forget_expired_session(a.id);
    m->network_changed();
    settle();
    EXPECT_FALSE(m->renewal_running(a.id));
    m.reset();
    settle();
  }
}

TEST_F(ManagerTest, RetryDelayDoublesUpToFiveMinutes) {
  EXPECT_EQ(renewal_retry_delay(0), 2s);
  EXPECT_EQ(renewal_retry_delay(1), 4s);
  EXPECT_EQ(renewal_retry_delay(7), 256s);
  EXPECT_EQ(renewal_retry_delay(8), 300s);
  EXPECT_EQ(renewal_retry_delay(40), 300s);
  EXPECT_TRUE(renewal_gives_up(CoreError(CoreError::RuntimeStopped{})));
  EXPECT_TRUE(renewal_gives_up(CoreError(CoreError::UnknownAccount{})));
  EXPECT_FALSE(renewal_gives_up(CoreError::network("down")));
}

}  // namespace
}  // namespace tressavo::core::manager

// The manager's lookups under the live-account rule, its cached access tokens, and the
// snapshots and sign-outs of managed guests.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"

namespace tressavo::core::manager {
namespace {

namespace asio = boost::asio;
using namespace test_support;

// ---- lookups ----

TEST_F(ManagerTest, LookupsApplyTheGuestLeaseAndTellSignInFromUnknown) {
  // The first account is ordinary and the second a managed guest, so only the second depends on a
  // lease.
  auto a = record_of(1), g = record_of(2);
  g.managed_guest = true;
  save_records({a, g});
  auto m = start();
  ASSERT_TRUE(m);
  const auto now = clock->wall_now();
  GuestLease lease;
  lease.until = now;
  ASSERT_TRUE(m->set_guest_lease(g.id, lease));

  EXPECT_EQ(m->active_account_summary(id_of(9)).error(), CoreError(CoreError::UnknownAccount{}));
  // A lease that ends now has ended.
  EXPECT_EQ(m->active_account_summary(g.id).error(), CoreError(CoreError::UnknownAccount{}));
  // The guest mark does not depend on the lease: the summary lookup has just called the same
  // account unknown.
  EXPECT_TRUE(m->is_guest_account(g.id));
  // Timestamps count microseconds, so this lease ends one second after now, which is enough to
  // make the guest visible again.
  lease.until = common::Timestamp{now.micros + 1'000'000};
  ASSERT_TRUE(m->set_guest_lease(g.id, lease));
  EXPECT_TRUE(m->active_account_summary(g.id));
  EXPECT_EQ(m->account_is_guest(g.id), true);
  EXPECT_EQ(m->account_email_lower(a.id), "user1@example.test");

  auto rest = m->rest_client(a.id);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->base_url, "http://127.0.0.1:9");
  // The account stays in the list and only its session secret goes, so the answer is a required
  // sign-in and not an unknown account.
  ASSERT_TRUE(secrets->remove(session_secret_key(a.id)));
  EXPECT_EQ(m->rest_client(a.id).error(), CoreError(CoreError::SignInRequired{}));
  // A store that fails to read must not look like a missing secret, or a keyring fault would ask
  // the user to sign in again.
  secrets->fail_get = true;
  EXPECT_TRUE(m->rest_client(a.id).error().is<CoreError::Account>());
}

TEST_F(ManagerTest, CachedAccessTokenIsReusedOnlyWithMoreThanTwoMinutesLeft) {
  const auto now = clock->wall_now();
  struct Case {
    std::int64_t left_s;
    bool refreshed;
  };
  // The two rows sit on either side of the limit: 121 seconds left keeps the cached token, exactly
  // 120 already fetches another.
  for (const Case c : {Case{121, false}, Case{120, true}}) {
    int calls = 0;
    AccountAuth auth(
        id_of(1), nullptr,
        [&]() -> asio::awaitable<common::Result<engine::AccessToken, CoreError>> {
          // The first call hands out "old" with the row's lifetime, later ones "new" with an hour,
          // so both the token and the count show whether a second refresh ran.
          ++calls;
          const std::int64_t left = calls == 1 ? c.left_s : 3600;
          co_return engine::AccessToken{common::Secret(calls == 1 ? "old" : "new"),
                                        common::Timestamp{now.micros + left * 1'000'000}};
        });
    // The runtime's forced refresh fills the cache.
    ASSERT_TRUE(run(auth.force_access_token_refresh()));
    // Asking with the same now that the expiry was built from leaves exactly left_s seconds.
    auto token = run(auth.access_token(now));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->expose(), c.refreshed ? "new" : "old") << c.left_s;
    EXPECT_EQ(calls, c.refreshed ? 2 : 1);
  }
}

TEST_F(ManagerTest, SnapshotsLeaveOutGuestsThatAreNotOnline) {
  auto a = record_of(1), g = record_of(2);
  g.managed_guest = true;
  save_records({a, g});
  auto m = start();
  ASSERT_TRUE(m);
  // No lease was set for the guest after the start, so just the ordinary account is listed.
  auto snaps = m->account_snapshots();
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
  ASSERT_TRUE(m->prepare_sign_out(g.id));
  auto entries = m->with_prefs([](LocalPrefs& p) { return p.guest_signed_out; });
  // The entry joins the server address and the user id, not the local account id, and the second
  // call adds no duplicate.
  EXPECT_EQ(entries,
            std::vector<std::string>{"http://127.0.0.1:9|" + common::to_string(g.user_id)});
  EXPECT_EQ(m->prepare_sign_out(id_of(9)).error(), CoreError(CoreError::UnknownAccount{}));
}

}  // namespace
}  // namespace tressavo::core::manager

// Signing out: the local account goes whatever the chat server and the identity provider
// answer, and what they could not do is reported. Both peers are closed loopback ports here;
// the front's tests sign out against the real ones.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "tressavo/core/manager/sign_out.hpp"
#include "tressavo/core/store/database.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;

AccountRecord unreachable_record(std::uint8_t n) {
  auto r = record_of(n);
  r.environment.issuer = "http://127.0.0.1:9";
  return r;
}

// Every file, list entry and secret of the account, as far as the data folder shows them.
void expect_nothing_left(const std::filesystem::path& data, const AccountRecord& r,
                         FlakySecrets& secrets) {
  const auto db = store::account_db_path(data, r.id);
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(db.string() + suffix)) << suffix;
  EXPECT_FALSE(*secrets.get(session_secret_key(r.id)));
  EXPECT_FALSE(*secrets.get(velmora::account::refresh_token_key(r.environment.issuer, r.sub)));
  auto saved = read_accounts_file(data);
  ASSERT_TRUE(saved);
  for (const auto& s : *saved) EXPECT_NE(s.id, r.id);
}

TEST_F(ManagerTest, SignOutWithBothPeersDownRemovesTheAccountAndReportsThem) {
  const auto a = unreachable_record(1), b = unreachable_record(2);
  save_records({a, b});
  ASSERT_TRUE(secrets->set(velmora::account::refresh_token_key(a.environment.issuer, a.sub),
                           common::Secret("refresh-a")));
  auto m = start();
  ASSERT_TRUE(m);
  m->session_expired(a.id);
  auto r = run(sign_out(m, a.id));
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->server_session);
  EXPECT_TRUE(r->server_session->is<CoreError::Network>()) << r->server_session->text();
  ASSERT_TRUE(r->provider_token) << "a stored refresh token the provider was not told about";
  EXPECT_TRUE(r->local_data.empty());
  EXPECT_FALSE(m->session_is_expired(a.id));
  EXPECT_EQ(m->account_ids(), std::vector{b.id});
  expect_nothing_left(dir.path(), a, *secrets);

  const auto answer = sign_out_answer_json(*r);
  EXPECT_TRUE(answer.starts_with(R"({"signedOut":true,"incomplete":[{"step":"serverSession",)"))
      << answer;
  EXPECT_NE(answer.find(R"("step":"providerToken")"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("refresh-a"), std::string::npos);
  EXPECT_EQ(answer.find("session-"), std::string::npos);
}

TEST_F(ManagerTest, SignOutWithoutTokensSkipsThePeersAndAnswersNull) {
  const auto a = unreachable_record(1);
  save_records({a}, {1});
  auto m = start();
  ASSERT_TRUE(m);
  auto r = run(sign_out(m, a.id));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->complete());
  EXPECT_EQ(sign_out_answer_json(*r), "null");
  EXPECT_TRUE(m->account_ids().empty());
  EXPECT_EQ(m->active_account(), std::nullopt);
  expect_nothing_left(dir.path(), a, *secrets);
  // Gone: a second sign-out is the unknown account, and nothing else happens.
  EXPECT_EQ(run(sign_out(m, a.id)).error(), CoreError(CoreError::UnknownAccount{}));
}

TEST_F(ManagerTest, SignOutReportsWhatTheLocalRemovalLeftBehind) {
  const auto a = unreachable_record(1);
  save_records({a}, {1});
  auto m = start();
  ASSERT_TRUE(m);
  secrets->fail_remove_prefix = "refresh:";
  auto r = run(sign_out(m, a.id));
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->local_data.size(), 1u);
  EXPECT_NE(sign_out_answer_json(*r).find(R"({"step":"localData","message":)"), std::string::npos);
  EXPECT_TRUE(m->account_ids().empty()) << "the account is out of the list all the same";
}

// A keyring that cannot be read does not hide that the server session may still be open.
TEST_F(ManagerTest, SignOutWithAnUnreadableKeyringReportsTheServerSession) {
  const auto a = unreachable_record(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  secrets->fail_get = true;
  auto r = run(sign_out(m, a.id));
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->server_session);
  EXPECT_TRUE(r->server_session->is<CoreError::Account>());
  EXPECT_TRUE(m->account_ids().empty());
}

// ---- a sign-in whose account does not open ----

TEST_F(ManagerTest, AnAccountThatDoesNotOpenLeavesNoSecretOrFileBehind) {
  auto m = start();
  ASSERT_TRUE(m);
  // The accounts folder is a file now: the new account's store cannot open.
  std::filesystem::remove_all(dir.path() / "accounts");
  std::ofstream(dir.path() / "accounts") << "x";
  const auto sign_in = id_of(91);
  PendingAccount p;
  p.email = "new@example.test";
  p.environment = *record_environment(record_of(1));
  ReadySignIn ready;
  ready.session = session_for(record_of(1), "fresh-session");
  ready.sub = "new-sub";
  ready.display_name = "New";
  ready.tokens.refresh_token = common::Secret("fresh-refresh");
  p.ready = ready;
  m->put_pending_sign_in(sign_in, p);
  auto added = run(m->add_account(sign_in));
  ASSERT_FALSE(added);
  EXPECT_TRUE(m->account_ids().empty());
  EXPECT_FALSE(
      *secrets->get(velmora::account::refresh_token_key(p.environment.issuer.url, "new-sub")));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "secrets")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 0u) << "no orphan token in the secret store";
}

}  // namespace
}  // namespace tressavo::core::manager

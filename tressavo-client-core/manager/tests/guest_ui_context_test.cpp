// The guest panel's context: the accounts with their guest state and lease end in list order,
// the active account, and the invitation taken only when asked for and only once written.
#include "tressavo/core/manager/guest_ui_context.hpp"

#include <gtest/gtest.h>

#include "manager_fixture.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;

TEST_F(ManagerTest, GuestUiContextWithNothingAtAll) {
  auto m = start();
  ASSERT_TRUE(m);
  const GuestUiContext context{guest_ui_accounts(*m), m->active_account(), std::nullopt};
  int asked = 0;
  EXPECT_EQ(write_guest_ui_context(context,
                                   [&] {
                                     ++asked;
                                     return std::optional<std::string>();
                                   }),
            R"({"accounts":[],"active_id":null,"pending_login":null})");
  EXPECT_EQ(asked, 1);
}

TEST_F(ManagerTest, GuestUiContextListsLiveAccountsInListOrderWithTheirLeases) {
  // Positions reversed: the list order stays the saved order, not the rail's.
  auto member = record_of(3);
  member.position = 9;
  // Without a chat server the account cannot open: listed, asking for a sign-in.
  auto open_guest = record_of(1, true);
  open_guest.environment.tressavo.reset();
  auto later_guest = record_of(2, true);
  auto ended_guest = record_of(4, true);
  save_records({member, open_guest, later_guest, ended_guest});
  auto m = start();
  ASSERT_TRUE(m);
  const auto now = clock->wall_now();
  const common::Timestamp later{now.micros + 1};
  m->with_prefs([&](LocalPrefs& p) {
    p.guest_leases.entries[open_guest.id] = GuestLease{};
    GuestLease l;
    l.until = later;
    p.guest_leases.entries[later_guest.id] = l;
    l.until = now;  // ended this very microsecond
    p.guest_leases.entries[ended_guest.id] = l;
  });
  m->set_active_account(member.id);

  const auto accounts = guest_ui_accounts(*m);
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].id, member.id);
  EXPECT_EQ(accounts[1].id, open_guest.id);
  EXPECT_EQ(accounts[2].id, later_guest.id);
  EXPECT_EQ(accounts[2].access_until, later);

  const std::string text = write_guest_ui_context({accounts, m->active_account(), std::nullopt},
                                                  [] { return std::optional<std::string>(); });
  const std::string id1 = to_string(open_guest.id);
  const std::string id3 = to_string(member.id);
  EXPECT_EQ(text.substr(0, text.find(R"(,{"access_until":")")),
            R"({"accounts":[{"access_until":null,"company_name":"Example","connection":"idle",)"
            R"("email":"user3@example.test","guest":false,"id":")" +
                id3 +
                R"(","name":"User 3","server":"http://127.0.0.1:9"},)"
                R"({"access_until":null,"company_name":"Example","connection":"signInRequired",)"
                R"("email":"user1@example.test","guest":true,"id":")" +
                id1 + R"(","name":"User 1","server":null})");
  EXPECT_NE(text.find(R"("guest":true,"id":")" + to_string(later_guest.id)), std::string::npos);
  EXPECT_EQ(text.substr(text.find("]") + 1),
            R"(,"active_id":")" + id3 + R"(","pending_login":null})");

  // One microsecond on, the second guest's lease has ended too.
  clock->advance(std::chrono::microseconds(1));
  EXPECT_EQ(guest_ui_accounts(*m).size(), 2u);
}

TEST_F(ManagerTest, GuestUiContextWritesTheInvitationAndPendingLoginInKeyOrder) {
  GuestUiContext context;
  context.pending_login = PendingGuestLoginView{"0190a3b4-5c6d-7e8f-9012-3456789abc01",
                                                "gast@example.test", "https://chat.example.test"};
  EXPECT_EQ(write_guest_ui_context(
                context, [] { return std::optional<std::string>("tressavo://guest?invite=abc"); }),
            R"({"accounts":[],"active_id":null,"invitation":"tressavo://guest?invite=abc",)"
            R"("pending_login":{"challenge_id":"0190a3b4-5c6d-7e8f-9012-3456789abc01",)"
            R"("email":"gast@example.test","server":"https://chat.example.test"}})");
  // Ill-formed UTF-8 in a name from outside is replaced, not a failed answer.
  context.pending_login.reset();
  GuestUiAccount odd;
  odd.name = "caf\xC3";
  context.accounts.push_back(odd);
  const std::string text = write_guest_ui_context(context, nullptr);
  EXPECT_NE(text.find("\"name\":\"caf\xEF\xBF\xBD\""), std::string::npos) << text;
}

}  // namespace
}  // namespace tressavo::core::manager

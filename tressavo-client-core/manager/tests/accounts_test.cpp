/*
 * Checks the rules applied to the saved accounts: which connect on reopening, which running ones
 * stay active, which guests still count as live or match a server, and a few derived values. The
 * ranking tests share one list in which a record's index, position and id number are the same, so
 * an index in a result names the account. The current time is passed in where a lease is judged.
 */
#include "tressavo/core/manager/accounts.hpp"

#include <gtest/gtest.h>

namespace tressavo::core::manager {
namespace {

// The 0x70 in byte 6 puts 7 in the version place, which is why a printed id has 7000 as its third
// group. n is cut to one byte.
Uuid nth_id(unsigned n) {
  Uuid u;
  u.bytes[6] = 0x70;
  u.bytes[15] = static_cast<std::uint8_t>(n);
  return u;
}

// Timestamp counts microseconds, so one second is 1'000'000.
Timestamp secs(std::int64_t s) { return Timestamp{s * 1'000'000}; }

// 25 accounts in file order: account k used at second (100 - k) for k < 20 except two that
// share a time, then five never used interleaved.
std::vector<AccountRecord> twenty_five() {
  std::vector<AccountRecord> v;
  for (unsigned k = 0; k < 25; ++k) {
    AccountRecord r;
    r.id = nth_id(k);
    r.position = k;
    v.push_back(r);
  }
  // Used: file positions 1..22 with distinct times, the later in the file the more recent,
  // except 5 and 6 tied; 0, 23 and 24 never used.
  for (unsigned k = 1; k <= 22; ++k) v[k].last_used = secs(1000 + k);
  // Position 6 falls from 1006 to 1005 seconds, making a tie that only the file order can settle.
  v[6].last_used = v[5].last_used;
  return v;
}

// Ranking decides just the connect flag of a step; the steps themselves stay in file order.
// Never-used accounts rank last, again in file order.
TEST(AccountRanking, TwentyFiveAccountsConnectTheTwentyMostRecent) {
  auto records = twenty_five();
  auto plan = plan_reopen(records, true);
  ASSERT_EQ(plan.steps.size(), 25u);
  std::vector<bool> connect;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    EXPECT_EQ(plan.steps[i].index, i) << "reopened in file order";
    connect.push_back(plan.steps[i].connect);
  }
  // Ranked: 22, 21, ..., 7, then 5 and 6 (tied, file order), 4, 3, 2, 1, then 0, 23, 24.
  // The first twenty are 22..7 (16), 5, 6, 4, 3; idle: 2, 1, 0, 23, 24.
  std::vector<bool> expected(25, true);
  for (unsigned k : {0u, 1u, 2u, 23u, 24u}) expected[k] = false;
  EXPECT_EQ(connect, expected);
  // Account 0 was never used and is not connected, yet it becomes the active one, so that choice
  // does not depend on the ranking.
  EXPECT_EQ(plan.active, records[0].id) << "the first of the file, not the most recent";

  std::vector<std::optional<Timestamp>> used;
  for (const auto& r : records) used.push_back(r.last_used);
  auto order = rank_by_last_used(used);
  // The slice starts at rank index 15. Account 3 has index 19 and is the last within the limit of
  // twenty; account 2 has index 20 and is the first outside it.
  EXPECT_EQ(std::vector(order.begin() + 15, order.end()),
            (std::vector<std::size_t>{7, 5, 6, 4, 3, 2, 1, 0, 23, 24}));
}

TEST(AccountRanking, WithoutBackgroundEveryAccountStartsIdle) {
  auto plan = plan_reopen(twenty_five(), false);
  for (const auto& s : plan.steps) EXPECT_FALSE(s.connect);
  // With no accounts there is nothing to make active, so the field stays empty.
  EXPECT_FALSE(plan_reopen({}, true).active);
}

// Idle accounts take up places too: account 2 is the only one running and is still told false,
// because twenty others were used more recently.
TEST(AccountRanking, RunningRuntimesAreToldTheirPlace) {
  auto records = twenty_five();
  std::vector<RankEntry> entries;
  for (const auto& r : records) entries.push_back({r.last_used, false});
  // Only the 22nd most recent account runs: rank index 21, file position 2.
  entries[2].running = true;
  EXPECT_EQ(rank_runtimes(entries, true), (std::vector<SetActiveOrder>{{2, false}}));
  // The 20th most recent (file position 3) is still inside the limit.
  entries[3].running = true;
  entries[22].running = true;
  // Orders go only to running accounts and come in rank order, most recent first, not in file
  // order.
  EXPECT_EQ(rank_runtimes(entries, true),
            (std::vector<SetActiveOrder>{{22, true}, {3, true}, {2, false}}));
  // Without background running no orders are given at all, rather than one false for each account.
  EXPECT_TRUE(rank_runtimes(entries, false).empty());
}

TEST(GuestLeases, TheLiveAccountRule) {
  AccountRecord guest;
  guest.id = nth_id(1);
  guest.managed_guest = true;
  AccountRecord member;
  member.id = nth_id(2);
  const Timestamp now = secs(5000);
  // Gives the same lease to the guest and to the member, so the member's row shows that a lease
  // counts only for a managed guest.
  auto lease_until = [](std::optional<Timestamp> until) {
    LocalPrefs p;
    GuestLease l;
    l.until = until;
    p.guest_leases.entries[nth_id(1)] = l;
    p.guest_leases.entries[nth_id(2)] = l;
    return p;
  };
  struct Case {
    const char* name;
    const AccountRecord& record;
    LocalPrefs prefs;
    bool live;
  };
  // A lease is over at the very moment it ends. A guest with no lease, or with one that has no
  // end, stays live.
  const Case cases[] = {
      {"guest, lease ends now", guest, lease_until(now), false},
      {"guest, lease ends in a second", guest, lease_until(secs(5001)), true},
      {"guest, lease ended a second ago", guest, lease_until(secs(4999)), false},
      {"guest, lease without end", guest, lease_until(std::nullopt), true},
      {"guest without lease", guest, LocalPrefs{}, true},
      {"member with an ended lease", member, lease_until(secs(1)), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account_is_live(c.record, c.prefs, now), c.live) << c.name;
    std::vector<AccountRecord> list{member, c.record};
    auto found = find_live_account(list, c.record.id, c.prefs, now);
    // A guest whose lease has ended gives the same error as an id that is not in the list, so
    // callers cannot tell the two apart.
    EXPECT_EQ(found.has_value(), c.live) << c.name;
    if (!found) {
      EXPECT_EQ(found.error().text(), "unknown account") << c.name;
    }
  }
  std::vector<AccountRecord> list{member};
  EXPECT_EQ(find_live_account(list, nth_id(9), {}, now).error(),
            CoreError(CoreError::UnknownAccount{}));
}

// A match needs a managed guest, the same server address, a sub that parses to one of the
// identities, and a user who is not among the still active ones. Each refusal below breaks one of
// these.
TEST(GuestAccounts, MatchingOnServerIdentityAndActiveUsers) {
  AccountRecord g;
  g.managed_guest = true;
  g.environment.tressavo = "https://chat.example.test";
  g.sub = common::to_string(nth_id(7));
  g.user_id = nth_id(8);
  const std::vector<Uuid> identities{nth_id(7)};
  const std::vector<Uuid> none;
  const std::vector<Uuid> still_active{nth_id(8)};
  EXPECT_TRUE(guest_account_matches(g, "https://chat.example.test", identities, none));
  EXPECT_FALSE(guest_account_matches(g, "https://chat.example.test", identities, still_active));
  EXPECT_FALSE(guest_account_matches(g, "https://other.example.test", identities, none));
  AccountRecord not_uuid = g;
  // A sub that is not a UUID counts as no match, not as an error.
  not_uuid.sub = "a.b";
  EXPECT_FALSE(guest_account_matches(not_uuid, "https://chat.example.test", identities, none));
  AccountRecord member = g;
  member.managed_guest = false;
  EXPECT_FALSE(is_guest_on_server(member, "https://chat.example.test"));
  // The member is skipped, and the guest listed twice gives its user id twice: nothing is merged.
  std::vector<AccountRecord> list{g, member, g};
  EXPECT_EQ(guest_user_ids_on_server(list, "https://chat.example.test"),
            (std::vector<Uuid>{nth_id(8), nth_id(8)}));

  IdMap<GuestLease> leases;
  leases.entries[nth_id(1)] = GuestLease{};
  // The result tells whether a lease was there, so removing it again is harmless and gives false.
  EXPECT_TRUE(remove_guest_lease(leases, nth_id(1)));
  EXPECT_FALSE(remove_guest_lease(leases, nth_id(1)));
}

TEST(AccountValues, ColoursPositionsAndTexts) {
  EXPECT_EQ(account_color(0), "#2563EB");
  EXPECT_EQ(account_color(7), "#A16207");
  EXPECT_EQ(account_color(8), "#2563EB");
  // The colours repeat after eight: 4294967295 is 8 × 536870911 + 7, so it shares the colour of 7.
  EXPECT_EQ(account_color(4294967295u), "#A16207");
  EXPECT_EQ(next_position(3), 3u);
  // A count above the 32-bit range is held at the maximum; plain truncation would turn 2^40 into
  // 0.
  EXPECT_EQ(next_position(std::size_t{1} << 40), 4294967295u);
  EXPECT_EQ(email_lower("Ana.B@Example.TEST"), "ana.b@example.test");
  EXPECT_EQ(email_lower("\xc3\x89lise@X"), "\xc3\x89lise@x");  // only A-Z change
  EXPECT_EQ(session_secret_key(nth_id(1)), "tressavo-session:00000000-0000-7000-0000-000000000001");

  struct Case {
    std::string_view url, base;
  };
  const Case cases[] = {
      {"https://chat.example.test", "https://chat.example.test/api/slack/"},
      {"https://chat.example.test/", "https://chat.example.test/api/slack/"},
      {"https://chat.example.test///", "https://chat.example.test/api/slack/"},
      {"https://x.test/chat", "https://x.test/chat/api/slack/"},
  };
  // Any number of trailing slashes becomes one separator, and a path in the address is kept.
  for (const auto& c : cases) EXPECT_EQ(webhook_base_url(c.url), c.base) << c.url;

  AccountRecord r;
  EXPECT_EQ(chat_server_url(r).error().text(), "invalid: environment without tressavo");
  r.environment.tressavo = "https://chat.example.test";
  EXPECT_EQ(*chat_server_url(r), "https://chat.example.test");
}

}  // namespace
}  // namespace tressavo::core::manager

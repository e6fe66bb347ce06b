// The exact text the page receives for the events the manager writes itself, and the facts
// the shell reads beside it.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "tressavo/core/engine/event_writer.hpp"

namespace tressavo::core::manager {
namespace {

using engine::RuntimeEvent;
using namespace test_support;

// Gives an account channels with these mention counts (one unread channel among them).
void give_mentions(Manager& m, const common::Uuid& account, std::vector<std::uint32_t> counts) {
  // A failed ASSERT_TRUE in a void helper returns from this helper alone, so the calling test runs
  // on and its own checks fail later with counts that were never stored.
  ASSERT_TRUE(m.with_live_account(account, [&](const Account& a) {
    a.state->with_write([&](engine::RuntimeStateData& d) {
      std::uint8_t n = 1;
      for (auto c : counts) {
        store::ChannelRecord r;
        // Ids come from the account's last id byte times ten plus a running number: an account
        // ending in 1 gets channels 11 and 12, one ending in 2 gets 21. The sum is cut to one
        // byte, so this suits small test numbers only.
        r.id = id_of(static_cast<std::uint8_t>(account.bytes[15] * 10 + n++));
        r.mention_count = c;
        r.last_seq = 4;
        // A count above zero reads up to 3 of 4 and leaves the channel unread; a count of zero
        // reads up to 4 and leaves nothing unread.
        r.last_read_seq = 4 - (c > 0 ? 1 : 0);
        // Numbering restarts at each call, so a second call for the same account overwrites its
        // first channels instead of adding to them.
        d.channels.insert_or_assign(r.id, r);
      }
    });
  }));
}

// Role and team_drive together decide the fileSharing text the tests expect: an owner without a
// drive gets "unavailable" with canEnable, a member with one "serverUpload", a guest with one
// "ticket".
void give_me(Manager& m, const common::Uuid& account, model::Role role,
             std::optional<model::UserStatus> status, bool team_drive) {
  ASSERT_TRUE(m.with_live_account(account, [&](const Account& a) {
    a.state->with_write([&](engine::RuntimeStateData& d) {
      model::Me me;
      me.user.id = a.record.user_id;
      me.user.role = role;
      // The inner lambda holds status by reference and moves it out, so it gives the right value
      // for one run only.
      me.user.status = std::move(status);
      d.me = std::move(me);
      d.team_drive = team_drive;
    });
  }));
}

// Copies the matching events in the order they were emitted, under the sink's own mutex, so the
// caller can read the result without holding the lock.
std::vector<CoreEvent> of_kind(RecordingSink& sink, model::EventKind kind) {
  std::lock_guard lock(sink.mutex);
  std::vector<CoreEvent> out;
  for (const auto& e : sink.events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

class EventTextTest : public ManagerTest {
 protected:
  // Lets a runtime report a sidebar change, which makes the manager announce its list.
  void poke(Manager& m, const common::Uuid& account) {
    // The event must carry the id of the runtime now serving the account, since the manager drops
    // events under another instance id. The account must therefore be open in the manager.
    const auto instance = (*m.auth_state(account))->instance_id();
    // Starting, setting leases and changing the active account may have emitted events too;
    // clearing here leaves those the report below causes.
    sink->clear();
    m.on_runtime_event(account, instance,
                       RuntimeEvent{RuntimeEvent::Emit{
                           engine::account_event(EventKind::SidebarChanged, account)}});
  }
};

TEST_F(EventTextTest, AccountsChangedCarriesTheListSortedByPositionWithStatusAndFileSharing) {
  auto a = record_of(1);
  a.position = 3;
  auto b = record_of(2);
  b.position = 1;
  auto g = record_of(3, /*managed_guest=*/true);
  g.position = 2;
  // Saved as a, b, g with positions 3, 1 and 2, so the expected order b, g, a can't come from the
  // file order by chance.
  save_records({a, b, g});
  auto m = start();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->set_guest_lease(g.id, GuestLease{}));
  give_mentions(*m, a.id, {2, 0});
  give_mentions(*m, b.id, {5});
  // One hour ahead in microseconds, so b's status still runs and its end is written as "until".
  const common::Timestamp later{clock->wall_now().micros + 3'600'000'000};
  give_me(*m, b.id, model::Role::owner, model::UserStatus{std::nullopt, "🌴", later}, false);
  give_me(*m, a.id, model::Role::member, model::UserStatus{"away", std::nullopt, std::nullopt},
          true);
  // With no active account the list has no "active" member, which the exact text below relies on.
  m->set_active_account(std::nullopt);
  poke(*m, a.id);

  const auto events = of_kind(*sink, model::EventKind::AccountsChanged);
  ASSERT_EQ(events.size(), 1u);
  // Builds the part every entry shares, up to the position; rest must begin with a comma and adds
  // the connection, badge, optional status and file sharing.
  auto entry = [](const AccountRecord& r, const std::string& rest) {
    return R"({"guest":)" + std::string(r.managed_guest ? "true" : "false") + R"(,"id":")" +
           common::to_string(r.id) + R"(","email":")" + r.email + R"(","displayName":")" +
           r.display_name + R"(","companyName":"Example","companyColor":"#2563EB","position":)" +
           std::to_string(r.position) + rest + "}";
  };
  // The comparison is on the whole string, so member order counts as well as values. The status of
  // b has an emoji and an end but no text, that of a only text, and g has none: what isn't set is
  // left out, not written as null.
  const std::string want =
      R"({"type":"accountsChanged","accounts":{"accounts":[)" +
      entry(
          b,
          R"(,"connection":"idle","badge":{"unread":true,"mentions":5},"status":{"emoji":"🌴","until":")" +
              common::format_rfc3339(later) +
              R"("},"fileSharing":{"type":"unavailable","canEnable":true})") +
      "," +
      entry(
          g,
          R"(,"connection":"idle","badge":{"unread":false,"mentions":0},"fileSharing":{"type":"serverUpload"})") +
      "," +
      entry(
          a,
          R"(,"connection":"idle","badge":{"unread":true,"mentions":2},"status":{"text":"away"},"fileSharing":{"type":"serverUpload"})") +
      R"(],"total":{"unread":true,"mentions":7}}})";
  EXPECT_EQ(engine::event_json(events[0]), want);
  // The badge number beside the JSON is the same total: 2 + 0 from a, 5 from b, none from g.
  EXPECT_EQ(events[0].badge, 7u);

  // With an active account it comes last; the command's answer is the inner object.
  m->set_active_account(b.id);
  const auto view = m->accounts_view_json();
  EXPECT_TRUE(view.ends_with(R"("total":{"unread":true,"mentions":7},"active":")" +
                             common::to_string(b.id) + R"("})"))
      << view;
  EXPECT_TRUE(view.starts_with(R"({"accounts":[{"guest":false,"id":")" + common::to_string(b.id)))
      << view;
}

TEST_F(EventTextTest, AnEmptyListAndAnEndedStatusWriteNothingForTheAbsent) {
  auto m = start();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->accounts_view_json(), R"({"accounts":[],"total":{"unread":false,"mentions":0}})");

  auto a = record_of(1);
  save_records({a});
  // A second start reads the records saved just above. The first manager lives until the new one
  // has been assigned to m.
  m = start();
  ASSERT_TRUE(m);
  // One microsecond before the clock's present time, the smallest step that makes the status an
  // ended one.
  const common::Timestamp past{clock->wall_now().micros - 1};
  give_me(*m, a.id, model::Role::guest, model::UserStatus{"gone", "x", past}, true);
  const auto view = m->accounts_view_json();
  // The search covers the whole view, so neither the status nor a leftover empty object under that
  // name may appear.
  EXPECT_EQ(view.find("status"), std::string::npos) << view;
  EXPECT_EQ(view.find("null"), std::string::npos) << view;
  EXPECT_NE(view.find(R"("fileSharing":{"type":"ticket"})"), std::string::npos) << view;
}

// A runtime only counts its own account: what reaches the page and the badge is the total over
// every account.
TEST_F(EventTextTest, AllChangedOfOneRuntimeBecomesTheTotalOverAllAccounts) {
  auto a = record_of(1);
  auto b = record_of(2);
  save_records({a, b});
  auto m = start();
  ASSERT_TRUE(m);
  // The total has to be 2 + 3 + 1 = 6, while the event sent below claims only the 2 mentions of
  // its own account.
  give_mentions(*m, a.id, {2});
  give_mentions(*m, b.id, {3, 1});
  const auto instance = (*m->auth_state(a.id))->instance_id();
  sink->clear();
  const CoreEvent own = engine::all_changed_event(engine::UnreadSummary{true, 2});
  m->on_runtime_event(a.id, instance, RuntimeEvent{RuntimeEvent::Emit{own}});
  const auto events = of_kind(*sink, model::EventKind::AllChanged);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(engine::event_json(events[0]),
            R"({"type":"allChanged","total":{"unread":true,"mentions":6}})");
  EXPECT_EQ(events[0].badge, 6u);
  // The runtime's own event is replaced, not followed by a corrected one: a single allChanged
  // reaches the sink.
  EXPECT_EQ(sink->types(), std::vector<std::string>{"allChanged"});
}

}  // namespace
}  // namespace tressavo::core::manager

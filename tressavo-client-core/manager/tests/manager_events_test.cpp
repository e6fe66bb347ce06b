// What the manager makes of its runtimes' events: fan-out to the sink, a guest going offline,
// the notification filter and a server move.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "tressavo/core/engine/event_writer.hpp"

namespace tressavo::core::manager {
namespace {

using engine::RuntimeEvent;
using namespace test_support;

// ---- the host ----

TEST_F(ManagerTest, HostFansOutSidebarChangesAndDropsEventsOfAReplacedRuntime) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  const auto instance = (*m->auth_state(a.id))->instance_id();
  const CoreEvent changed = engine::account_event(EventKind::SidebarChanged, a.id);
  sink->clear();
  m->on_runtime_event(a.id, instance, RuntimeEvent{RuntimeEvent::Emit{changed}});
  // The runtime's event goes out first, then the account list and the total that depend on it. The
  // order is part of the check.
  EXPECT_EQ(sink->types(),
            (std::vector<std::string>{"sidebarChanged", "accountsChanged", "allChanged"}));
  sink->clear();
  // 77 is not the id of the running instance, so the same event that gave three emits above now
  // gives none.
  m->on_runtime_event(a.id, id_of(77), RuntimeEvent{RuntimeEvent::Emit{changed}});
  m->on_runtime_event(
      a.id, id_of(77),
      RuntimeEvent{RuntimeEvent::Notice{a.id, {engine::SessionNotice::SessionExpired{}}}});
  EXPECT_TRUE(sink->types().empty());
  // A stale notice must leave the account's state alone as well as the sink: the session still
  // counts as live.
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
  // The cases run in this order on one manager, so the guest is offline when it comes online.
  // Going offline puts the total and the saved list ahead of the connection event; coming back
  // needs neither, and both end with the list and the total.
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
    CoreEvent changed(EventKind::ConnectionChanged, data.dump());
    // The connection state travels twice, as text in the JSON for the page and as this field
    // beside it; the two are kept in step here.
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
  // Sends one alert and tells whether it passed. Clearing first matters, because exactly one event
  // in the sink counts as passed.
  auto alert = [&](bool mentions_me) {
    nlohmann::ordered_json data;
    data["accountId"] = common::to_string(a.id);
    data["mentionsMe"] = mentions_me;
    CoreEvent event(EventKind::Notify, data.dump());
    event.mentions_me = mentions_me;
    sink->clear();
    m->on_runtime_event(a.id, instance, RuntimeEvent{RuntimeEvent::EmitAlert{std::move(event)}});
    return sink->types().size() == 1;
  };
  EXPECT_TRUE(alert(false));  // no settings: everything passes
  m->with_prefs([&](LocalPrefs& p) {
    AccountNotifyPrefs n;
    n.account_id = a.id;
    // At this level an alert needs mentions_me to pass, so the same two calls now differ.
    n.level = NotifyLevel::mentions;
    p.notifications.push_back(n);
  });
  EXPECT_FALSE(alert(false));
  EXPECT_TRUE(alert(true));
  // In a meeting with calendar status on: nothing.
  m->set_meeting_until(a.id, common::Timestamp{clock->wall_now().micros + 60'000'000});
  EXPECT_FALSE(alert(true));
  // The meeting is ended first so that the last refusal can only come from enabled being false.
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
  // Hands the manager a move notice and returns the chat server address the account has
  // afterwards, so a refused URL shows as the old address.
  auto moved = [&](std::string url) {
    m->on_runtime_event(
        a.id, instance,
        RuntimeEvent{RuntimeEvent::Notice{a.id, {engine::SessionNotice::Moved{std::move(url)}}}});
    return m->active_account_summary(a.id)->environment.tressavo;
  };
  // The query makes this URL unacceptable, and the account stays on the address its record began
  // with.
  EXPECT_EQ(moved("https://chat2.example.test/?x=1"), "http://127.0.0.1:9");
  // An accepted URL is stored in normal form: the host in lower case and the trailing slash gone.
  EXPECT_EQ(moved("https://Chat2.example.test/"), "https://chat2.example.test");
  // Reads the file back from disk, since the summary above would show the new address even if it
  // had not been saved.
  auto saved = read_accounts_file(dir.path());
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)[0].environment.tressavo, "https://chat2.example.test");
}

}  // namespace
}  // namespace tressavo::core::manager

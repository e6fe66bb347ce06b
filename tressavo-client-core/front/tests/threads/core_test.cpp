// The front over a real manager in a temporary data folder, on the core's own pools and called
// from the test's thread as the shell calls it from the window's: start and its refusals, the
// account list, the sidebar errors, the preferences round trip, the events the shell receives
// and the stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "tressavo/core/front/front.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::front {
namespace {

// Drives the front and checks it by returned values, JSON text and the events a shared sink
// gathers. The fixture gives its tests a temporary folder and ready settings; accounts must be
// written there before a core starts, because the tests expect them listed right after the start.
// Adding to the sink and emptying it happen under one lock, so an event arriving on another thread
// is neither lost nor read half-written. A test empties the sink just before the step it examines,
// so that what it takes afterwards belongs to that step.
struct Collected : EventSink {
  std::mutex mutex;
  std::vector<Event> events;
  void on_event(Event e) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<Event> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

// Ids differ in their last byte only. Account numbers from 1 to 49 keep the derived ids apart:
// users get 101 to 149, devices 151 to 199, and the company is 200. Account 50 would give its
// device the company's id.
Uuid uuid_of(std::uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

class FrontTest : public ::testing::Test {
 protected:
  Config config() {
    Config c;
    c.data_dir = dir.path() / "data";
    c.server_url = "https://chat.example.test";
    c.secret_store = SecretStoreKind::Files;
    c.device_label = "velmora Tressavo (Linux)";
    c.background = false;
    return c;
  }
  // A refused start is recorded with its detail and returned as null, since a fatal assertion
  // cannot be used in a function that returns a value. Callers therefore assert on the pointer
  // before using it.
  std::shared_ptr<Core> start(Config c) {
    auto core = Core::start(std::move(c), sink);
    EXPECT_TRUE(core) << (core ? "" : core.error().detail);
    return core ? *core : nullptr;
  }
  // One saved account without a session secret: listed, asking for a sign-in.
  void save_account(std::uint8_t n, std::uint32_t position) {
    manager::AccountRecord r;
    r.id = uuid_of(n);
    r.email = "user" + std::to_string(n) + "@example.test";
    r.display_name = "User " + std::to_string(n);
    r.company_name = "Example";
    r.company_id = uuid_of(200);
    r.company_color = "#2563EB";
    r.environment.issuer = "https://idp.example.test";
    r.environment.tressavo = "http://127.0.0.1:9";
    r.user_id = uuid_of(static_cast<std::uint8_t>(100 + n));
    r.device_id = uuid_of(static_cast<std::uint8_t>(150 + n));
    r.sub = "sub-" + std::to_string(n);
    r.position = position;
    records.push_back(r);
    std::filesystem::create_directories(dir.path() / "data" / "accounts");
    // Each call rewrites the whole file from the records gathered so far, so accounts stand in the
    // order of the calls, whatever their positions.
    std::ofstream(dir.path() / "data" / "accounts.json") << manager::serialize_accounts(records);
  }

  testing::TempDir dir;
  std::vector<manager::AccountRecord> records;
  // Shared with each core that is started, which lets a test see from the use count when a core
  // has let go of it.
  std::shared_ptr<Collected> sink = std::make_shared<Collected>();
};

TEST_F(FrontTest, StartRefusesBadSettingsWithTheCommandErrorForm) {
  struct Case {
    const char* name;
    std::string server_url;
    std::vector<std::string> nameservers;
    bool starts;
  };
  // A bare IPv6 address such as ::1 is taken whole, its colons not read as a port separator;
  // brackets are needed to add a port. 65536 is one above the largest 16-bit port.
  const Case cases[] = {
      {"plain", "https://chat.example.test", {}, true},
      {"name servers",
       "https://chat.example.test",
       {"127.0.0.1:5353", "::1", "[::1]:53", "10.0.0.2"},
       true},
      {"no scheme", "chat example", {}, false},
      {"port zero", "https://chat.example.test", {"127.0.0.1:0"}, false},
      {"empty port", "https://chat.example.test", {"127.0.0.1:"}, false},
      {"a name, not an address", "https://chat.example.test", {"dns.example.test"}, false},
      {"port out of range", "https://chat.example.test", {"127.0.0.1:65536"}, false},
      {"unclosed bracket", "https://chat.example.test", {"[::1:53"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config();
    cfg.server_url = c.server_url;
    cfg.nameservers = c.nameservers;
    // The result lives for one pass of the loop, so a started core is released before the next
    // case uses the same folder.
    auto core = Core::start(cfg, sink);
    EXPECT_EQ(core.has_value(), c.starts);
    if (!core) {
      EXPECT_FALSE(core.error().code.empty());
      EXPECT_FALSE(core.error().message.empty());
    }
  }
}

TEST_F(FrontTest, AFolderThatCannotBeMadeFailsTheStart) {
  std::ofstream(dir.path() / "file") << "x";
  auto cfg = config();
  // A regular file stands where a parent folder is needed, so creating the path fails whatever
  // rights the test runs with.
  cfg.data_dir = dir.path() / "file" / "data";
  auto core = Core::start(cfg, sink);
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().code, "INTERNAL");
}

TEST_F(FrontTest, TheAccountListIsSortedByPositionAsTextAndAsValues) {
  // File order and position order are made to disagree: account 1 is written first with position
  // 4, account 2 second with position 0. The list must then give 2 before 1, while the active
  // account is still 1.
  save_account(1, 4);
  save_account(2, 0);
  auto core = start(config());
  ASSERT_TRUE(core);
  const auto overview = core->accounts();
  ASSERT_EQ(overview.accounts.size(), 2u);
  EXPECT_EQ(overview.accounts[0].id, uuid_of(2));
  EXPECT_EQ(overview.accounts[1].id, uuid_of(1));
  EXPECT_EQ(overview.accounts[0].connection, ConnectionState::SignInRequired);
  EXPECT_EQ(overview.active, uuid_of(1)) << "the file's first account starts active";
  const auto json = core->accounts_json();
  EXPECT_LT(json.find(to_string(uuid_of(2))), json.find(to_string(uuid_of(1)))) << json;
  EXPECT_TRUE(json.ends_with(R"("active":")" + to_string(uuid_of(1)) + R"("})")) << json;
}

TEST_F(FrontTest, SidebarAndSetActiveAnswerTheCoreErrorsAndChangeNothing) {
  save_account(1, 0);
  auto core = start(config());
  ASSERT_TRUE(core);
  struct Case {
    Uuid account;
    const char* code;
  };
  const Case cases[] = {{uuid_of(9), "NOT_FOUND"}, {Uuid{}, "NOT_FOUND"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto sidebar = core->sidebar_json(c.account);
    ASSERT_FALSE(sidebar);
    EXPECT_EQ(sidebar.error().code, c.code);
    const auto before = core->active_account();
    auto active = core->set_active(c.account);
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().code, c.code);
    // An existing account is active beforehand, so a refused switch that cleared or moved it would
    // show here.
    EXPECT_EQ(core->active_account(), before);
  }
}

TEST_F(FrontTest, PreferencesRoundTripThroughTheFileAndAnnounceTheChange) {
  save_account(1, 0);
  save_account(2, 1);
  auto core = start(config());
  ASSERT_TRUE(core);
  const std::string defaults =
      R"({"theme":"system","density":"comfortable","startAtLogin":false,"notifications":[)"
      R"({"accountId":")" +
      to_string(uuid_of(1)) +
      R"(","enabled":true,"sound":true,"level":"all","workHours":null,"calendarStatus":true,"dndSchedule":false},)"
      R"({"accountId":")" +
      to_string(uuid_of(2)) +
      R"(","enabled":true,"sound":true,"level":"all","workHours":null,"calendarStatus":true,"dndSchedule":false}],"server":[]})";
  // Nothing has been saved yet, but both open accounts are written with default values. Unset work
  // hours appear as null, whereas an unset mute has no key at all.
  EXPECT_EQ(core->preferences_json(), defaults);

  Preferences p;
  p.theme = Theme::Dark;
  p.density = Density::Compact;
  p.start_at_login = true;
  AccountNotifyPrefs n;
  n.account_id = uuid_of(2);
  n.level = NotifyLevel::Mentions;
  n.sound = false;
  // Minutes are counted from midnight: 540 is 09:00 and 1020 is 17:00.
  n.work_hours = WorkHours{{1, 2, 3}, 540, 1020};
  // The value is in microseconds; divided by a million it is 1,700,000,000 seconds, written in the
  // JSON below as UTC text.
  n.muted_until = common::Timestamp{1'700'000'000'000'000};
  AccountNotifyPrefs other;
  other.account_id = uuid_of(77);  // not open: kept, not reported
  p.notifications = {n, other};
  sink->take();
  ASSERT_TRUE(core->set_preferences(p));
  const auto events = sink->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::PreferencesChanged);
  EXPECT_EQ(events[0].json, R"({"type":"preferencesChanged"})");
  // The values come back whole, including the entry for account 77, which the JSON below leaves
  // out while filling in defaults for account 1.
  EXPECT_EQ(core->preferences(), p);

  const std::string changed =
      R"({"theme":"dark","density":"compact","startAtLogin":true,"notifications":[)"
      R"({"accountId":")" +
      to_string(uuid_of(1)) +
      R"(","enabled":true,"sound":true,"level":"all","workHours":null,"calendarStatus":true,"dndSchedule":false},)"
      R"({"accountId":")" +
      to_string(uuid_of(2)) +
      R"(","enabled":true,"sound":false,"level":"mentions","workHours":{"days":[1,2,3],"startMinute":540,"endMinute":1020},"mutedUntil":"2023-11-14T22:13:20Z","calendarStatus":true,"dndSchedule":false}],"server":[]})";
  EXPECT_EQ(core->preferences_json(), changed);

  // A new core over the same folder reads them back.
  core->stop();
  // Without this the assignment would start the second core while the first still existed, as the
  // right-hand side runs before the old pointer is released.
  core.reset();
  core = start(config());
  ASSERT_TRUE(core);
  EXPECT_EQ(core->preferences(), p);
}

TEST_F(FrontTest, AFailedSaveKeepsTheValuesAndAnnouncesNothing) {
  auto core = start(config());
  ASSERT_TRUE(core);
  // prefs.json cannot be replaced while a folder stands in its place.
  std::filesystem::remove(dir.path() / "data" / "prefs.json");
  // The old file has to go first, because a folder cannot be created beneath a regular file. The
  // inner folder keeps the outer one from being empty, so it cannot simply be removed either.
  std::filesystem::create_directories(dir.path() / "data" / "prefs.json" / "x");
  Preferences p;
  p.theme = Theme::Light;
  sink->take();
  auto saved = core->set_preferences(p);
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().code.empty());
  EXPECT_TRUE(sink->take().empty());
  // Light differs from the default theme, system, so this shows that the new value stays in memory
  // although the save failed.
  EXPECT_EQ(core->preferences().theme, Theme::Light);
}

TEST_F(FrontTest, StopIsFinalAndWorkAfterItIsDropped) {
  auto core = start(config());
  ASSERT_TRUE(core);
  std::promise<void> ran;
  core->post([&] { ran.set_value(); });
  // The time limit turns a job that never runs into a failed check instead of a hanging test.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  core->stop();
  EXPECT_TRUE(core->stopped());
  core->stop();
  bool late = false;
  core->post([&] { late = true; });
  core->post_blocking([&] { late = true; });
  // Released before the flag is read, so the check also covers work that might run while the core
  // ends.
  core.reset();
  EXPECT_FALSE(late);
}

// A command job may hold the last reference when the shell has already let go: the core still
// ends, and a stop asked from its own threads is refused instead of waiting on itself.
TEST_F(FrontTest, TheCoreEndsWhenItsLastHolderIsOneOfItsOwnJobs) {
  auto core = start(config());
  ASSERT_TRUE(core);
  std::promise<void> go;
  std::promise<bool> stopped_inside;
  std::promise<void> released;
  // A shared future can be copied, which keeps the job copyable; a plain future would make the
  // lambda move-only.
  auto go_future = go.get_future().share();
  core->post([held = core, go_future, &stopped_inside, &released]() mutable {
    go_future.wait();
    held->stop();
    stopped_inside.set_value(held->stopped());
    held.reset();  // the last reference: the core ends on a thread of its own
    released.set_value();
  });
  // The test gives up its reference before opening the gate, so the one held by the job is certain
  // to be the last when it is reset.
  core.reset();
  go.set_value();
  auto inside = stopped_inside.get_future();
  ASSERT_EQ(inside.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(inside.get());
  EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the job waited for its own pool to end";
  // The core lets go of the shell's sink once it has really ended.
  for (int i = 0; i < 3000 && sink.use_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sink.use_count(), 1);
}

TEST(FrontError, WritesTheCommandErrorObject) {
  struct Case {
    Error error;
    const char* json;
  };
  // The reason key is left out when there is none, quotes in the message are escaped, and the
  // fourth field, "x", never reaches the JSON.
  const Case cases[] = {
      {core_not_started(), R"({"code":"INTERNAL","message":"the core did not start"})"},
      {Error{"NOT_FOUND", "say \"hi\"", "gone", "x"},
       R"({"code":"NOT_FOUND","message":"say \"hi\"","reason":"gone"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_json(c.error), c.json);
}

TEST(FrontEventKind, EveryKindHasOneTextThatReadsBack) {
  // Relies on the kinds being numbered from zero without gaps. Two kinds sharing a text would fail
  // too, since that text can read back as only one of them.
  for (std::size_t i = 0; i < model::EVENT_KIND_COUNT; ++i) {
    const auto kind = static_cast<EventKind>(i);
    EXPECT_EQ(event_kind_from_text(event_kind_text(kind)), kind) << event_kind_text(kind);
  }
  EXPECT_EQ(event_kind_from_text("notification"), std::nullopt);
  EXPECT_EQ(event_kind_from_text("Notify"), std::nullopt);
}

}  // namespace
}  // namespace tressavo::core::front

#include "tressavo/core/manager/notify_filter.hpp"

#include <gtest/gtest.h>

#include "tressavo/core/manager/unread.hpp"

namespace tressavo::core::manager {
namespace {

Timestamp utc(std::string_view text) { return *common::timestamp_from_text(text); }

TEST(MinuteAndWeekday, LocalTimeAcrossOffsetsAndTheEpoch) {
  struct Case {
    std::int64_t micros;
    std::int32_t offset;
    MinuteAndWeekday expected;
  };
  const Case cases[] = {
      {0, 0, {0, 4}},                                   // 1970-01-01 was a Thursday
      {0, -1, {1439, 3}},                               // a minute before, on Wednesday
      {utc("1970-01-05T00:00:00Z").micros, 0, {0, 1}},  // Monday
      {-1, 0, {1439, 3}},                               // one microsecond before the epoch
      {utc("2026-12-16T18:00:00Z").micros, 60, {1140, 3}},
      {utc("2026-12-20T23:30:00Z").micros, 120, {90, 1}},  // Sunday night is Monday at +2
  };
  for (const auto& c : cases)
    EXPECT_EQ(minute_and_weekday(Timestamp{c.micros}, c.offset), c.expected)
        << c.micros << " " << c.offset;
}

TEST(NotificationFilter, Table) {
  const Timestamp now = utc("2026-12-16T12:00:00Z");  // a Wednesday, 720 at offset 0
  const Timestamp later = Timestamp{now.micros + 1};
  const Timestamp earlier = Timestamp{now.micros - 1};
  auto prefs = [](auto change) {
    AccountNotifyPrefs p;
    change(p);
    return std::optional<AccountNotifyPrefs>(p);
  };
  auto hours = [](std::vector<std::uint8_t> days, std::uint16_t a, std::uint16_t b) {
    return [=](AccountNotifyPrefs& p) { p.work_hours = WorkHours{days, a, b}; };
  };
  auto facts = [&](auto change) {
    AlertFacts f;
    f.now = now;
    change(f);
    return f;
  };
  auto none = [](auto&) {};
  struct Case {
    const char* name;
    std::optional<AccountNotifyPrefs> prefs;
    AlertFacts facts;
    bool passes;
  };
  const Case cases[] = {
      {"no entry", std::nullopt, facts(none), true},
      {"no entry, in a meeting", std::nullopt,
       facts([&](AlertFacts& f) { f.meeting_until = later; }), false},
      {"defaults", prefs(none), facts(none), true},
      {"disabled", prefs([](auto& p) { p.enabled = false; }), facts(none), false},
      {"level none", prefs([](auto& p) { p.level = NotifyLevel::none; }),
       facts([](AlertFacts& f) { f.mentions_me = true; }), false},
      {"level mentions, not mentioned", prefs([](auto& p) { p.level = NotifyLevel::mentions; }),
       facts(none), false},
      {"level mentions, mentioned", prefs([](auto& p) { p.level = NotifyLevel::mentions; }),
       facts([](AlertFacts& f) { f.mentions_me = true; }), true},
      {"muted until later", prefs([&](auto& p) { p.muted_until = later; }), facts(none), false},
      {"muted until now", prefs([&](auto& p) { p.muted_until = now; }), facts(none), true},
      {"do not disturb until later", prefs(none),
       facts([&](AlertFacts& f) { f.dnd_until = later; }), false},
      {"do not disturb ended", prefs(none), facts([&](AlertFacts& f) { f.dnd_until = earlier; }),
       true},
      {"meeting without calendar status", prefs([](auto& p) { p.calendar_status = false; }),
       facts([&](AlertFacts& f) { f.meeting_until = later; }), true},
      {"meeting ended", prefs(none), facts([&](AlertFacts& f) { f.meeting_until = now; }), true},
      {"inside work hours", prefs(hours({1, 2, 3, 4, 5}, 540, 1020)), facts(none), true},
      {"no work days", prefs(hours({}, 0, 1439)), facts(none), false},
      {"equal start and end", prefs(hours({3}, 720, 720)), facts(none), false},
      {"end is exclusive", prefs(hours({3}, 600, 720)), facts(none), false},
      {"start is inclusive", prefs(hours({3}, 720, 721)), facts(none), true},
  };
  for (const auto& c : cases) EXPECT_EQ(alert_allowed(c.prefs, c.facts), c.passes) << c.name;
}

TEST(NotificationFilter, WorkHoursByLocalTime) {
  auto facts_at = [](std::string_view text, std::int32_t offset) {
    AlertFacts f;
    f.now = utc(text);
    f.utc_offset_minutes = offset;
    return f;
  };
  AccountNotifyPrefs day;
  day.work_hours = WorkHours{{1, 2, 3, 4, 5}, 540, 1020};
  AccountNotifyPrefs night;
  night.work_hours = WorkHours{{1, 2, 3, 4, 5, 6, 7}, 1320, 360};
  struct Case {
    const char* name;
    const AccountNotifyPrefs& prefs;
    AlertFacts facts;
    bool passes;
  };
  const Case cases[] = {
      {"18:00 on a Wednesday", day, facts_at("2026-12-16T18:00:00Z", 0), false},
      {"09:00 on a Monday", day, facts_at("2026-12-14T09:00:00Z", 0), true},
      {"09:00 local at +1", day, facts_at("2026-12-14T08:00:00Z", 60), true},
      {"09:00 on a Saturday", day, facts_at("2026-12-19T09:00:00Z", 0), false},
      {"23:00, window past midnight", night, facts_at("2026-12-16T23:00:00Z", 0), true},
      {"07:00, window past midnight", night, facts_at("2026-12-16T07:00:00Z", 0), false},
      {"05:59, window past midnight", night, facts_at("2026-12-16T05:59:00Z", 0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(alert_allowed(c.prefs, c.facts), c.passes) << c.name;
}

TEST(NotificationFilter, SnapshotFindsTheAccountsEntry) {
  LocalPrefs p;
  AccountNotifyPrefs a;
  a.account_id.bytes[15] = 1;
  a.sound = false;
  p.notifications = {a};
  EXPECT_EQ(preferences_snapshot(p, a.account_id), a);
  EXPECT_EQ(preferences_snapshot(p, Uuid{}), std::nullopt);
}

store::ChannelRecord channel(std::uint64_t last_seq, std::uint64_t read, std::uint32_t mentions,
                             bool muted = false, bool hidden = false) {
  store::ChannelRecord c;
  c.last_seq = last_seq;
  c.last_read_seq = read;
  c.mention_count = mentions;
  c.muted = muted;
  c.hidden = hidden;
  return c;
}

TEST(UnreadTotals, PerAccountAndAcrossAccounts) {
  struct Case {
    const char* name;
    std::vector<store::ChannelRecord> channels;
    UnreadCounts expected;
  };
  const Case cases[] = {
      {"no channels", {}, {false, 0}},
      {"all read", {channel(5, 5, 0)}, {false, 0}},
      {"unread", {channel(5, 4, 0)}, {true, 0}},
      {"muted unread still counts mentions", {channel(5, 4, 2, true)}, {false, 2}},
      {"hidden without mentions skipped", {channel(5, 4, 0, false, true)}, {false, 0}},
      {"hidden with mentions counted", {channel(5, 4, 1, false, true)}, {true, 1}},
      {"mentions saturate",
       {channel(0, 0, 4294967000u), channel(0, 0, 1000)},
       {false, 4294967295u}},
  };
  for (const auto& c : cases) EXPECT_EQ(account_unread(c.channels), c.expected) << c.name;

  std::map<Uuid, store::ChannelRecord> by_id{{Uuid{}, channel(2, 1, 3)}};
  EXPECT_EQ(account_unread(by_id), (UnreadCounts{true, 3}));

  const std::vector<UnreadCounts> accounts{{false, 4294967000u}, {true, 1000}, {false, 0}};
  EXPECT_EQ(total_unread(accounts), (UnreadCounts{true, 4294967295u}));
  EXPECT_EQ(total_unread({}), (UnreadCounts{false, 0}));
}

}  // namespace
}  // namespace tressavo::core::manager

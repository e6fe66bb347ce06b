/*
 * Covers the work the engine does by the clock: alerts for saved messages whose reminder is due,
 * deletion of messages past the retention time, and the release of planned outbox entries. Each
 * job is called directly with the fixture's wall time and its `now`, and advancing the fixture
 * makes the next step due. Results are read from the drained effects, from the engine and from the
 * store. Several tests let writes fail to show which jobs report the error and which only try
 * again.
 */
#include <gtest/gtest.h>

#include "sync_fixture.hpp"

namespace tressavo::core::engine {
namespace {

using namespace testing;

struct PlannedTest : SyncFixture {
  const Uuid a = channel_id(1);
  // Alerts are a separate kind of effect, so they are picked out here and other effects are
  // ignored.
  std::vector<CoreEvent> alerts(const Effects& effects) {
    std::vector<CoreEvent> out;
    for (const auto& e : effects)
      if (const auto* al = std::get_if<Effect::EmitAlert>(&e.value)) out.push_back(al->event);
    return out;
  }
  Effects reminders() {
    engine->fire_due_reminders(wall, now);
    return engine->take_effects();
  }
  void save(std::uint64_t seq, std::optional<common::Timestamp> remind_at,
            std::optional<model::Message> message = std::nullopt) {
    state->with_write([&](RuntimeStateData& d) {
      // An entry with the same seq is replaced, so saving again moves the reminder instead of
      // adding a second one.
      std::erase_if(d.saved, [&](const auto& s) { return s.seq == seq; });
      d.saved.push_back(store::SavedEntry{a, seq, remind_at, wall, message});
    });
  }
};

TEST_F(PlannedTest, AReminderAlertsOnceAndAgainWhenMoved) {
  state->with_write([&](RuntimeStateData& d) {
    model::Me me;
    me.company.name = "Velmora";
    d.me = me;
    d.channels[a].id = a;
    d.channels[a].name = "general";
  });
  // The message is given no author and the user record no id, so the two are equal. That is why
  // the expected alert has isMe true and a short id in place of a name.
  model::Message m;
  m.channel = a;
  m.seq = 5;
  m.body = "ship it";
  m.thread_root_seq = 2;
  const common::Timestamp ten{START + 600'000'000};
  save(5, ten, m);
  EXPECT_TRUE(alerts(reminders()).empty()) << "not due yet";
  // The reminder was set 600,000,000 microseconds after the start, so ten minutes bring the clock
  // to exactly that moment, which already counts as due.
  advance(std::chrono::minutes(10));
  auto shown = alerts(reminders());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].type(), "notify");
  // The whole text, keys in their order; the shell reads the same facts from the note.
  EXPECT_EQ(
      event_json(shown[0]),
      R"({"type":"notify","notification":{"accountId":"00000000-0000-0000-0000-000000000001",)"
      R"("companyName":"Velmora","channelLabel":"general",)"
      R"("channelId":"c0000000-0000-0000-0000-000000000001","seq":5,"threadRootSeq":2,)"
      R"("author":{"guest":false,"id":"00000000-0000-0000-0000-000000000000",)"
      R"("name":"00000000","kind":"user","isMe":true},"body":"ship it","mentionsMe":true,)"
      R"("sound":true,"reminder":true}})");
  const auto whole = payload(shown[0]);
  EXPECT_EQ(whole.size(), 1u);
  const auto& d = whole["notification"];
  EXPECT_EQ(d.begin().key(), "accountId");
  EXPECT_EQ(d["companyName"], "Velmora");
  EXPECT_EQ(d["channelLabel"], "general");
  EXPECT_EQ(d["seq"], 5);
  EXPECT_EQ(d["threadRootSeq"], 2);
  EXPECT_EQ(d["body"], "ship it");
  EXPECT_EQ(d["reminder"], true);
  // The event carries its facts twice, as JSON and as a note with typed fields, and both must
  // agree.
  ASSERT_TRUE(shown[0].note);
  EXPECT_TRUE(shown[0].note->reminder);
  EXPECT_EQ(shown[0].note->thread_root_seq, 2u);
  EXPECT_EQ(shown[0].note->channel_label, "general");
  EXPECT_EQ(shown[0].note->body, "ship it");
  // The alert is recorded in the stored meta and not just in memory. That record is what a second
  // pass has to respect.
  EXPECT_EQ((*inner->load_meta()).reminded.size(), 1u);
  EXPECT_TRUE(alerts(reminders()).empty()) << "shown once";
  // One hour after the first time. The same seq with a new time must alert again, so a reminder
  // shown earlier may not silence the message for good.
  const common::Timestamp eleven{ten.micros + 3'600'000'000};
  save(5, eleven, m);
  advance(std::chrono::hours(1));
  EXPECT_EQ(alerts(reminders()).size(), 1u);
}

TEST_F(PlannedTest, AReminderWithoutItsMessageStillAlerts) {
  // Due one microsecond ago and saved without a message, in a channel the state does not know. The
  // alert still comes, with an empty body and label and with no thread key at all.
  save(9, common::Timestamp{START - 1});
  auto shown = alerts(reminders());
  ASSERT_EQ(shown.size(), 1u);
  const auto n = payload(shown[0])["notification"];
  EXPECT_EQ(n["body"], "");
  EXPECT_FALSE(n.contains("threadRootSeq"));
  EXPECT_EQ(n["channelLabel"], "");
  ASSERT_TRUE(shown[0].note);
  EXPECT_EQ(shown[0].note->thread_root_seq, std::nullopt);
}

TEST_F(PlannedTest, RetentionRunsOnceADayWhenSet) {
  auto put = [&](std::uint64_t seq, std::int64_t days_ago) {
    model::Message m;
    m.channel = a;
    m.seq = seq;
    m.id = id(static_cast<std::uint8_t>(seq), 0xe0);
    // A day is 86,400,000,000 microseconds, and the age is counted back from the start of the
    // test.
    m.created_at = common::Timestamp{START - days_ago * 86'400'000'000LL};
    std::vector<store::StoreWrite> w;
    w.emplace_back(store::StoreWrite::PutMessage{m});
    EXPECT_TRUE(inner->write_batch(w).has_value());
    return m;
  };
  // Seven times 31 is 217 days, more than any six months can have, so the message is past the
  // limit whatever the date. Ten days is well inside it.
  const auto old = put(1, 7 * 31);
  put(2, 10);
  ASSERT_TRUE(engine->apply_retention(wall, now).has_value());
  EXPECT_TRUE((*inner->message(a, 1)).has_value()) << "no retention set: nothing deleted";

  engine->meta.retention_months = 6;
  // The saved entry holds its own copy of the old message. Retention has to remove this copy too,
  // or the text would outlive the message.
  engine->meta.saved = {store::SavedEntry{a, 1, std::nullopt, wall, old}};
  // With the channel open the pass must report timelineReset as well as the change to the sidebar.
  state->with_write([&](RuntimeStateData& d) { d.open_channel = a; });
  // Runs with the same `now` as the call above, which shows that a pass without a retention
  // setting does not use up the day.
  ASSERT_TRUE(engine->apply_retention(wall, now).has_value());
  EXPECT_FALSE((*inner->message(a, 1)).has_value());
  EXPECT_TRUE((*inner->message(a, 2)).has_value());
  EXPECT_TRUE(engine->meta.saved.empty());
  EXPECT_EQ(event_types(engine->take_effects()),
            (std::vector<std::string>{"timelineReset", "sidebarChanged"}));
  put(3, 7 * 31);
  advance(std::chrono::hours(23));
  ASSERT_TRUE(engine->apply_retention(wall, now).has_value());
  EXPECT_TRUE((*inner->message(a, 3)).has_value()) << "within a day: nothing runs";
  // The last pass was 23 + 1 hours ago, and a full 24 hours is enough for the next one.
  advance(std::chrono::hours(1));
  ASSERT_TRUE(engine->apply_retention(wall, now).has_value());
  EXPECT_FALSE((*inner->message(a, 3)).has_value());
}

TEST_F(PlannedTest, AFailedRetentionPassIsTriedAgain) {
  engine->meta.retention_months = 6;
  failing->fail_writes = true;
  // The call succeeds although nothing could be written. What matters is that no run time is kept,
  // because otherwise the next try would wait a whole day.
  ASSERT_TRUE(engine->apply_retention(wall, now).has_value());
  EXPECT_FALSE(engine->retention_ran_at.has_value());
  failing->fail_writes = false;
  ASSERT_TRUE(engine->apply_retention(wall, now).has_value());
  EXPECT_EQ(engine->retention_ran_at, now);
}

TEST_F(PlannedTest, PlannedMessagesAreReleasedWhenDue) {
  // Releasing a message also sends it in the same call, so the session has to be live.
  engine->session.connection_phase = 3;
  auto due = send_entry(1, a);
  due.send_at = common::Timestamp{START + 60'000'000};
  // The row is put into a new outbox in memory only. The store first sees it when the release
  // writes it.
  engine->outbox = Outbox({due});
  ASSERT_TRUE(engine->release_planned_messages(wall, now).has_value());
  EXPECT_TRUE(engine->take_effects().empty());
  advance(std::chrono::minutes(1));
  failing->fail_writes = true;
  // The error is passed on, yet the planned time is already cleared in memory, so the entry is an
  // ordinary queued one from here on.
  EXPECT_FALSE(engine->release_planned_messages(wall, now).has_value());
  EXPECT_FALSE(engine->outbox.rows()[0].send_at.has_value()) << "the pump still sends it";
  failing->fail_writes = false;
  // The failed try above has cleared the planned time, so the original row is put back to go
  // through the same release with a working store.
  engine->outbox = Outbox({due});
  ASSERT_TRUE(engine->release_planned_messages(wall, now).has_value());
  auto effects = engine->take_effects();
  EXPECT_EQ(event_types(effects),
            (std::vector<std::string>{"messagesChanged", "scheduledChanged"}));
  EXPECT_EQ(ops(effects).size(), 1u);
  // The stored row must lose its planned time as well, or a restart would load it as still
  // planned.
  EXPECT_FALSE(stored_outbox().at(0).send_at.has_value());
}

}  // namespace
}  // namespace tressavo::core::engine

/*
 * Answers an engine's connection with a welcome frame and checks what it changes: acknowledged
 * outbox entries that return to the queue, limits and settings copied into the engine, the shared
 * state and the stored meta, and whether the retention pass runs. The outcome depends on what the
 * engine held beforehand, since the cell epoch and retention setting are compared with the earlier
 * ones, so tests prepare the meta or send an earlier welcome first.
 */
#include <gtest/gtest.h>

#include "sync_fixture.hpp"

namespace tressavo::core::engine {
namespace {

using namespace testing;
using store::OutboxStatus;
using T = protocol::ServerFrameType;

struct WelcomeTest : SyncFixture {
  Effects welcome(std::uint64_t cell_epoch, protocol::Limits limits = default_limits()) {
    auto w = std::make_unique<protocol::Welcome>();
    w->user_id = user_id(1);
    w->cell_epoch = cell_epoch;
    w->user_seq_now = 77;
    w->limits = limits;
    return frame(make_frame<T::Welcome>(std::move(w)));
  }
  store::OutboxRow acked(std::uint8_t n, std::int64_t minutes_ago) {
    auto r = send_entry(n, channel_id(1));
    r.status = OutboxStatus::Acked;
    r.acked_seq = n;
    // A minute is 60,000,000 microseconds, so ten minutes ago is START - 600,000,000.
    r.acked_at = common::Timestamp{START - minutes_ago * 60'000'000};
    return r;
  }
};

TEST_F(WelcomeTest, ANewCellRequeuesRecentlyAcknowledgedMessagesOnly) {
  // With a window of 15 minutes, the send at 10 is inside and the one at 20 outside. The edit at 5
  // is inside too, yet stays acknowledged because it is not a send.
  auto recent = acked(1, 10), old = acked(2, 20), edit = acked(3, 5);
  edit.payload.value = store::OutboxEdit{4, "x", std::nullopt};
  struct Case {
    const char* name;
    // Zero means no cell is known yet, so a first epoch is not taken for a change of cell.
    std::uint64_t stored_epoch;
    std::uint64_t new_epoch;
    std::vector<OutboxStatus> statuses;
  };
  const Case cases[] = {
      {"new cell", 3, 4, {OutboxStatus::Queued, OutboxStatus::Acked, OutboxStatus::Acked}},
      {"same cell", 3, 3, {OutboxStatus::Acked, OutboxStatus::Acked, OutboxStatus::Acked}},
      {"no cell stored", 0, 4, {OutboxStatus::Acked, OutboxStatus::Acked, OutboxStatus::Acked}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store::AccountMeta meta;
    meta.cell_epoch = c.stored_epoch;
    engine = make_engine({recent, old, edit}, meta);
    welcome(c.new_epoch);
    std::vector<OutboxStatus> got;
    for (const auto& e : engine->outbox.rows()) got.push_back(e.status);
    EXPECT_EQ(got, c.statuses);
    EXPECT_EQ(engine->meta.cell_epoch, c.new_epoch);
  }
  // The resend window is never shorter than 15 minutes, but a longer one counts (the one in
  // force before this welcome).
  store::AccountMeta meta;
  meta.cell_epoch = 3;
  engine = make_engine({recent, old}, meta);
  // Thirty minutes takes in the entry acknowledged 20 minutes ago. The requeue has to use this
  // value before the welcome's own limits replace it.
  engine->limits.resend_window_ms = 30 * 60'000;
  welcome(4);
  EXPECT_EQ(engine->outbox.rows()[1].status, OutboxStatus::Queued);
}

TEST_F(WelcomeTest, TakesTheLimitsAndStoresTheMeta) {
  protocol::Limits l = default_limits();
  l.edit_window_seconds = 600;
  l.retention_months = 6;
  l.team_drive = true;
  l.message_max_bytes = 1000;
  auto effects = welcome(5, l);
  EXPECT_EQ(engine->limits, l);
  EXPECT_EQ(engine->stream.welcome_user_seq(), 77u);
  state->with_read([](const RuntimeStateData& d) {
    EXPECT_EQ(d.edit_window_seconds, 600u);
    EXPECT_EQ(d.retention_months, 6);
    EXPECT_TRUE(d.team_drive);
  });
  auto stored = *inner->load_meta();
  EXPECT_EQ(stored.cell_epoch, 5u);
  EXPECT_EQ(stored.edit_window_seconds, 600u);
  EXPECT_EQ(stored.retention_months, 6);
  EXPECT_TRUE(stored.team_drive);
  EXPECT_EQ(engine->retention_ran_at, now) << "a changed retention setting runs the pass now";
  EXPECT_EQ(engine->session.connection_phase, 2);
}

TEST_F(WelcomeTest, AFailedMetaWriteFailsTheWelcome) {
  engine->session.connection_phase = 1;
  failing->fail_writes = true;
  auto effects = welcome(5);
  EXPECT_EQ(effects.back(), (Effect{Effect::Close{1000}}));
  // The phase moves to 2 only once the meta is stored; here it keeps the 1 set above.
  EXPECT_EQ(engine->session.connection_phase, 1);
}

TEST_F(WelcomeTest, RetentionRunsAgainOnlyWhenTheSettingChanged) {
  protocol::Limits l = default_limits();
  l.retention_months = 12;
  welcome(1, l);
  const auto first = engine->retention_ran_at;
  // Moves the clock so that a second pass would leave a different time from the first.
  advance(std::chrono::minutes(5));
  welcome(1, l);
  EXPECT_EQ(engine->retention_ran_at, first);
  l.retention_months = 6;
  welcome(1, l);
  EXPECT_EQ(engine->retention_ran_at, now);
}

}  // namespace
}  // namespace tressavo::core::engine

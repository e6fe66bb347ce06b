// Read marks: the local mark, the persisted pending reads, the throttled receipts, their
// confirmation and refusal, and a pending mark winning over older server data.
#include <gtest/gtest.h>

#include "account_fixture.hpp"

namespace tressavo::core::engine::testing {
namespace {

using C = RuntimeCommand;
using model::ErrorCode;
using Strings = std::vector<std::string>;

// Fixture for the read mark tests. A test runs a command, collects the resulting effects with
// take(), and then compares three places that have to agree: the shared state, the store, and the
// engine's own pending reads.
struct ReadMarksTest : AccountTest {
  // The receipts among the effects, in order.
  static std::vector<model::Read> receipts(const Effects& effects) {
    std::vector<model::Read> out;
    // Requests of other kinds are skipped, so an empty result means no receipt was sent, not that
    // nothing was sent.
    for (const Effect::Op& op : ops(effects))
      if (const auto* r = std::get_if<model::Read>(&op.op.value)) out.push_back(*r);
    return out;
  }
  // Gives the request id of the newest op, which the tests need to answer a receipt. With no ops
  // it records a failure and returns 0 instead of calling back() on an empty vector.
  std::uint32_t last_request_id(const Effects& effects) {
    auto o = ops(effects);
    EXPECT_FALSE(o.empty());
    return o.empty() ? 0 : o.back().request_id;
  }
  // Answers request r and returns the effects of handling the answer. The Ack is default-built, so
  // the request id is what ties it to a receipt.
  Effects ack(std::uint32_t r) {
    return frame(make_frame<protocol::ServerFrameType::Ack>(protocol::Ack{}), r);
  }
};

TEST_F(ReadMarksTest, MarkReadMovesTheMarkAndQueuesOneReceipt) {
  struct Case {
    const char* name;
    std::uint64_t last_read;
    std::uint32_t mentions;
    std::uint64_t seq;
    std::uint64_t want_read;  // the channel's mark afterwards
    // False means the command succeeds but leaves no effects and writes nothing to the store.
    bool receipt;
  };
  const Case cases[] = {
      {"forward", 2, 1, 6, 6, true},
      {"past the last message stops at it", 2, 0, 99, 10, true},
      {"fully read with mentions clears them", 10, 3, 10, 10, true},
      {"nothing new", 8, 0, 5, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_unique<Engine>(config());
    live();
    auto rec = channel(1, 10, c.last_read);
    rec.mention_count = c.mentions;
    add_channel(rec);
    // Taken after the setup, so the comparison below counts only batches written by MarkRead.
    const auto batches = store->batches;

    ASSERT_TRUE(run(C::MarkRead{channel_id(1), c.seq}));
    const Effects fx = take();

    EXPECT_EQ(state_channel(1).last_read_seq, c.want_read);
    // Mark 8 with seq 5 and no mentions has nothing to change. Seq 10 on mark 10 still goes the
    // other way when there are 3 mentions, because clearing them is a change.
    if (!c.receipt) {
      EXPECT_TRUE(fx.empty());
      EXPECT_EQ(store->batches, batches);
      continue;
    }
    EXPECT_EQ(state_channel(1).mention_count, 0u);
    EXPECT_EQ(stored_channel(1)->last_read_seq, c.want_read);
    EXPECT_EQ(stored_channel(1)->mention_count, 0u);
    EXPECT_EQ(event_types(fx), Strings{"sidebarChanged"});
    // The receipt carries the capped mark, not the requested one: seq 99 in a channel that ends at
    // 10 is sent as 10.
    EXPECT_EQ(receipts(fx), (std::vector<model::Read>{{channel_id(1), c.want_read, {}, false}}));
    // The receipt has gone out but has no answer yet, so its entry must still be stored; a restart
    // at this point would otherwise lose the mark.
    const auto meta = stored_meta();
    ASSERT_EQ(meta.pending_reads.size(), 1u);
    EXPECT_EQ(meta.pending_reads[0].receipt.seq, c.want_read);
  }
}

// Both commands report success for a channel the engine does not hold, and neither may leave a
// pending read that could later be sent.
TEST_F(ReadMarksTest, UnknownChannelIsIgnored) {
  live();
  EXPECT_TRUE(run(C::MarkRead{channel_id(9), 4}));
  EXPECT_TRUE(run(C::MarkUnread{channel_id(9), 4}));
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(engine->meta.pending_reads.empty());
}

TEST_F(ReadMarksTest, MarkUnreadMovesBackAndIsNotHeldByTheInterval) {
  struct Case {
    const char* name;
    std::uint64_t seq;
    // The mark lands one before the given message, within the channel: 5 gives 4, 0 stays 0
    // instead of wrapping around, and 50 is capped at the last message, 10.
    std::uint64_t want_read;
  };
  const Case cases[] = {
      {"just before the message", 5, 4}, {"the first message", 0, 0}, {"beyond the end", 50, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_unique<Engine>(config());
    live();
    auto rec = channel(1, 10, 10);
    // The mentions make the MarkRead below count as a change. The channel is already read to 10,
    // so without them no receipt would go out and there would be no request to answer.
    rec.mention_count = 2;
    add_channel(rec);
    // A receipt of this channel went out and was answered just now.
    ASSERT_TRUE(run(C::MarkRead{channel_id(1), 10}));
    // The answer matters: with the first receipt still in flight, the unread mark would have to
    // wait, and this case would not test the interval.
    ack(last_request_id(take()));
    take();

    // Well inside the two seconds that hold back an ordinary receipt of the same channel.
    now += 100ms;
    ASSERT_TRUE(run(C::MarkUnread{channel_id(1), c.seq}));
    const Effects fx = take();
    EXPECT_EQ(state_channel(1).last_read_seq, c.want_read);
    // Moving back also reports channelChanged, which a forward MarkRead does not.
    EXPECT_EQ(event_types(fx), (Strings{"sidebarChanged", "channelChanged"}));
    EXPECT_EQ(receipts(fx), (std::vector<model::Read>{{channel_id(1), c.want_read, {}, true}}));
  }
}

TEST_F(ReadMarksTest, UnreadMarkWaitsWhileAReceiptOfTheChannelIsInFlight) {
  live();
  add_channel(channel(1, 10, 0));
  ASSERT_TRUE(run(C::MarkRead{channel_id(1), 8}));
  const auto first = last_request_id(take());
  // Asks for message 3 to be unread, so the mark becomes 2. Nothing is sent yet because the
  // receipt for 8 is unanswered.
  ASSERT_TRUE(run(C::MarkUnread{channel_id(1), 3}));
  EXPECT_TRUE(receipts(take()).empty());
  // The answer releases it at once: unread marks ignore the interval.
  EXPECT_EQ(receipts(ack(first)), (std::vector<model::Read>{{channel_id(1), 2, {}, true}}));
}

// Timeline: mark 5 is sent at 0 s, mark 9 replaces it as the pending one at 0.5 s, nothing goes
// out at 1.999 s, and 9 is sent at exactly 2 s.
TEST_F(ReadMarksTest, ReceiptsAreThrottledAndTheNewestMarkWins) {
  live();
  add_channel(channel(1, 20, 0));
  ASSERT_TRUE(run(C::MarkRead{channel_id(1), 5}));
  const Effects first = take();
  ASSERT_EQ(receipts(first).size(), 1u);
  const auto first_r = last_request_id(first);

  now += 500ms;
  ASSERT_TRUE(run(C::MarkRead{channel_id(1), 9}));
  EXPECT_TRUE(receipts(take()).empty());
  ASSERT_EQ(engine->meta.pending_reads.size(), 1u);  // replaced, not added
  EXPECT_EQ(engine->meta.pending_reads[0].receipt.seq, 9u);

  // The answer to the first receipt confirms only the mark it carried.
  EXPECT_TRUE(receipts(ack(first_r)).empty());
  // The answer was for 5 while the entry now holds 9. Removing it here would lose the newer mark
  // before it was ever sent.
  ASSERT_EQ(engine->meta.pending_reads.size(), 1u);
  EXPECT_EQ(stored_meta().pending_reads.size(), 1u);

  now += 1499ms;  // 1.999 s after the first receipt
  // The tick is called directly with a chosen time, which lets the test check both sides of the
  // limit to the millisecond.
  engine->flush_reads(now);
  EXPECT_TRUE(receipts(take()).empty());
  now += 1ms;
  engine->flush_reads(now);
  const Effects second = take();
  EXPECT_EQ(receipts(second), (std::vector<model::Read>{{channel_id(1), 9, {}, false}}));

  // This answer matches the pending mark 9, so the entry goes from memory and from the store.
  ack(last_request_id(second));
  EXPECT_TRUE(engine->meta.pending_reads.empty());
  EXPECT_TRUE(stored_meta().pending_reads.empty());
}

// The session is not live when the marks are made, so they can only be queued. One is a channel's
// mark and the other a thread's, and both must survive the restart.
TEST_F(ReadMarksTest, MarksMadeOfflineAreSentOnceLive) {
  add_channel(channel(1, 10, 0));
  add_channel(channel(2, 10, 0));
  ASSERT_TRUE(run(C::MarkRead{channel_id(1), 4}));
  ASSERT_TRUE(run(C::MarkThreadRead{channel_id(2), 3, 7}));
  EXPECT_TRUE(receipts(take()).empty());
  ASSERT_EQ(stored_meta().pending_reads.size(), 2u);

  // A restart: the pending reads come back from the store.
  auto c = config();
  // Only what was stored reaches the new engine, so the receipts below prove that persistence
  // works and not just the old engine's memory.
  c.meta = stored_meta();
  engine = std::make_unique<Engine>(std::move(c));
  live();
  engine->flush_reads(now);
  EXPECT_EQ(receipts(take()), (std::vector<model::Read>{{channel_id(1), 4, {}, false},
                                                        {channel_id(2), 7, 3, false}}));
}

// A refused receipt is either kept and retried, dropped, or left to the generic error step. A
// retry happens after the longer of two waits: the one belonging to the error, and the two seconds
// since the receipt was sent. So 3000 ms stays 3000, while one second or 10 ms becomes 2000.
TEST_F(ReadMarksTest, RefusedReceipts) {
  struct Case {
    const char* name;
    ErrorCode code;
    std::optional<std::uint64_t> retry_ms;
    bool kept;
    std::optional<std::chrono::milliseconds> resent_after;  // none: not sent again by the tick
    bool notice;                                            // the generic step ran
  };
  const Case cases[] = {
      {"rate limited waits the server's time", ErrorCode::RateLimited, 3000, true, 3000ms, false},
      // A short wait still keeps the interval since the refused receipt.
      {"internal waits a second", ErrorCode::Internal, std::nullopt, true, 2000ms, false},
      {"upstream unavailable", ErrorCode::UpstreamUnavailable, 10, true, 2000ms, false},
      {"forbidden drops it", ErrorCode::Forbidden, std::nullopt, false, std::nullopt, false},
      {"not a member drops it", ErrorCode::NotAMember, std::nullopt, false, std::nullopt, false},
      {"not found drops it", ErrorCode::NotFound, std::nullopt, false, std::nullopt, false},
      {"validation drops it", ErrorCode::ValidationError, std::nullopt, false, std::nullopt, false},
      {"unauthorized goes to the generic step", ErrorCode::Unauthorized, std::nullopt, true,
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_unique<Engine>(config());
    live();
    add_channel(channel(1, 10, 0));
    ASSERT_TRUE(run(C::MarkRead{channel_id(1), 6}));
    const auto r = last_request_id(take());
    // The clock does not move between sending and refusal, so both waits count from this instant.
    const auto refused_at = now;

    const Effects fx = frame(error_frame(c.code, c.retry_ms), r);
    // A Notice effect is the sign that the generic step ran; refusals handled by the read marks
    // themselves produce none.
    const bool has_notice = std::any_of(fx.begin(), fx.end(), [](const Effect& e) {
      return std::holds_alternative<Effect::Notice>(e.value);
    });
    EXPECT_EQ(has_notice, c.notice);
    EXPECT_EQ(engine->meta.pending_reads.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(stored_meta().pending_reads.size(), c.kept ? 1u : 0u);
    if (c.resent_after) {
      // One millisecond early must send nothing, and the exact time must send one receipt.
      engine->flush_reads(refused_at + *c.resent_after - 1ms);
      EXPECT_TRUE(receipts(take()).empty());
      engine->flush_reads(refused_at + *c.resent_after);
      EXPECT_EQ(receipts(take()).size(), 1u);
    }
  }
}

TEST_F(ReadMarksTest, DroppingARefusedMarkThatCannotBeStoredClosesTheSession) {
  live();
  add_channel(channel(1, 10, 0));
  ASSERT_TRUE(run(C::MarkRead{channel_id(1), 6}));
  const auto r = last_request_id(take());
  // Set only after the mark was stored, so the write that fails is the one removing the refused
  // entry.
  store->fail_writes = true;
  const Effects fx = frame(error_frame(ErrorCode::NotFound), r);
  ASSERT_FALSE(fx.empty());
  EXPECT_EQ(fx.back(), Effect{Effect::Close{1000}});
}

TEST_F(ReadMarksTest, AFailedWriteIsReturnedWithoutViewEvents) {
  live();
  add_channel(channel(1, 10, 0));
  store->fail_writes = true;
  auto r = run(C::MarkRead{channel_id(1), 6});
  ASSERT_FALSE(r);
  // The caller gets the store's error, and no receipt goes out for a mark that was not saved.
  EXPECT_TRUE(r.error().is<model::CoreError::Store>());
  EXPECT_TRUE(take().empty());
  // The mark already moved in memory and waits to be stored and sent.
  EXPECT_EQ(state_channel(1).last_read_seq, 6u);
  EXPECT_EQ(engine->meta.pending_reads.size(), 1u);
}

// An ordinary pending mark wins only if it is further than the server's, while an unread mark wins
// even when it is lower. The result is capped at the last message, and mentions are cleared when a
// local mark reaches the end: 50 becomes 10 with 0 mentions.
TEST_F(ReadMarksTest, PendingReadsWinOverOlderServerPositions) {
  struct Case {
    const char* name;
    std::uint64_t pending;
    bool unread;
    std::uint64_t server_read;
    std::uint32_t server_mentions;
    std::uint64_t want_read;
    std::uint32_t want_mentions;
  };
  const Case cases[] = {
      {"a newer local mark stays", 8, false, 3, 2, 8, 2},
      {"reading to the end clears mentions", 10, false, 3, 2, 10, 0},
      {"the server read further", 4, false, 7, 1, 7, 1},
      {"a local unread mark moves it back", 2, true, 9, 0, 2, 0},
      {"a mark past the end stops at it", 50, false, 3, 1, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_unique<Engine>(config());
    ASSERT_TRUE(ReadMarks::queue_pending_read(engine->meta.pending_reads,
                                              {channel_id(1), c.pending, {}, c.unread}, wall_now));
    // A thread's mark and another channel's are not the channel's.
    ASSERT_TRUE(ReadMarks::queue_pending_read(engine->meta.pending_reads,
                                              {channel_id(1), 1, 40, false}, wall_now));
    // An unread mark on purpose: if it were applied to channel 1 it would move the mark to 1,
    // which no case expects.
    ASSERT_TRUE(ReadMarks::queue_pending_read(engine->meta.pending_reads,
                                              {channel_id(2), 1, {}, true}, wall_now));
    auto rec = channel(1, 10, c.server_read);
    rec.mention_count = c.server_mentions;
    ReadMarks::apply_pending_reads(engine->meta.pending_reads, rec);
    EXPECT_EQ(rec.last_read_seq, c.want_read);
    EXPECT_EQ(rec.mention_count, c.want_mentions);
  }
  // Channel 3 has no pending entry, so its record must come back equal to the one that went in.
  auto untouched = channel(3, 10, 1);
  untouched.mention_count = 4;
  ReadMarks::apply_pending_reads(engine->meta.pending_reads, untouched);
  EXPECT_EQ(untouched, [] {
    auto r = channel(3, 10, 1);
    r.mention_count = 4;
    return r;
  }());
}

TEST_F(ReadMarksTest, ThreadReadMarks) {
  live();
  // Read to 4 of 10, so it has unread messages, yet the total below says unread is false because
  // the channel is muted. Its 2 mentions still count.
  auto quiet = channel(1, 10, 4);
  quiet.mention_count = 2;
  quiet.muted = true;  // its mentions count, its unread messages do not
  add_channel(quiet);
  auto hidden = channel(2, 10, 0);
  hidden.hidden = true;  // left out entirely
  add_channel(hidden);

  ASSERT_TRUE(run(C::MarkThreadRead{channel_id(1), 3, 7}));
  Effects fx = take();
  auto ev = events(fx);
  ASSERT_EQ(event_types(fx), (Strings{"threadChanged", "allChanged"}));
  EXPECT_EQ(payload(ev[0])["rootSeq"], 3);
  // The account's total alone, as the same event from a thread fetch carries it; the manager
  // replaces it with the total over all accounts before it leaves the core.
  EXPECT_EQ(event_json(ev[1]), R"({"type":"allChanged","total":{"unread":false,"mentions":2}})");
  // The thread's root, 3, travels in the field that is empty for a channel's own mark.
  EXPECT_EQ(receipts(fx), (std::vector<model::Read>{{channel_id(1), 7, 3, false}}));
  ASSERT_EQ(stored_meta().threads.size(), 1u);
  EXPECT_EQ(stored_meta().threads[0], (store::ThreadState{channel_id(1), 3, 7, 0}));
  // The state that views read must hold the same thread marks as the store.
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.threads; }),
            stored_meta().threads);

  // An older mark of the thread changes nothing; the channel's own receipt is independent.
  ASSERT_TRUE(run(C::MarkThreadRead{channel_id(1), 3, 5}));
  EXPECT_TRUE(events(take()).empty());
  // Sent at once although the thread's receipt is unanswered and just went out, so neither the
  // interval nor the in-flight wait is shared between a channel and its threads.
  ASSERT_TRUE(run(C::MarkRead{channel_id(1), 10}));
  EXPECT_EQ(receipts(take()), (std::vector<model::Read>{{channel_id(1), 10, {}, false}}));
}

}  // namespace
}  // namespace tressavo::core::engine::testing

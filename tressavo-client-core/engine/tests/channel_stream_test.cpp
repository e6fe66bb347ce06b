/*
 * Checks how a channel's events are counted, stored and announced, first on the plain bookkeeping
 * of sequence numbers and then through the whole engine. Events enter one at a time as live input
 * or together as a page; accepted ones change the channel record and its messages in one store
 * batch, and the resulting effects are taken and compared. Numbers that were skipped become holes,
 * which a running session repairs by asking for the events since the last gapless number, or
 * replaces with a fetch of the latest page when too much is missing. The later tests cover what
 * starts such work: the channel states at session start, bumps, refusals and the queue that limits
 * parallel repairs. Most engine tests add the channel first and go live before they expect a
 * repair, because a session that is not live asks for none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "stream_fixture.hpp"
#include "tressavo/core/engine/channel_seqs.hpp"

namespace tressavo::core::engine {
namespace {

using namespace stream_testing;
using store::ChannelSeqs;
using store::SeqRange;
using Gaps = std::vector<SeqRange>;

// ---- the bookkeeping alone ----

TEST(ChannelSeqsTest, SequenceNumbersInAnyOrder) {
  // The values in ChannelSeqs are, in order: the number up to which nothing is missing, the
  // highest number received, the holes between them and the lowest number of the history held.
  // With no holes the first two are equal.
  struct Case {
    const char* name;
    ChannelSeqs start;
    std::vector<std::uint64_t> received;
    std::vector<bool> accepted;
    ChannelSeqs end;
  };
  // When the lowest hole closes, the first value jumps over everything received above it. From {5,
  // 9, {6, 8}}, 6 and 8 leave no hole, so it goes straight from 5 to 9, because 7 and 9 were there
  // already. A number is accepted when it lies in a hole or above the highest received, and
  // refused otherwise, as zero is.
  const Case cases[] = {
      {"a hole opens above applied", {5, 5, {}, 1}, {9}, {true}, {5, 9, {{6, 8}}, 1}},
      {"a number inside a hole splits it",
       {5, 9, {{6, 8}}, 1},
       {7},
       {true},
       {5, 9, {{6, 6}, {8, 8}}, 1}},
      {"filling both ends closes the hole",
       {5, 9, {{6, 6}, {8, 8}}, 1},
       {6, 8},
       {true, true},
       {9, 9, {}, 1}},
      {"a hole shrinks from its ends",
       {5, 10, {{6, 9}}, 1},
       {6, 9},
       {true, true},
       {6, 10, {{7, 8}}, 1}},
      {"duplicates and zero are refused",
       {5, 9, {{7, 7}}, 1},
       {0, 3, 5, 6, 8, 9},
       {false, false, false, false, false, false},
       {5, 9, {{7, 7}}, 1}},
      {"out of order fills in", {0, 0, {}, 0}, {3, 1, 2}, {true, true, true}, {3, 3, {}, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelSeqs s = c.start;
    for (std::size_t i = 0; i < c.received.size(); ++i) {
      EXPECT_EQ(accept_sequence(s, c.received[i]), c.accepted[i]) << c.received[i];
    }
    EXPECT_EQ(s, c.end);
  }
}

// The list of holes is limited to 64. Number 131 opens a hole at 130, which would be the 65th, so
// (2) and (4) become {2, 4} and swallow the 3 between them. The price is that 3 is asked for
// again, but no missing number is forgotten.
TEST(ChannelSeqsTest, TheSixtyFifthHoleMergesTheTwoLowest) {
  ChannelSeqs s{1, 1, {}, 1};
  // Every odd number from 3 leaves a one-number hole below it: 64 holes (2), (4) ... (128).
  for (std::uint64_t k = 3; k <= 129; k += 2) ASSERT_TRUE(accept_sequence(s, k));
  ASSERT_EQ(s.gaps.size(), 64u);
  ASSERT_TRUE(accept_sequence(s, 131));
  ASSERT_EQ(s.gaps.size(), 64u);
  EXPECT_EQ(s.gaps[0], (SeqRange{2, 4}));
  EXPECT_EQ(s.gaps[1], (SeqRange{6, 6}));
  // Merging holes must leave the lower end of the held history alone.
  EXPECT_EQ(s.local, 1u);
  // 3 counts as missing again and is applied once more.
  EXPECT_TRUE(accept_sequence(s, 3));
  // Taking 3 splits {2, 4} again and makes 65 holes, yet the two lowest are expected to stay
  // apart. The limit thus acts when a new hole opens at the top, not when one is split.
  EXPECT_EQ(s.gaps[0], (SeqRange{2, 2}));
  EXPECT_EQ(s.gaps[1], (SeqRange{4, 4}));
}

TEST(ChannelSeqsTest, MissingCountsHolesAndTheTailUpToLastSeq) {
  // The holes hold 3 + 1 numbers, and 21 to 25 above the highest received add 5.
  EXPECT_EQ(missing_count(ChannelSeqs{5, 20, {{6, 8}, {10, 10}}, 1}, 25), 4u + 5u);
  // A last number below what was already received must give 0; a plain unsigned subtraction of 5
  // from 3 would wrap to a huge count.
  EXPECT_EQ(missing_count(ChannelSeqs{5, 5, {}, 1}, 3), 0u);
}

// A page of messages vouches for the whole span it covers. Events other than new messages also use
// up numbers, so gaps between the messages of a page are not holes: 40, 41, 45 gives a gapless 45
// with 42 to 44 counted as held.
TEST(ChannelSeqsTest, Pages) {
  const Uuid c = channel_id(1);
  auto page = [&](std::vector<std::uint64_t> seqs) {
    std::vector<model::Message> out;
    for (auto s : seqs) out.push_back(msg(c, s, user_id(2)));
    return out;
  };
  struct Case {
    const char* name;
    ChannelSeqs start;
    std::vector<std::uint64_t> seqs;
    // When older messages exist before the page, the floor becomes its lowest number; otherwise it
    // becomes 1, even if the lowest message is 2. Only a latest page may move the upper values,
    // while an older page touches the floor alone.
    bool more_before;
    bool latest;
    ChannelSeqs end;
  };
  // After a latest page the gapless number is the one just below the lowest hole left. With holes
  // {11, 20} and {50, 55} and a page of 30 to 40, the first hole goes, the second stays and the
  // value becomes 49. The floor rises from 1 to 30, since what lies below the page is no longer
  // known to be complete.
  const Case cases[] = {
      {"latest page of a fresh channel", {0, 0, {}, 0}, {40, 41, 45}, true, true, {45, 45, {}, 40}},
      {"latest page of the whole history", {0, 0, {}, 0}, {1, 2}, false, true, {2, 2, {}, 1}},
      {"latest page out of order", {0, 0, {}, 0}, {45, 40, 41}, true, true, {45, 45, {}, 40}},
      // The channel moved on past the page: what lies above it is still fetched.
      {"holes above the page stay",
       {10, 60, {{11, 20}, {50, 55}}, 1},
       {30, 40},
       true,
       true,
       {49, 60, {{50, 55}}, 30}},
      {"a hole across the page's top is cut",
       {10, 60, {{35, 45}}, 1},
       {30, 40},
       true,
       true,
       {40, 60, {{41, 45}}, 30}},
      {"older page lowers the floor",
       {100, 100, {}, 90},
       {40, 41},
       true,
       false,
       {100, 100, {}, 40}},
      {"older page never raises it", {100, 100, {}, 20}, {40, 41}, true, false, {100, 100, {}, 20}},
      {"older page sets an unknown floor",
       {100, 100, {}, 0},
       {40, 41},
       true,
       false,
       {100, 100, {}, 40}},
      {"the oldest page reaches 1", {100, 100, {}, 40}, {2, 3}, false, false, {100, 100, {}, 1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ChannelSeqs s = k.start;
    apply_page_to_seqs(s, page(k.seqs), k.more_before, k.latest);
    EXPECT_EQ(s, k.end);
  }
}

// ---- the engine ----

struct ChannelStreamTest : StreamFixture {
  const Uuid c = channel_id(1);
};

TEST_F(ChannelStreamTest, NewMessagesAreStoredWithTheRecordAndAnnounced) {
  // The channel starts with everything up to 5 held, so 6 and 7 follow on without a hole and the
  // bookkeeping ends at 7 in both places.
  add_channel(c, 5);
  auto fx = events(c, {new_message(msg(c, 6, user_id(2))), new_message(msg(c, 7, user_id(2)))});
  EXPECT_TRUE(stored(c, 6));
  EXPECT_TRUE(stored(c, 7));
  EXPECT_EQ(record(c).seqs, (ChannelSeqs{7, 7, {}, 1}));
  EXPECT_EQ(record(c).last_seq, 7u);
  ASSERT_TRUE(stored_record(c));
  // The record in memory and the stored one must advance together. If only memory moved on, the
  // messages would be taken for duplicates or asked for again after a restart.
  EXPECT_EQ(stored_record(c)->seqs, record(c).seqs);
  const auto* changed = find_event(fx, "messagesChanged");
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(payload(*changed)["accountId"], common::to_string(engine->account_id()));
  EXPECT_EQ(payload(*changed)["channelId"], common::to_string(c));
  ASSERT_EQ(payload(*changed)["upserted"].size(), 2u);
  EXPECT_EQ(payload(*changed)["upserted"][0]["seq"], 6);
  EXPECT_TRUE(payload(*changed)["removed"].empty());
  EXPECT_NE(find_event(fx, "sidebarChanged"), nullptr);
  EXPECT_EQ(db->batches, 2u);  // the channel itself and the frame's one batch
}

// A message changed again by the same input is shown as the store merged it, the others as
// written; the views come in sequence order whatever order the events had.
TEST_F(ChannelStreamTest, AMessageChangedInTheSameInputIsShownAsStored) {
  add_channel(c, 5);
  // Message 7 comes before 6, and the edit with number 8 changes message 6. Three events give two
  // views, since a message changed twice is shown once.
  auto fx = events(
      c, {new_message(msg(c, 7, user_id(2), "second")), new_message(msg(c, 6, user_id(2), "first")),
          event<1>(c, 8, protocol::MessageEditData{6, "changed", {}, {5}})});
  const auto* changed = find_event(fx, "messagesChanged");
  ASSERT_NE(changed, nullptr);
  const auto upserted = payload(*changed)["upserted"];
  ASSERT_EQ(upserted.size(), 2u);
  EXPECT_EQ(upserted[0]["seq"], 6);
  EXPECT_TRUE(upserted[0].contains("editedAt"));
  EXPECT_NE(upserted[0].dump().find("changed"), std::string::npos);
  // The text as first posted must be gone: the view of 6 is built from the merged message, not
  // from the event that created it.
  EXPECT_EQ(upserted[0].dump().find("first"), std::string::npos);
  EXPECT_EQ(upserted[1]["seq"], 7);
  EXPECT_FALSE(upserted[1].contains("editedAt"));
  EXPECT_NE(upserted[1].dump().find("second"), std::string::npos);
}

TEST_F(ChannelStreamTest, IgnoredEventsStoreNothingButTheRecord) {
  add_channel(c, 5);
  // The page belongs to channel 1, but its last event names channel 9 and must not be stored under
  // either. The other two are refused for their numbers, 5 as a duplicate and 0 as no number at
  // all.
  auto other = msg(channel_id(9), 6, user_id(2));
  auto fx = events(c, {new_message(msg(c, 5, user_id(2))),  // duplicate
                       event<0>(c, 0, protocol::MessageNewData{msg(c, 0, user_id(2))}),
                       event<0>(channel_id(9), 6, protocol::MessageNewData{other})});
  EXPECT_FALSE(stored(c, 0));
  EXPECT_FALSE(stored(channel_id(9), 6));
  EXPECT_EQ(record(c).seqs, (ChannelSeqs{5, 5, {}, 1}));
  // Even when every event is ignored, the record is written once and the sidebar is told, but no
  // message change is announced.
  EXPECT_EQ(event_and_alert_types(fx), (std::vector<std::string>{"sidebarChanged"}));
  EXPECT_EQ(db->batches, 2u);
}

TEST_F(ChannelStreamTest, AnUnknownChannelGetsAPlaceholderAndIsAskedFor) {
  // The message is stored although nothing is known of its channel. The placeholder record keeps
  // its bookkeeping until the description that is asked for arrives.
  auto fx = live(new_message(msg(c, 3, user_id(2))));
  ASSERT_TRUE(stored_record(c));
  EXPECT_FALSE(stored_record(c)->known);
  EXPECT_TRUE(stored(c, 3));
  // The channel, then the author nobody knows yet.
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{FetchRequest::Channels{{c}}},
                                                    {FetchRequest::User{user_id(2)}}}));
}

TEST_F(ChannelStreamTest, MentionCountGrowsOnlyForLiveConversationMessages) {
  struct Case {
    const char* name;
    model::ChannelKind kind;
    bool live;
    Uuid author;
    std::uint32_t mentions;
  };
  // A direct message counts as a mention without naming the user, but only when it comes live and
  // from somebody else. An own message counts as read at once, which moves the read position from
  // 5 to 6.
  const Case cases[] = {
      {"live dm from another user", model::ChannelKind::dm, true, user_id(2), 1},
      {"the same in a page", model::ChannelKind::dm, false, user_id(2), 0},
      {"live in a public channel", model::ChannelKind::public_, true, user_id(2), 0},
      {"own live dm", model::ChannelKind::dm, true, me_id(), 0},
  };
  std::uint8_t n = 10;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh channel for each case keeps the counters of one from leaking into the next.
    const Uuid ch = channel_id(n++);
    add_channel(ch, 5, k.kind);
    if (k.live) {
      live(new_message(msg(ch, 6, k.author)));
    } else {
      events(ch, {new_message(msg(ch, 6, k.author))});
    }
    EXPECT_EQ(record(ch).mention_count, k.mentions);
    EXPECT_EQ(record(ch).last_read_seq, k.author == me_id() ? 6u : 5u);
  }
}

TEST_F(ChannelStreamTest, OtherEventKindsChangeTheRecordAndTheStore) {
  add_channel(c, 5, model::ChannelKind::group);
  events(c, {new_message(msg(c, 6, user_id(2)))});
  // The number given to event<> selects the kind of event, not the data type: 5 pins and 6 unpins,
  // and both carry PinData. The kinds used here take the numbers 7 to 12 without a gap.
  auto fx = events(c, {reaction(c, 7, 6), event<5>(c, 8, protocol::PinData{6, user_id(2)}),
                       event<8>(c, 9, protocol::MemberData{user_id(3), model::ChannelRole::member}),
                       event<9>(c, 10, protocol::MemberData{me_id(), model::ChannelRole::manager}),
                       event<1>(c, 11, protocol::MessageEditData{6, "edited", {}, {5}}),
                       event<11>(c, 12, protocol::UnknownKind{"poll.new"})});
  auto r = record(c);
  // The event of an unknown kind changes nothing else but still uses up number 12. If it were not
  // counted, a hole would remain that no replay could close.
  EXPECT_EQ(r.seqs, (ChannelSeqs{12, 12, {}, 1}));
  EXPECT_EQ(r.pinned_count, 1u);
  // The role change of the own user touches only the role, so user 3 is the one member counted.
  EXPECT_EQ(r.member_count, 1u);
  EXPECT_EQ(r.members, (std::vector<Uuid>{user_id(3)}));
  EXPECT_EQ(r.role, model::ChannelRole::manager);
  auto m = db->message(c, 6);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->body, "edited");
  EXPECT_TRUE((*m)->pinned);
  ASSERT_EQ((*m)->reactions.size(), 1u);
  // The member change asks for the channel's members again.
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{FetchRequest::Channels{{c}}}}));
  EXPECT_EQ(event_and_alert_types(fx),
            (std::vector<std::string>{"messagesChanged", "channelChanged", "sidebarChanged"}));
  // The second unpin finds the count at 0 already: 1 becomes 0 and stays there, where an unsigned
  // counter would wrap.
  events(c, {event<10>(c, 13, protocol::MemberLeaveData{user_id(3), {}}),
             event<6>(c, 14, protocol::PinData{6, user_id(2)}),
             event<6>(c, 15, protocol::PinData{6, user_id(2)})});
  EXPECT_EQ(record(c).member_count, 0u);
  EXPECT_TRUE(record(c).members.empty());
  EXPECT_EQ(record(c).pinned_count, 0u);  // never below zero
}

TEST_F(ChannelStreamTest, AStoreFailureChangesNothingAndEmitsNothing) {
  add_channel(c, 5);
  db->fail_writes = true;
  auto fx = live(new_message(msg(c, 6, user_id(2))));
  // The record must stay at 5 when the write fails. Had it moved to 6, the same event would be
  // refused as a duplicate on its return and the message would be lost.
  EXPECT_EQ(record(c).seqs, (ChannelSeqs{5, 5, {}, 1}));
  EXPECT_TRUE(event_and_alert_types(fx).empty());
  // Closing the connection is the last effect, and no event comes with it, so nothing is shown
  // that is not stored.
  EXPECT_EQ(fx.back(), (Effect{Effect::Close{1000}}));
  // The same event is accepted when it comes back.
  db->fail_writes = false;
  live(new_message(msg(c, 6, user_id(2))));
  EXPECT_TRUE(stored(c, 6));
}

TEST_F(ChannelStreamTest, AnOwnMessageAcknowledgesItsOutboxEntry) {
  add_channel(c, 5);
  store::OutboxRow row;
  row.id = id(77, 0xb0);
  row.channel = c;
  row.payload.value = store::OutboxSend{"hi", {}, {}};
  row.status = store::OutboxStatus::Queued;
  engine->outbox.add(row);
  go_live();
  // Sending marks the row as in flight for its channel. That entry is what the incoming message
  // has to release, so it is checked before going on.
  engine->pump_outbox(now);
  ASSERT_EQ(engine->outbox.in_flight().at(c), row.id);
  (void)engine->take_effects();
  auto m = msg(c, 6, me_id(), "hi");
  // The server's message has an id of its own; the client message id is what ties it to the outbox
  // row.
  m.client_msg_id = row.id;
  live(new_message(m));
  // The row is not removed on acknowledgement. It stays as Acked with the sequence number 6 of the
  // posted message, both in memory and in the store, and the channel is free to send its next
  // entry.
  EXPECT_EQ(engine->outbox.rows()[0].status, store::OutboxStatus::Acked);
  EXPECT_EQ(engine->outbox.rows()[0].acked_seq, 6u);
  EXPECT_FALSE(engine->outbox.in_flight().contains(c));
  auto rows = db->outbox();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].status, store::OutboxStatus::Acked);
}

TEST_F(ChannelStreamTest, ThreadRepliesUpdateFollowedThreads) {
  add_channel(c, 5);
  // Replying to thread 3 makes the user follow it, and the state starts at the number of that
  // reply, 6.
  auto reply = msg(c, 6, me_id());
  reply.thread_root_seq = 3;
  auto fx = live(new_message(reply));
  ASSERT_EQ(engine->meta.threads.size(), 1u);
  EXPECT_EQ(engine->meta.threads[0], (store::ThreadState{c, 3, 6, 6}));
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.threads.size(); }), 1u);
  const auto* t = find_event(fx, "threadChanged");
  ASSERT_NE(t, nullptr);
  // The text is compared as a whole, so the order of the keys is part of the check.
  EXPECT_EQ(event_json(*t), R"({"type":"threadChanged","accountId":")" +
                                common::to_string(id(1, 0x01)) + R"(","channelId":")" +
                                common::to_string(c) + R"(","rootSeq":3})");
  // Another user's reply in a thread nobody follows changes no thread state.
  auto other = msg(c, 7, user_id(2));
  other.thread_root_seq = 4;
  live(new_message(other));
  EXPECT_EQ(engine->meta.threads.size(), 1u);
}

TEST_F(ChannelStreamTest, AHoleStartsARepairWhileLive) {
  add_channel(c, 5);
  go_live();
  // Number 9 after 5 leaves 6 to 8 missing. The request names 5, the last gapless number, and not
  // 9, so that the answer starts right at the hole.
  auto fx = live(new_message(msg(c, 9, user_id(2))));
  auto since = ops<protocol::ClientOp::ChannelEventsSince>(fx);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].channel, c);
  EXPECT_EQ(since[0].seq, 5u);
  EXPECT_TRUE(engine->stream.repairing().contains(c));
  // While the repair runs, further holes ask for nothing more.
  fx = live(new_message(msg(c, 12, user_id(2))));
  EXPECT_TRUE(ops<protocol::ClientOp::ChannelEventsSince>(fx).empty());
}

// A change to a message this client has not stored yet, arriving live inside a hole, stays
// missing: the repair replays the message as it was posted and then the change, so nothing is
// lost. A change to a message below the held history (never loaded) is counted as applied, or
// the hole would never close.
TEST_F(ChannelStreamTest, AChangeBeforeItsMessageIsAppliedWhenTheHoleIsRepaired) {
  using Check = std::function<void(const model::Message&)>;
  struct Case {
    const char* name;
    protocol::ChannelEvent (*change)(const Uuid& channel);  // seq 8, on message 7
    Check check;
  };
  const Case cases[] = {
      {"reaction", [](const Uuid& ch) { return reaction(ch, 8, 7); },
       [](const model::Message& m) {
         ASSERT_EQ(m.reactions.size(), 1u);
         EXPECT_EQ(m.reactions[0].emoji, "+1");
       }},
      {"edit",
       [](const Uuid& ch) {
         return event<1>(ch, 8, protocol::MessageEditData{7, "edited", {}, {5}});
       },
       [](const model::Message& m) { EXPECT_EQ(m.body, "edited"); }},
      {"delete",
       [](const Uuid& ch) {
         return event<2>(ch, 8, protocol::MessageDeleteData{7, {9}});
       },
       [](const model::Message& m) {
         EXPECT_TRUE(m.deleted_at.has_value());
         EXPECT_EQ(m.body, "");
       }},
      {"pin",
       [](const Uuid& ch) {
         return event<5>(ch, 8, protocol::PinData{7, user_id(2)});
       },
       [](const model::Message& m) { EXPECT_TRUE(m.pinned); }},
  };
  std::uint8_t n = 10;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Uuid ch = channel_id(n++);
    add_channel(ch, 5);
    go_live();
    // The change carries number 8 while 5 is the last one applied, so 6 and 7 are missing and
    // message 7 is not there to be changed. Number 8 is left missing too; once counted, its replay
    // would be refused as a duplicate and the change lost.
    auto fx = live(k.change(ch));
    EXPECT_EQ(ops<protocol::ClientOp::ChannelEventsSince>(fx).size(), 1u) << "the hole is repaired";
    EXPECT_FALSE(stored(ch, 7));
    // The server's log replays what was missed, in order.
    events(ch, {new_message(msg(ch, 6, user_id(2))), new_message(msg(ch, 7, user_id(2))),
                k.change(ch)});
    auto m = db->message(ch, 7);
    ASSERT_TRUE(m && *m);
    k.check(**m);
    // The replay gives 6 and 7 and then accepts the change itself, which closes the bookkeeping at
    // 8 and ends the repair.
    EXPECT_EQ(record(ch).seqs, (ChannelSeqs{8, 8, {}, 1}));
    EXPECT_FALSE(engine->stream.repairing().contains(ch));
  }
  const Uuid old = channel_id(n);
  add_channel(old, 5);
  // Message 3 lies below the applied 5, so no repair would replay it. The reaction is counted and
  // 6 becomes the applied number, with no request made.
  auto fx = live(reaction(old, 6, 3));
  EXPECT_EQ(record(old).seqs, (ChannelSeqs{6, 6, {}, 1}));
  EXPECT_TRUE(ops<protocol::ClientOp::ChannelEventsSince>(fx).empty());
}

TEST_F(ChannelStreamTest, RepairPagesContinueUntilNoMoreFollow) {
  add_channel(c, 5);
  go_live();
  live(new_message(msg(c, 9, user_id(2))));
  // The last argument says that more pages follow. This page brings the gapless number to 7, so
  // the repair goes on from there and the channel remains marked as repairing.
  auto fx =
      events(c, {new_message(msg(c, 6, user_id(2))), new_message(msg(c, 7, user_id(2)))}, true);
  auto since = ops<protocol::ClientOp::ChannelEventsSince>(fx);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].seq, 7u);
  EXPECT_TRUE(engine->stream.repairing().contains(c));
  // Number 8 is the last one missing. As 9 was kept when it came live, the bookkeeping goes from 7
  // straight to 9.
  fx = events(c, {new_message(msg(c, 8, user_id(2)))}, false);
  EXPECT_FALSE(engine->stream.repairing().contains(c));
  EXPECT_EQ(record(c).seqs, (ChannelSeqs{9, 9, {}, 1}));
}

TEST_F(ChannelStreamTest, CatchUpReplaysSmallHolesAndFetchesLargeOnes) {
  struct Case {
    const char* name;
    ChannelSeqs seqs;
    std::uint64_t last_seq;
    bool replay;
  };
  // The limit lies between 999 and 1000 missing numbers: 1000 - 1 is replayed, 1001 - 1 is
  // fetched. With only 10 missing the choice depends on held history: all zeros means there is
  // nothing to continue from, while a floor of 1 is enough for a replay.
  const Case cases[] = {
      {"999 missing with history", {1, 1, {}, 1}, 1000, true},
      {"1000 missing", {1, 1, {}, 1}, 1001, false},
      {"no history at all", {0, 0, {}, 0}, 10, false},
      {"only a floor", {0, 0, {}, 1}, 10, true},
  };
  go_live();
  std::uint8_t n = 10;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Uuid ch = channel_id(n++);
    store::ChannelRecord r;
    r.id = ch;
    r.known = true;
    r.seqs = k.seqs;
    r.last_seq = k.last_seq;
    put_record(r);
    engine->catch_up_channel(ch, now);
    auto fx = engine->take_effects();
    // The two ways exclude each other: each channel gives either one replay request or one fetch.
    EXPECT_EQ(ops<protocol::ClientOp::ChannelEventsSince>(fx).size(), k.replay ? 1u : 0u);
    EXPECT_EQ(fetches(fx).size(), k.replay ? 0u : 1u);
  }
  // Nothing happens before the session is live.
  engine->session.connection_phase = 2;
  engine->stream.end_connection();
  // Channel 10 got none of its 999 missing numbers, so it would have something to ask for; the
  // silence comes from the session not being live.
  engine->catch_up_channel(channel_id(10), now);
  EXPECT_TRUE(engine->take_effects().empty());
}

TEST_F(ChannelStreamTest, AtMostFourRepairsRunFromTheQueue) {
  go_live();
  // Each of the six channels misses 2 to 5, few enough for a replay, so each one started takes up
  // one of the four places.
  std::deque<Uuid> queued;
  for (std::uint8_t n = 1; n <= 6; ++n) {
    store::ChannelRecord r;
    r.id = channel_id(n);
    r.known = true;
    r.seqs = {1, 1, {}, 1};
    r.last_seq = 5;
    put_record(r);
    queued.push_back(r.id);
  }
  engine->stream.queue_catch_ups(std::move(queued));
  engine->stream.drain_queue(engine->context(), engine->session.live(), now);
  auto fx = engine->take_effects();
  EXPECT_EQ(ops<protocol::ClientOp::ChannelEventsSince>(fx).size(), 4u);
  EXPECT_EQ(engine->stream.catch_up_queue().size(), 2u);
  // A refusal ends one repair and lets the next start.
  engine->stream.repair_refused(engine->context(), channel_id(1), model::ErrorCode::NotFound,
                                engine->session.live(), now);
  fx = engine->take_effects();
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{FetchRequest::Channels{{channel_id(1)}}}}));
  EXPECT_EQ(ops<protocol::ClientOp::ChannelEventsSince>(fx).size(), 1u);
  // Here the channel exists but its events can't be replayed, so the latest page is fetched in
  // their place. The last one waiting then starts, which leaves four running and the queue empty.
  engine->stream.repair_refused(engine->context(), channel_id(2), model::ErrorCode::ResyncRequired,
                                engine->session.live(), now);
  fx = engine->take_effects();
  EXPECT_EQ(fetches(fx)[0], (FetchRequest{FetchRequest::Latest{channel_id(2)}}));
  EXPECT_EQ(engine->stream.repairing().size(), 4u);
  EXPECT_TRUE(engine->stream.catch_up_queue().empty());
}

TEST_F(ChannelStreamTest, ARefusedRepairRequestReachesTheRepairStep) {
  add_channel(c, 5);
  go_live();
  live(new_message(msg(c, 9, user_id(2))));
  // The error body holds only a code and names no channel. The request number of the pending
  // repair is the link back to channel 1, so it is read here and sent along with the error frame.
  const std::uint32_t r = engine->queue.pending_requests.begin()->first;
  auto body = std::make_unique<model::ErrorBody>();
  body->code = model::ErrorCode::NotFound;
  auto fx = frame(make_frame<protocol::ServerFrameType::Error>(std::move(body)), r);
  EXPECT_FALSE(engine->stream.repairing().contains(c));
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{FetchRequest::Channels{{c}}}}));
}

TEST_F(ChannelStreamTest, ChannelStatePassAcrossFrames) {
  add_channel(c, 5);
  add_channel(channel_id(2), 5);
  add_channel(channel_id(3), 50);  // the server's history is shorter
  events(channel_id(2), {new_message(msg(channel_id(2), 6, user_id(2)))});
  engine->session.connection_phase = 2;
  engine->stream.set_welcome_user_seq(42);
  // The flag after the rows says that more frames follow. Nothing may be concluded from the first
  // part, since a channel absent so far can still come in the next, so there are no effects yet.
  auto fx = frame(make_frame<protocol::ServerFrameType::ChannelsState>(
      protocol::ChannelsState{{protocol::ChannelStateRow{c, 8, 6, 2}}, true}));
  EXPECT_TRUE(fx.empty());
  fx = frame(make_frame<protocol::ServerFrameType::ChannelsState>(
      protocol::ChannelsState{{protocol::ChannelStateRow{channel_id(3), 20, 20, 0},
                               protocol::ChannelStateRow{channel_id(4), 3, 0, 0}},
                              false}));
  // Channel 2 was in no row: gone with its messages.
  EXPECT_FALSE(stored_record(channel_id(2)));
  EXPECT_FALSE(stored(channel_id(2), 6));
  EXPECT_EQ(record(c).last_seq, 8u);
  EXPECT_EQ(record(c).mention_count, 2u);
  // The client held 50 numbers but the server has only 20, so the old bookkeeping can't be
  // continued. It restarts at 20 with a floor of 0, meaning no held history, and the latest page
  // is fetched.
  EXPECT_EQ(record(channel_id(3)).seqs, (ChannelSeqs{20, 20, {}, 0}));
  EXPECT_FALSE(record(channel_id(4)).known);
  // The user sequence number given with the welcome is in the stored position once the pass has
  // ended.
  EXPECT_EQ(engine->meta.user_seq, 42u);
  EXPECT_EQ(engine->session.connection_phase, 3);
  const auto f = fetches(fx);
  // Looks for single requests in the list, because their order and any further ones are not what
  // is checked here.
  auto has = [&](const FetchRequest& r) { return std::find(f.begin(), f.end(), r) != f.end(); };
  EXPECT_TRUE(has(FetchRequest{FetchRequest::Channels{{channel_id(4)}}}));
  EXPECT_TRUE(has(FetchRequest{FetchRequest::Latest{channel_id(3)}}));
  EXPECT_TRUE(has(FetchRequest{FetchRequest::Saved{}}));
  EXPECT_TRUE(has(FetchRequest{FetchRequest::Groups{}}));
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.connection; }),
            ConnectionState::Online);
  EXPECT_EQ(event_and_alert_types(fx).back(), "sidebarChanged");
  // Channel 1 now misses 6..8 and is caught up at the session start only when it was opened
  // recently or has mentions: it has 2.
  EXPECT_TRUE(engine->stream.repairing().contains(c));
}

TEST_F(ChannelStreamTest, SessionStartCatchesUpOpenAndRecentChannelsAndWarmsThem) {
  // Each channel holds number 1 and the server reports 3, so all thirteen miss two numbers. They
  // differ only in when they were opened and whether they have mentions, and that alone decides
  // who is caught up.
  std::vector<protocol::ChannelStateRow> rows;
  for (std::uint8_t n = 1; n <= 13; ++n) {
    store::ChannelRecord r;
    r.id = channel_id(n);
    r.known = true;
    r.seqs = {1, 1, {}, 1};
    r.last_seq = 1;
    // A higher number means opened later. Channel 13 gets no time at all and can qualify only
    // through the one mention in its row.
    if (n <= 12) r.last_opened = common::Timestamp{n * 1000};
    put_record(r);
    rows.push_back(protocol::ChannelStateRow{r.id, 3, 1, n == 13 ? 1u : 0u});
  }
  state->with_write([&](RuntimeStateData& d) { d.open_channel = channel_id(1); });
  engine->session.connection_phase = 2;
  auto fx = frame(
      make_frame<protocol::ServerFrameType::ChannelsState>(protocol::ChannelsState{rows, false}));
  // The open channel and the ten most recent (12 down to 3) are caught up at once; channel 13
  // (mentions only) waits in the queue, which runs no more than four repairs.
  auto since = ops<protocol::ClientOp::ChannelEventsSince>(fx);
  // One open channel and ten recent ones make 11. Channel 2 is the eleventh by time and has no
  // mentions, so it is neither asked for nor queued.
  ASSERT_EQ(since.size(), 11u);
  EXPECT_EQ(since[0].channel, channel_id(1));
  EXPECT_EQ(since[1].channel, channel_id(12));
  EXPECT_EQ(engine->stream.catch_up_queue(), (std::deque<Uuid>{channel_id(13)}));
  auto warm = ops<protocol::ClientOp::ChannelsWarm>(fx);
  ASSERT_EQ(warm.size(), 1u);
  ASSERT_EQ(warm[0].ids.size(), 12u);
  EXPECT_EQ(warm[0].ids[0], channel_id(1));
  EXPECT_EQ(warm[0].ids[1], channel_id(12));
}

TEST_F(ChannelStreamTest, BumpRules) {
  add_channel(c, 5);
  // The bump names 5, which is already the last number, so it is ignored as a whole. Its mention
  // is not counted either, as the count of 1 after the next bump shows.
  auto fx =
      frame(make_frame<protocol::ServerFrameType::ChannelBump>(protocol::ChannelBump{c, 5, true}));
  EXPECT_TRUE(fx.empty());
  fx = frame(make_frame<protocol::ServerFrameType::ChannelBump>(
      protocol::ChannelBump{channel_id(9), 5, false}));
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{FetchRequest::Channels{{channel_id(9)}}}}));
  // The session is not live yet, so the bump raises the last number and the mention count, and the
  // sidebar event is the only effect.
  fx = frame(make_frame<protocol::ServerFrameType::ChannelBump>(protocol::ChannelBump{c, 8, true}));
  EXPECT_EQ(record(c).last_seq, 8u);
  EXPECT_EQ(record(c).mention_count, 1u);
  EXPECT_EQ(stored_record(c)->last_seq, 8u);
  EXPECT_EQ(event_and_alert_types(fx), (std::vector<std::string>{"sidebarChanged"}));
  // The open channel is caught up at once.
  go_live();
  state->with_write([&](RuntimeStateData& d) { d.open_channel = c; });
  // Numbers 6 to 9 are missing by now, but a single request since 5 covers them all.
  fx =
      frame(make_frame<protocol::ServerFrameType::ChannelBump>(protocol::ChannelBump{c, 9, false}));
  EXPECT_EQ(ops<protocol::ClientOp::ChannelEventsSince>(fx).size(), 1u);
  // The counter saturates.
  auto r = record(c);
  // This is the largest value of 32 bits; one more mention must leave it there and not wrap it to
  // 0.
  r.mention_count = 4294967295u;
  put_record(r);
  frame(make_frame<protocol::ServerFrameType::ChannelBump>(protocol::ChannelBump{c, 10, true}));
  EXPECT_EQ(record(c).mention_count, 4294967295u);
}

TEST_F(ChannelStreamTest, Alerts) {
  struct Case {
    const char* name;
    model::ChannelKind kind;
    model::NotifyLevel notify;
    bool muted;
    std::string body;
    bool alert;
  };
  const std::string mention = "hi <@" + common::to_string(me_id()) + ">";
  // A mention gets through a muted channel, but the level none stops even that. At the level
  // mentions, a plain text alerts in a direct message and not in a public channel.
  const Case cases[] = {
      {"muted, all, plain", model::ChannelKind::public_, model::NotifyLevel::all, true, "hi",
       false},
      {"muted, all, mention", model::ChannelKind::public_, model::NotifyLevel::all, true, mention,
       true},
      {"all, plain", model::ChannelKind::public_, model::NotifyLevel::all, false, "hi", true},
      {"mentions, public plain", model::ChannelKind::public_, model::NotifyLevel::mentions, false,
       "hi", false},
      {"mentions, dm plain", model::ChannelKind::dm, model::NotifyLevel::mentions, false, "hi",
       true},
      {"none, mention", model::ChannelKind::dm, model::NotifyLevel::none, false, mention, false},
  };
  std::uint8_t n = 10;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Uuid ch = channel_id(n++);
    add_channel(ch, 5, k.kind);
    auto r = record(ch);
    // The settings are put on the record before the message comes in, since the alert is decided
    // from the record while the event is handled.
    r.notify = k.notify;
    r.muted = k.muted;
    put_record(r);
    auto fx = live(new_message(msg(ch, 6, user_id(2), k.body)));
    const auto* alert = find_event(fx, "notify");
    EXPECT_EQ(alert != nullptr, k.alert);
    if (alert) {
      // This n is the notification and hides the channel counter of the same name for the rest of
      // the block.
      const auto n = payload(*alert)["notification"];
      EXPECT_EQ(n["companyName"], "Acme");
      EXPECT_EQ(n["seq"], 6);
      EXPECT_EQ(n["sound"], true);
      EXPECT_FALSE(n.contains("reminder")) << "written only when true";
      EXPECT_EQ(n["author"]["id"], common::to_string(user_id(2)));
      // The filter and the shell decide on the facts kept beside the text: both must say the
      // same as the text.
      EXPECT_EQ(alert->mentions_me, n["mentionsMe"].get<bool>());
      ASSERT_TRUE(alert->note);
      EXPECT_EQ(alert->note->mentions_me, alert->mentions_me);
      EXPECT_EQ(alert->note->company_name, "Acme");
      EXPECT_EQ(alert->note->channel_label, n["channelLabel"].get<std::string>());
      EXPECT_EQ(alert->note->seq, 6u);
      EXPECT_EQ(alert->note->author, n["author"]["name"].get<std::string>());
      EXPECT_EQ(alert->note->body, n["body"].get<std::string>());
      EXPECT_TRUE(alert->note->sound);
      EXPECT_FALSE(alert->note->reminder);
    }
  }
  // Own messages never alert.
  add_channel(channel_id(40), 5);
  auto fx = live(new_message(msg(channel_id(40), 6, me_id())));
  EXPECT_EQ(find_event(fx, "notify"), nullptr);
}

// The alerts of one page share their leading fields and each author's text: every alert must
// still carry its own number, thread root, author and body, with the keys in their order.
TEST_F(ChannelStreamTest, EachAlertOfAPageCarriesItsOwnFields) {
  add_channel(c, 5);
  auto r = record(c);
  r.notify = model::NotifyLevel::all;
  r.muted = false;
  put_record(r);
  // The reply points to message 6 of the same page, so the thread root is the one field that some
  // of the alerts have and others lack.
  auto reply = msg(c, 8, user_id(2), "three");
  reply.thread_root_seq = 6;
  auto fx = events(
      c, {new_message(msg(c, 6, user_id(2), "one")), new_message(msg(c, 7, user_id(3), "two")),
          new_message(reply), new_message(msg(c, 9, user_id(3), "four"))});
  // The ordered JSON type keeps the keys as they were written; the plain one would sort them and
  // make the check of their order meaningless.
  std::vector<nlohmann::ordered_json> alerts;
  std::vector<AlertNote> notes;
  for (const auto& e : fx)
    if (const auto* a = std::get_if<Effect::EmitAlert>(&e.value)) {
      alerts.push_back(payload(a->event)["notification"]);
      ASSERT_TRUE(a->event.note);
      notes.push_back(*a->event.note);
    }
  // The authors alternate, so text shared per author has to be picked anew for each alert. A
  // mix-up between neighbours would show in both the id and the body.
  const struct {
    std::uint64_t seq;
    Uuid author;
    const char* body;
    bool reply;
  } want[] = {{6, user_id(2), "one", false},
              {7, user_id(3), "two", false},
              {8, user_id(2), "three", true},
              {9, user_id(3), "four", false}};
  ASSERT_EQ(alerts.size(), std::size(want));
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> keys;
    for (const auto& [k, v] : alerts[i].items()) keys.push_back(k);
    std::vector<std::string> order{"accountId", "companyName", "channelLabel", "channelId", "seq"};
    // The thread root stands between the number and the author. In the other alerts the key is
    // left out, not written as null.
    if (want[i].reply) order.push_back("threadRootSeq");
    order.insert(order.end(), {"author", "body", "mentionsMe", "sound"});
    EXPECT_EQ(keys, order);
    EXPECT_EQ(alerts[i]["channelId"], common::to_string(c));
    EXPECT_EQ(alerts[i]["seq"], want[i].seq);
    EXPECT_EQ(alerts[i]["author"]["id"], common::to_string(want[i].author));
    EXPECT_EQ(alerts[i]["body"], want[i].body);
    if (want[i].reply) {
      EXPECT_EQ(alerts[i]["threadRootSeq"], 6);
    }
    EXPECT_EQ(notes[i].seq, want[i].seq);
    EXPECT_EQ(notes[i].thread_root_seq,
              want[i].reply ? std::optional<std::uint64_t>(6) : std::nullopt);
    EXPECT_EQ(notes[i].body, want[i].body);
    EXPECT_EQ(notes[i].author, alerts[i]["author"]["name"].get<std::string>());
    EXPECT_EQ(notes[i].channel_id, c);
  }
}

TEST_F(ChannelStreamTest, AMentionOfAnUnknownGroupAsksForTheGroups) {
  add_channel(c, 5);
  auto fx =
      live(new_message(msg(c, 6, user_id(2), "<!group:" + common::to_string(id(5, 0x90)) + ">")));
  // The author is unknown as well and may be asked for in the same step, so the test searches the
  // list and does not compare all of it.
  const auto f = fetches(fx);
  EXPECT_NE(std::find(f.begin(), f.end(), FetchRequest{FetchRequest::Groups{}}), f.end());
}

TEST_F(ChannelStreamTest, MergeChannelStartsTheBookkeepingAtJoining) {
  // The record starts empty, so the membership decides where the bookkeeping begins: at 30, where
  // the user joined, with no history held. Neither the read position 40 nor the last number 50 is
  // used, which leaves 31 to 50 to be caught up.
  store::ChannelRecord r;
  model::Channel ch;
  ch.id = c;
  ch.kind = model::ChannelKind::group;
  ch.last_seq = 50;
  ch.archived_at = common::Timestamp{5};
  ch.members = std::vector<Uuid>{user_id(2)};
  model::Membership m;
  m.joined_seq = 30;
  m.last_read_seq = 40;
  m.notify = model::NotifyLevel::mentions;
  merge_channel(r, ch, &m);
  EXPECT_TRUE(r.known);
  EXPECT_TRUE(r.archived);
  EXPECT_EQ(r.members, ch.members);
  EXPECT_EQ(r.notify, model::NotifyLevel::mentions);
  EXPECT_EQ(r.seqs, (ChannelSeqs{30, 30, {}, 0}));
  // Once history is held the membership no longer moves it.
  m.joined_seq = 45;
  // A later joining number of 45 must not move the start, or 31 to 45 would count as held without
  // having been received.
  merge_channel(r, ch, &m);
  EXPECT_EQ(r.seqs.applied, 30u);
  ch.last_seq = 10;
  // The membership may be null, as for a description that comes without one.
  merge_channel(r, ch, nullptr);
  EXPECT_EQ(r.last_seq, 50u);  // never lowered
  // A description without a member list (the channel list's) keeps the members known.
  ch.members.reset();
  merge_channel(r, ch, nullptr);
  EXPECT_EQ(r.members, (std::vector<Uuid>{user_id(2)}));
}

TEST_F(ChannelStreamTest, KnownUsersComeFromTheStoreOrAreFetched) {
  model::User stored_user;
  stored_user.id = user_id(2);
  stored_user.display_name = "Two";
  const store::StoreWrite w{store::StoreWrite::PutUsers{{stored_user}}};
  ASSERT_TRUE(db->write_batch(std::span<const store::StoreWrite>(&w, 1)));
  // Four ids lead to one fetch: user 2 is loaded from the store into the state, the zero id is
  // skipped, and user 3 is asked for once although it is named twice.
  engine->ensure_users({user_id(3), user_id(2), Uuid{}, user_id(3)});
  auto fx = engine->take_effects();
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{FetchRequest::User{user_id(3)}}}));
  EXPECT_TRUE(
      state->with_read([](const RuntimeStateData& d) { return d.users.contains(user_id(2)); }));
}

}  // namespace
}  // namespace tressavo::core::engine

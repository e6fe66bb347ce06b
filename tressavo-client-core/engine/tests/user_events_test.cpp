/*
 * Sends numbered user events through the engine and checks that the account meta, the shared
 * runtime state, the emitted events and the inner store agree afterwards. Event numbers have to
 * follow on from the one the engine holds, because a repeated number is ignored and a gap closes
 * the session. Channel a starts with its read mark at 10 and exists in runtime state only, so the
 * message numbers in the tests are chosen around 10, and a stored record of it comes from the code
 * under test or from an explicit write.
 */
#include <gtest/gtest.h>

#include "sync_fixture.hpp"

namespace tressavo::core::engine {
namespace {

using namespace testing;
using T = protocol::ServerFrameType;

protocol::UserEvent user_event(std::uint64_t seq, protocol::UserEventBody::Value body) {
  return protocol::UserEvent{seq, common::Timestamp{}, protocol::UserEventBody{std::move(body)}};
}
protocol::UserEvent mention(std::uint64_t seq, const Uuid& channel, std::uint64_t msg) {
  return user_event(seq, protocol::MentionNewData{channel, msg, protocol::MentionKind::direct});
}

struct UserEventsTest : SyncFixture {
  const Uuid a = channel_id(1);
  void SetUp() override {
    add_channel(a);
    state->with_write([&](RuntimeStateData& d) { d.channels[a].last_read_seq = 10; });
  }
  Effects batch(std::vector<protocol::UserEvent> list) {
    return frame(make_frame<T::UserEvents>(protocol::UserEvents{std::move(list), false}));
  }
  // Uses the single-event frame, which owns its event through a pointer; batch() uses the list
  // frame. Both are held to the same sequence rule.
  Effects one(protocol::UserEvent e) {
    return frame(make_frame<T::UserEvent>(std::make_unique<protocol::UserEvent>(e)));
  }
  // Fills both copies of the own record, the engine's meta and the shared state, so that they
  // start out equal.
  void set_me(model::Role role) {
    model::Me me;
    me.user.id = user_id(1);
    me.user.role = role;
    engine->meta.me = me;
    state->with_write([&](RuntimeStateData& d) { d.me = me; });
  }
};

TEST_F(UserEventsTest, SequenceRuleAppliesIgnoresOrClosesAtAHole) {
  // With no number yet the first event is taken whatever its number.
  one(mention(41, a, 11));
  EXPECT_EQ(engine->meta.user_seq, 41u);
  EXPECT_EQ(channel_record(a).mention_count, 1u);
  // 42 applies, 41 again is ignored, 44 is a hole: the session closes and 45 is not applied.
  auto effects =
      batch({mention(42, a, 12), mention(41, a, 12), mention(44, a, 13), mention(45, a, 14)});
  // Stops at the last event before the gap, so 43 and what follows are still owed.
  EXPECT_EQ(engine->meta.user_seq, 42u);
  // One from event 41 and one from 42. The repeated 41 names message 12, above the read mark, so
  // it would have made this 3 had it been applied.
  EXPECT_EQ(channel_record(a).mention_count, 2u);
  EXPECT_EQ(effects.back(), (Effect{Effect::Close{1000}}));
  // Events applied before the gap are stored even though the same batch ends in a close.
  EXPECT_EQ((*inner->load_meta()).user_seq, 42u);
}

TEST_F(UserEventsTest, AFailedWriteKeepsTheSequenceNumberAndEmitsNothing) {
  engine->meta.user_seq = 5;
  failing->fail_writes = true;
  auto effects = one(user_event(6, protocol::ReadData{a, 12, 0, false}));
  EXPECT_EQ(engine->meta.user_seq, 5u) << "the next hello asks for event 6 again";
  EXPECT_TRUE(events(effects).empty());
  EXPECT_EQ(effects.back(), (Effect{Effect::Close{1000}}));
  failing->fail_writes = false;
  // The same event is accepted on its second delivery only because the failed write left the
  // number at 5; had it moved to 6, this would be ignored as a repeat and the read lost.
  one(user_event(6, protocol::ReadData{a, 12, 0, false}));
  EXPECT_EQ(engine->meta.user_seq, 6u);
}

TEST_F(UserEventsTest, ReadMarksFromOtherDevices) {
  struct Case {
    const char* name;
    protocol::ReadData read;
    std::uint64_t last_read;
    std::uint32_t mentions;
  };
  // The last field of each read is the unread flag. Marks 8 and 4 are both below the starting 10,
  // but only the one with the flag set may lower the position. The mention count is taken from the
  // event in each case.
  const Case cases[] = {
      {"forward", {a, 15, 2, false}, 15, 2},
      {"older mark keeps the position, takes the count", {a, 8, 3, false}, 10, 3},
      {"unread moves back", {a, 4, 0, true}, 4, 0},
  };
  std::uint64_t seq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the mark back to 10, otherwise the second case would be measured against the 15 left by
    // the first.
    state->with_write([&](RuntimeStateData& d) { d.channels[a].last_read_seq = 10; });
    auto effects = one(user_event(seq++, c.read));
    EXPECT_EQ(channel_record(a).last_read_seq, c.last_read);
    EXPECT_EQ(channel_record(a).mention_count, c.mentions);
    EXPECT_EQ(event_types(effects), (std::vector<std::string>{"sidebarChanged", "channelChanged"}));
    // Nothing in the setup stored this channel, so the record found here was written while
    // handling the read, including when the position itself did not move.
    EXPECT_EQ((*inner->channel(a))->last_read_seq, c.last_read);
  }
  // An unknown channel changes nothing but the sequence number.
  auto effects = one(user_event(seq, protocol::ReadData{channel_id(9), 3, 0, false}));
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"sidebarChanged"}));
  EXPECT_EQ(engine->meta.user_seq, seq);
}

TEST_F(UserEventsTest, AReadDropsTheConfirmedPendingReads) {
  // A root makes the entry a thread read; without one it concerns the channel itself.
  auto pending = [&](std::uint64_t seq, bool unread, std::optional<std::uint64_t> root) {
    return store::PendingRead{id(static_cast<std::uint8_t>(seq)),
                              model::Read{a, seq, root, unread}};
  };
  engine->meta.pending_reads = {pending(11, false, {}), pending(20, false, {}),
                                pending(12, true, {}), pending(12, false, 3)};
  // Confirms only the entry at 11. The one at 20 lies beyond 12, the unread entry is not a read,
  // and the entry with root 3 belongs to a thread, which a channel read does not cover.
  one(user_event(1, protocol::ReadData{a, 12, 0, false}));
  ASSERT_EQ(engine->meta.pending_reads.size(), 3u);
  EXPECT_EQ(engine->meta.pending_reads[0].receipt.seq, 20u);
  // Matches the entry for root 3 at 12, leaving the read at 20 and the unread entry.
  one(user_event(2, protocol::ThreadReadData{a, 3, 12}));
  EXPECT_EQ(engine->meta.pending_reads.size(), 2u);
  state->with_read([&](const RuntimeStateData& d) {
    // The thread was not listed before, so the read creates its row and uses 12 for the last reply
    // as well.
    ASSERT_EQ(d.threads.size(), 1u);
    EXPECT_EQ(d.threads[0].last_read, 12u);
    EXPECT_EQ(d.threads[0].last_reply, 12u);
  });
  EXPECT_EQ(engine->meta.threads.size(), 1u);
}

TEST_F(UserEventsTest, AMentionAtOrBelowTheReadMarkChangesNothing) {
  // Message 10 equals the read mark and so counts as read already.
  auto effects = one(mention(1, a, 10));
  EXPECT_EQ(channel_record(a).mention_count, 0u);
  EXPECT_TRUE(events(effects).empty());
  // This is the largest 32-bit value. Message 11 is above the mark and would count, but one more
  // would wrap to 0 and hide every mention, so the count has to stay at its limit.
  state->with_write([&](RuntimeStateData& d) { d.channels[a].mention_count = 4'294'967'295u; });
  one(mention(2, a, 11));
  EXPECT_EQ(channel_record(a).mention_count, 4'294'967'295u);
}

TEST_F(UserEventsTest, SavedChangedAddsAtTheFrontAndRemoves) {
  one(user_event(1, protocol::SavedChangedData{a, 5, true, std::nullopt}));
  auto effects =
      one(user_event(2, protocol::SavedChangedData{a, 6, true, common::Timestamp{START + 60}}));
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"savedChanged"}));
  ASSERT_EQ(engine->meta.saved.size(), 2u);
  EXPECT_EQ(engine->meta.saved[0].seq, 6u);
  // The creation time is the engine's wall clock, not the START + 60 carried in the event.
  EXPECT_EQ(engine->meta.saved[0].created_at, wall);
  effects = one(user_event(3, protocol::SavedChangedData{a, 6, false, std::nullopt}));
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"savedChanged"}));
  // Removal matches the message as well as the channel: 6 goes and 5 in the same channel stays.
  EXPECT_EQ(engine->meta.saved.size(), 1u);
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.saved.size(); }), 1u);
  EXPECT_EQ((*inner->load_meta()).saved.size(), 1u);
}

TEST_F(UserEventsTest, ProfileAndPrefsChangeTheOwnRecord) {
  set_me(model::Role::member);
  model::User changed;
  changed.id = user_id(1);
  changed.display_name = "Ada L.";
  // A new do-not-disturb end is also a change of the server-side preferences.
  auto effects =
      one(user_event(1, protocol::ProfileChangedData{changed, common::Timestamp{START + 5}}));
  EXPECT_EQ(event_types(effects),
            (std::vector<std::string>{"profileChanged", "preferencesChanged"}));
  EXPECT_EQ(engine->meta.me->user.display_name, "Ada L.");
  EXPECT_EQ(engine->meta.me->dnd_until, common::Timestamp{START + 5});
  changed.display_name = "Ada Lindqvist";
  // Repeats the do-not-disturb end already held, so only the profile counts as changed.
  effects = one(user_event(2, protocol::ProfileChangedData{changed, common::Timestamp{START + 5}}));
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"profileChanged"}));
  state->with_read([](const RuntimeStateData& d) {
    EXPECT_EQ(d.me->user.display_name, "Ada Lindqvist");
    // The own user is held twice in the shared state, in the own record and in the user table, and
    // both must take the new name.
    EXPECT_EQ(d.users.at(user_id(1)).display_name, "Ada Lindqvist");
  });
  const Uuid uid = user_id(1);
  EXPECT_EQ((*inner->users(std::span(&uid, 1))).size(), 1u);
  model::Prefs prefs;
  prefs.keywords = {"deploy"};
  effects = one(user_event(3, protocol::PrefsChangedData{prefs}));
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"preferencesChanged"}));
  // The server's preferences changed for this account; the manager's own announcement after a
  // local save is the one without an account.
  EXPECT_EQ(event_json(events(effects)[0]),
            R"({"type":"preferencesChanged","accountId":"00000000-0000-0000-0000-000000000001"})");
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.me->prefs.keywords; }),
            std::vector<std::string>{"deploy"});
}

TEST_F(UserEventsTest, JoiningAddsTheChannel) {
  model::Channel ch;
  ch.id = channel_id(5);
  // The alternative is chosen by position because the same membership data also builds alternative
  // 2, used for updates; the type alone would not tell joining from updating.
  auto effects = one(user_event(
      1, protocol::UserEventBody::Value(std::in_place_index<0>,
                                        protocol::ChannelMembershipData{ch, model::Membership{}})));
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"sidebarChanged", "channelChanged"}));
  EXPECT_TRUE(state->with_read(
      [](const RuntimeStateData& d) { return d.channels.contains(channel_id(5)); }));
  EXPECT_TRUE((*inner->channel(channel_id(5))).has_value());
}

TEST_F(UserEventsTest, UpdatesAndUnknownKindsAdvanceTheSequence) {
  model::Channel ch;
  ch.id = a;
  auto effects = one(user_event(
      1, protocol::UserEventBody::Value(std::in_place_index<2>,
                                        protocol::ChannelMembershipData{ch, model::Membership{}})));
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"sidebarChanged", "channelChanged"}));
  // An unknown kind must still move the number. If it stayed at 1, event 3 would look like a gap
  // and close the session.
  effects = one(user_event(2, model::UnknownKind{"future.kind"}));
  EXPECT_TRUE(events(effects).empty());
  EXPECT_EQ(engine->meta.user_seq, 2u);
  EXPECT_EQ((*inner->load_meta()).user_seq, 2u);
}

TEST_F(UserEventsTest, LeavingKeepsOtherChannelsOutboxAndCachesUnlessAGuestLeaves) {
  for (auto role : {model::Role::member, model::Role::guest}) {
    SCOPED_TRACE(role == model::Role::guest ? "guest" : "member");
    // Each round gets a fresh engine, but the runtime state and the stores carry over, so the
    // channel and the cached user are put back below.
    engine = make_engine({send_entry(1, a), send_entry(2, channel_id(2))});
    // From 0, event 1 is the next number in both rounds.
    engine->meta.user_seq = 0;
    set_me(role);
    add_channel(a);
    state->with_write([&](RuntimeStateData& d) {
      model::User u;
      u.id = user_id(7);
      d.users[u.id] = u;
      d.avatars[u.id] = "data:";
    });
    std::vector<store::StoreWrite> w;
    // Stores the channel first, so that its absence after the event shows a deletion and not a
    // record that never existed.
    w.emplace_back(store::StoreWrite::PutChannel{channel_record(a)});
    ASSERT_TRUE(inner->write_batch(w).has_value());
    auto effects = one(user_event(1, protocol::ChannelLeftData{a, protocol::LeaveReason::removed}));
    EXPECT_EQ(event_types(effects), (std::vector<std::string>{"channelRemoved", "sidebarChanged"}));
    EXPECT_FALSE(
        state->with_read([&](const RuntimeStateData& d) { return d.channels.contains(a); }));
    EXPECT_FALSE((*inner->channel(a)).has_value());
    const bool guest = role == model::Role::guest;
    // A member keeps both entries, even the one for the channel just left; a guest is left with
    // one.
    EXPECT_EQ(engine->outbox.rows().size(), guest ? 1u : 2u);
    // The cached user survives a member's leaving and is cleared for a guest.
    EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.users.empty(); }), guest);
  }
}

}  // namespace
}  // namespace tressavo::core::engine

// Channel commands: the open channel, membership settings, channel records from REST replies,
// drafts, saved messages, leaving and the end of guest access; their store rows and events.
#include <gtest/gtest.h>

#include "account_fixture.hpp"

namespace tressavo::core::engine::testing {
namespace {

using C = RuntimeCommand;
using Strings = std::vector<std::string>;
using Reply = common::Result<void, model::CoreError>;

// Tests use two routes: run() hands back the command's result directly, while dispatch() and
// answer() serve the commands that carry a one-shot sender. Assertions compare up to three places
// that must agree: the shared state, the store rows and the effects drained by take(). Since
// take() empties the effects, a step that skips it leaves its events to the next comparison.
struct ChannelCommandsTest : AccountTest {
  // Runs a command the way the session task does, with the dispatcher's replies.
  void dispatch(RuntimeCommand::Value v) {
    dispatch_runtime_command(*engine, RuntimeCommand{std::move(v)}, now, wall_now);
  }
  // Polls once without waiting, so the command must have replied before dispatch() returned.
  // Alternative 1 of the polled variant holds the reply; any other index is turned into an error
  // value, because std::get<1> would throw and hide the failed expectation.
  static Reply answer(runtime::OneShotReceiver<Reply>& rx) {
    auto polled = rx.try_get();
    EXPECT_EQ(polled.index(), 1u) << "answered";
    if (polled.index() != 1) return std::unexpected(model::CoreError::invalid("no answer"));
    return std::get<1>(std::move(polled));
  }
};

// The guest project on channel 1 is what sets the two channels apart: opening it asks for its
// description again, while opening the direct message asks for nothing. Both get the opening time
// in their stored row.
TEST_F(ChannelCommandsTest, OpenChannel) {
  auto guest = channel(1);
  guest.guest_project = id(7);
  add_channel(guest);
  add_channel(channel(2, 10, 0, model::ChannelKind::dm));

  ASSERT_TRUE(run(C::OpenChannel{channel_id(1)}));
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.open_channel; }),
            channel_id(1));
  EXPECT_EQ(state_channel(1).last_opened, wall_now);
  EXPECT_EQ(stored_channel(1)->last_opened, wall_now);
  // A guest channel is described again: its lease may have changed.
  EXPECT_EQ(fetches(take()),
            (std::vector<FetchRequest>{{FetchRequest::Channels{{channel_id(1)}}}}));

  // The clock moves one second, so the time expected on channel 2 can only come from the second
  // opening and not from the first.
  wall_now.micros += 1'000'000;
  ASSERT_TRUE(run(C::OpenChannel{channel_id(2)}));
  EXPECT_EQ(stored_channel(2)->last_opened, wall_now);
  EXPECT_TRUE(fetches(take()).empty());

  // Counting batches shows that neither closing the channel nor opening an unknown one writes to
  // the store. The unknown id still becomes the open channel.
  const auto batches = store->batches;
  ASSERT_TRUE(run(C::OpenChannel{std::nullopt}));
  ASSERT_TRUE(run(C::OpenChannel{channel_id(9)}));  // unknown: only the open channel changes
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.open_channel; }),
            channel_id(9));
  EXPECT_EQ(store->batches, batches);
}

TEST_F(ChannelCommandsTest, MembershipChanged) {
  add_channel(channel(1));
  MembershipSettings s{"Projects", true, true, model::NotifyLevel::mentions};
  ASSERT_TRUE(run(C::MembershipChanged{s, channel_id(1)}));
  EXPECT_EQ(event_types(take()), (Strings{"sidebarChanged", "channelChanged"}));
  // The state copy and the stored copy go through the same checks, so a setting written to only
  // one of them fails here.
  for (const auto& r : {state_channel(1), *stored_channel(1)}) {
    EXPECT_EQ(r.section, "Projects");
    EXPECT_TRUE(r.muted);
    EXPECT_TRUE(r.hidden);
    EXPECT_EQ(r.notify, model::NotifyLevel::mentions);
  }
  // Default settings carry no section. The stored one must be cleared by that, not kept as if the
  // field had been left out.
  ASSERT_TRUE(run(C::MembershipChanged{MembershipSettings{}, channel_id(1)}));
  take();
  EXPECT_EQ(stored_channel(1)->section, std::nullopt);

  // An unknown channel is no error, but no record is made for it and nothing is announced.
  ASSERT_TRUE(run(C::MembershipChanged{s, channel_id(9)}));
  EXPECT_TRUE(take().empty());
}

// Both helpers return what the command sent through its one-shot, so a store error can be told
// from success. The order matters: the put of channel 1 gives the later leave something to remove,
// and the second leave meets a channel that is already gone.
TEST_F(ChannelCommandsTest, PutChannelAndLeaveAnswerWithTheStoreOutcome) {
  auto put = [&](std::uint8_t n) {
    auto record = std::make_unique<ChannelWithMembership>();
    record->channel.id = channel_id(n);
    record->channel.name = "new";
    auto [tx, rx] = runtime::make_oneshot<Reply>();
    dispatch(C::PutChannel{std::move(record), std::move(tx)});
    return answer(rx);
  };
  auto leave = [&](std::uint8_t n) {
    auto [tx, rx] = runtime::make_oneshot<Reply>();
    dispatch(C::Leave{channel_id(n), std::move(tx)});
    return answer(rx);
  };

  EXPECT_TRUE(put(1));
  EXPECT_TRUE(stored_channel(1).has_value());
  EXPECT_EQ(event_types(take()), (Strings{"sidebarChanged", "channelChanged"}));

  EXPECT_TRUE(leave(1));
  EXPECT_FALSE(stored_channel(1).has_value());
  EXPECT_FALSE(state->with_read(
      [](const RuntimeStateData& d) { return d.channels.contains(channel_id(1)); }));
  // The removal is announced before the sidebar change, and the order is part of the check.
  auto ev = events(take());
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type(), "channelRemoved");
  EXPECT_EQ(payload(ev[0])["channelId"], common::to_string(channel_id(1)));
  EXPECT_EQ(ev[1].type(), "sidebarChanged");
  EXPECT_TRUE(leave(1)) << "leaving an unknown channel is no error";
  EXPECT_TRUE(take().empty());

  // Channel 2 is added while writes still succeed, so that the leave has a row to delete and must
  // reach the failing store. Channel 3 is new, so the put must reach it as well.
  add_channel(channel(2));
  store->fail_writes = true;
  for (auto r : {put(3), leave(2)}) {
    ASSERT_FALSE(r) << "a failed write is not reported as success";
    EXPECT_TRUE(r.error().is<model::CoreError::Store>());
  }
  EXPECT_TRUE(take().empty()) << "nor announced";
}

// A draft of only white space counts as none, while other text is kept as typed, including the
// trailing space of "hi ". The sidebar is told only when a draft appears or disappears: "a" to "b"
// is written without an event, "a" to blank is written with one.
TEST_F(ChannelCommandsTest, ChannelDrafts) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> text;
    std::optional<std::string> after;
    bool written;
    bool sidebar;
  };
  const Case cases[] = {
      {"a new draft", std::nullopt, "hi ", "hi ", true, true},
      {"a changed text", "a", "b", "b", true, false},
      {"blank clears", "a", "   ", std::nullopt, true, true},
      {"none clears", "a", std::nullopt, std::nullopt, true, true},
      {"the same text", "a", "a", "a", false, false},
      {"blank without a draft", std::nullopt, "\t", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses channel 1 with its own starting draft, and the batch count is read after
    // the channel is added, so that the setup is not counted as a write of the command.
    auto rec = channel(1);
    rec.draft = c.before;
    add_channel(rec);
    const auto batches = store->batches;
    ASSERT_TRUE(run(C::SetDraft{c.text, channel_id(1)}));
    EXPECT_EQ(state_channel(1).draft, c.after);
    EXPECT_EQ(stored_channel(1)->draft, c.after);
    EXPECT_EQ(store->batches, batches + (c.written ? 1 : 0));
    EXPECT_EQ(event_types(take()), c.sidebar ? Strings{"sidebarChanged"} : Strings{});
  }
}

// Thread drafts form one list per channel, ordered from the oldest change to the newest and
// limited to 20. With roots 1 to 20 stored, root 21 pushes out root 1, which leaves root 2 in
// front.
TEST_F(ChannelCommandsTest, ThreadDrafts) {
  add_channel(channel(1));
  // Reads the stored row again on each call, so every check sees what was persisted and not a copy
  // from an earlier step.
  auto drafts = [&] { return stored_channel(1)->thread_drafts; };
  for (std::uint64_t root = 1; root <= 20; ++root)
    ASSERT_TRUE(run(C::SetThreadDraft{"t" + std::to_string(root), channel_id(1), root}));
  ASSERT_EQ(drafts().size(), 20u);

  // The 21st evicts the oldest.
  ASSERT_TRUE(run(C::SetThreadDraft{"t21", channel_id(1), 21}));
  ASSERT_EQ(drafts().size(), 20u);
  EXPECT_EQ(drafts().front().root, 2u);
  EXPECT_EQ(drafts().back(), (store::ThreadDraft{21, "t21"}));

  // A new text moves the thread's draft to the end, without evicting another.
  ASSERT_TRUE(run(C::SetThreadDraft{"again", channel_id(1), 5}));
  ASSERT_EQ(drafts().size(), 20u);
  EXPECT_EQ(drafts().front().root, 2u);
  EXPECT_EQ(drafts().back(), (store::ThreadDraft{5, "again"}));

  // Setting the same text again and clearing thread 99, which has no draft, must both leave the
  // batch count as it was.
  const auto batches = store->batches;
  ASSERT_TRUE(run(C::SetThreadDraft{"again", channel_id(1), 5}));        // same text
  ASSERT_TRUE(run(C::SetThreadDraft{std::nullopt, channel_id(1), 99}));  // nothing to clear
  EXPECT_EQ(store->batches, batches);

  // A blank text removes the entry instead of storing an empty draft: 20 entries become 19 and
  // none has root 5.
  ASSERT_TRUE(run(C::SetThreadDraft{" ", channel_id(1), 5}));
  const auto left = drafts();
  EXPECT_EQ(left.size(), 19u);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                           [](const store::ThreadDraft& d) { return d.root == 5; }));
  EXPECT_TRUE(take().empty()) << "thread drafts are not announced";
}

TEST_F(ChannelCommandsTest, SavedChanged) {
  add_channel(channel(1));
  model::Message m;
  m.channel = channel_id(1);
  m.seq = 4;
  m.id = id(44);
  m.author_id = user_id(2);
  m.body = "keep me";
  m.created_at = {1000};
  // The message is put into the store directly, because saving copies it from there into the saved
  // entry. Number 9 has no such row, so its entry is kept without a message.
  const store::StoreWrite w = store::StoreWrite::PutMessage{m};
  ASSERT_TRUE(store->write_batch(std::span(&w, 1)));

  // The message view is told too, so that the message shows its saved mark.
  auto saved_mark = [](const Effects& effects) -> std::optional<bool> {
    const auto* changed = find_event(effects, "messagesChanged");
    if (!changed) return std::nullopt;
    const auto p = payload(*changed);
    if (p["upserted"].size() != 1 || p["upserted"][0]["seq"] != 4) return std::nullopt;
    return p["upserted"][0]["saved"].get<bool>();
  };
  ASSERT_TRUE(run(C::SavedChanged{Saved{}, channel_id(1), 4}));
  auto effects = take();
  EXPECT_EQ(event_types(effects), (Strings{"savedChanged", "sidebarChanged", "messagesChanged"}));
  EXPECT_EQ(saved_mark(effects), std::optional(true));
  ASSERT_TRUE(run(C::SavedChanged{Saved{}, channel_id(1), 9}));  // not in the store
  take();
  auto saved = stored_meta().saved;
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].seq, 9u) << "the newest first";
  EXPECT_FALSE(saved[0].message.has_value());
  ASSERT_TRUE(saved[1].message.has_value());
  EXPECT_EQ(saved[1].message->body, "keep me");
  EXPECT_EQ(saved[1].created_at, wall_now);

  // A reminder added later keeps the time the message was saved.
  const auto saved_at = wall_now;
  // The clock moves on by a minute, so keeping the first saved time differs from stamping the
  // entry again. The reminder lies one hour after the new time.
  wall_now.micros += 60'000'000;
  const common::Timestamp remind{wall_now.micros + 3'600'000'000};
  ASSERT_TRUE(run(C::SavedChanged{SavedWithReminder{remind}, channel_id(1), 4}));
  saved = stored_meta().saved;
  ASSERT_EQ(saved.size(), 2u);
  // Saving number 4 again updates its entry and moves it ahead of 9, so the list stays at two. The
  // order follows the latest change, not created_at, which still holds the first time.
  EXPECT_EQ(saved[0].seq, 4u);
  EXPECT_EQ(saved[0].remind_at, remind);
  EXPECT_EQ(saved[0].created_at, saved_at);
  take();

  ASSERT_TRUE(run(C::SavedChanged{NotSaved{}, channel_id(1), 4}));
  effects = take();
  EXPECT_EQ(event_types(effects), (Strings{"savedChanged", "sidebarChanged", "messagesChanged"}));
  EXPECT_EQ(saved_mark(effects), std::optional(false));
  // Only the entry of number 4 goes; the one for 9 remains, and the list in the shared state must
  // equal the stored one.
  EXPECT_EQ(stored_meta().saved.size(), 1u);
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.saved; }),
            stored_meta().saved);
}

// For a member the command succeeds and does nothing: the channel stays stored and the session
// generation stays 0, so running fetches remain valid.
TEST_F(ChannelCommandsTest, GuestAccessEndedOnlyForGuests) {
  sign_in(model::Role::member);
  add_channel(channel(1));
  ASSERT_TRUE(run(C::GuestAccessEnded{channel_id(1)}));
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(stored_channel(1).has_value());
  EXPECT_EQ(engine->session.generation->load(), 0u);
}

TEST_F(ChannelCommandsTest, GuestAccessEndedDropsTheChannelAndWhatTheGuestSaw) {
  sign_in(model::Role::guest);
  engine->session.connection_phase = 2;
  add_channel(channel(1));
  add_channel(channel(2));
  // The two outbox rows differ only in id and channel, and the pending reads and saved entries are
  // paired the same way. What survives therefore shows that the removal goes by channel.
  store::OutboxRow mine;
  mine.id = id(30);
  mine.channel = channel_id(1);
  mine.payload = {store::OutboxDelete{3}};
  store::OutboxRow other = mine;
  other.id = id(31);
  other.channel = channel_id(2);
  const store::StoreWrite rows[] = {store::StoreWrite::PutOutbox{mine},
                                    store::StoreWrite::PutOutbox{other}};
  ASSERT_TRUE(store->write_batch(rows));
  // The engine's own outbox is filled apart from the store rows, because the command has to clean
  // both and both are checked below.
  engine->outbox = Outbox({mine, other});
  ASSERT_TRUE(ReadMarks::queue_pending_read(engine->meta.pending_reads,
                                            {channel_id(1), 3, {}, false}, wall_now));
  ASSERT_TRUE(ReadMarks::queue_pending_read(engine->meta.pending_reads,
                                            {channel_id(2), 3, {}, false}, wall_now));
  engine->meta.saved = {store::SavedEntry{channel_id(1), 2, {}, wall_now, {}},
                        store::SavedEntry{channel_id(2), 2, {}, wall_now, {}}};
  engine->meta.directory_at = wall_now;
  engine->request_fetch(FetchRequest{FetchRequest::Groups{}});
  // Drains what the setup asked for, the groups included, so that the fetches compared below are
  // those of the command alone.
  take();
  // The host, avatar and presence are tied to no channel here. They must go even though channel 2
  // stays, because the user data is dropped as a whole and not filtered.
  state->with_write([&](RuntimeStateData& d) {
    d.users.emplace(user_id(5), user(5, "Host"));
    d.avatars.emplace(user_id(5), "data:");
    d.presences.emplace(user_id(5), protocol::Presence{});
    d.saved = engine->meta.saved;
  });

  ASSERT_TRUE(run(C::GuestAccessEnded{channel_id(1)}));
  EXPECT_EQ(engine->session.generation->load(), 1u) << "running fetches are stale";
  // The channel that is left is described again, since the new generation makes the answers of
  // earlier fetches stale.
  EXPECT_EQ(fetches(take()),
            (std::vector<FetchRequest>{{FetchRequest::Channels{{channel_id(2)}}}}));

  EXPECT_FALSE(stored_channel(1).has_value());
  EXPECT_TRUE(stored_channel(2).has_value());
  auto outbox = store->outbox();
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  EXPECT_EQ((*outbox)[0].id, other.id);
  EXPECT_EQ(engine->outbox.rows().size(), 1u);
  const auto meta = stored_meta();
  ASSERT_EQ(meta.pending_reads.size(), 1u);
  EXPECT_EQ(meta.pending_reads[0].receipt.channel, channel_id(2));
  ASSERT_EQ(meta.saved.size(), 1u);
  EXPECT_EQ(meta.saved[0].channel, channel_id(2));
  EXPECT_FALSE(meta.directory_at.has_value());
  state->with_read([&](const RuntimeStateData& d) {
    EXPECT_FALSE(d.channels.contains(channel_id(1)));
    EXPECT_TRUE(d.users.empty());
    EXPECT_TRUE(d.avatars.empty());
    EXPECT_TRUE(d.presences.empty());
    EXPECT_EQ(d.saved.size(), 1u);
  });
}

}  // namespace
}  // namespace tressavo::core::engine::testing

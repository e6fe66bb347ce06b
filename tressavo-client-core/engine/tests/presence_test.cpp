// Presence, typing, the user's status and the ringing of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "account_fixture.hpp"
#include "tressavo/core/engine/fetch_results.hpp"
#include "tressavo/core/engine/presence_view.hpp"
#include "tressavo/core/engine/session_task.hpp"

namespace tressavo::core::engine::testing {
namespace {

using C = RuntimeCommand;
using Strings = std::vector<std::string>;
using T = protocol::ServerFrameType;

// The presence maps use this text as their key while frames carry the parsed Uuid, so the tests
// need both forms of the same id.
const std::string call_a = "0190d2a8-0000-7000-8000-00000000000a";

// The text must be a valid UUID, as the result of the parse is used without a check.
Uuid call_uuid(const std::string& text) { return *Uuid::parse(text); }

// The fetches queued, as text.
Strings asked(const Effects& effects) {
  Strings out;
  for (const auto& f : fetches(effects)) out.push_back(fetch_request_text(f));
  return out;
}

struct PresenceTest : AccountTest {
  // Users 2 and 3 are known by name, and user 9 is left out so that a test can use an unknown one.
  // The session is not live until a test calls live().
  PresenceTest() {
    sign_in();
    state->with_write([](RuntimeStateData& d) {
      d.users.emplace(user_id(2), user(2, "Ada"));
      d.users.emplace(user_id(3), user(3, "Guest", model::Role::guest));
    });
  }
  // Without a root the user types in the channel itself, with one in the thread below that seq.
  Effects typing(std::uint8_t u, std::optional<std::uint64_t> root = std::nullopt) {
    return frame(make_frame<T::Typing>(protocol::Typing{channel_id(1), user_id(u), root}));
  }
  static Strings typists(const CoreEvent& e) {
    Strings out;
    const auto data = payload(e);
    for (const auto& u : data["typing"]["users"]) out.push_back(u["name"]);
    return out;
  }
  Effects update(T type, const std::string& call, std::uint8_t by,
                 std::optional<std::string> reply = std::nullopt) {
    auto u = std::make_unique<protocol::CallUpdate>(
        protocol::CallUpdate{channel_id(1), call_uuid(call), user_id(by), std::move(reply)});
    // The three frames share one body, but the frame type is a template argument and cannot be
    // passed at run time, hence the switch. Just one branch runs, so the body is moved once. Any
    // type other than answered or declined becomes a cancel.
    auto f = [&] {
      switch (type) {
        case T::CallAnswered:
          return make_frame<T::CallAnswered>(std::move(u));
        case T::CallDeclined:
          return make_frame<T::CallDeclined>(std::move(u));
        default:
          return make_frame<T::CallCancelled>(std::move(u));
      }
    }();
    return frame(std::move(f));
  }
  // Takes the time as an argument, so a test can try several moments without moving the fixture's
  // clock.
  void refresh_subscription(Instant at) {
    engine->presence.refresh_presence_subscription(engine->context(), engine->session.live(),
                                                   engine->me_id(), at);
  }
  // Unlike the refresh, this sends without a change being marked and without keeping to the
  // one-second pause.
  void renew_subscription(Instant at) {
    engine->presence.renew_presence_subscription(engine->context(), engine->session.live(),
                                                 engine->me_id(), at);
  }
  Effects ring_me(const std::string& call, std::string url = "https://meet.example.com/r/1") {
    return frame(make_frame<T::CallRinging>(
        protocol::CallRinging{channel_id(1), call_uuid(call), std::move(url), user_id(2)}));
  }
};

TEST_F(PresenceTest, SnapshotAtAGivenTime) {
  const common::Timestamp t{1'000'000'000};
  struct Case {
    const char* name;
    std::optional<model::UserStatus> status;
    std::optional<common::Timestamp> dnd_until;
    bool shows_status;
    bool dnd;
  };
  // The three statuses differ only in their end: none, one microsecond before t, and exactly t.
  // The end itself is no longer part of the status, so the last two must both show nothing.
  const model::UserStatus forever{"Lunch", ":pizza:", std::nullopt};
  const model::UserStatus ended{"Lunch", ":pizza:", common::Timestamp{t.micros - 1}};
  const model::UserStatus ends_now{"Lunch", ":pizza:", t};
  const Case cases[] = {
      {"a status without an end always shows", forever, std::nullopt, true, false},
      {"an ended status shows nothing", ended, std::nullopt, false, false},
      {"a status ending now shows nothing", ends_now, std::nullopt, false, false},
      {"dnd a second ahead", std::nullopt, common::Timestamp{t.micros + 1'000'000}, false, true},
      {"dnd ending now is over", std::nullopt, t, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::Presence p{user_id(2), protocol::PresenceState::away, c.status, std::nullopt,
                         c.dnd_until};
    const auto v = presence_snapshot(p, t);
    EXPECT_EQ(v.status_text.has_value(), c.shows_status);
    // Text and emoji are shown or hidden together, never one without the other.
    EXPECT_EQ(v.status_emoji.has_value(), c.shows_status);
    EXPECT_EQ(v.dnd, c.dnd);
    // The end time is handed on unchanged even when it is over. Only the dnd flag says whether it
    // still applies.
    EXPECT_EQ(v.dnd_until, c.dnd_until);
    EXPECT_EQ(v.state, views::PresenceState::away);
  }
}

TEST_F(PresenceTest, PresenceFramesReplaceEntriesAndReportThem) {
  auto single = std::make_unique<protocol::Presence>();
  single->user = user_id(2);
  // User 2 gets an entry from a single frame first, so that the list below has something to
  // replace.
  frame(make_frame<T::Presence>(std::move(single)));
  const protocol::Presence away{user_id(2), protocol::PresenceState::away, std::nullopt,
                                std::nullopt, std::nullopt};
  const protocol::Presence active{user_id(3), protocol::PresenceState::active, std::nullopt,
                                  std::nullopt, std::nullopt};
  const auto ev =
      events(frame(make_frame<T::PresenceList>(protocol::PresenceList{{away, active}})));
  // The list gives one event with both users in it and not one event for each.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type(), "presenceChanged");
  EXPECT_EQ(event_json(ev[0]),
            R"({"type":"presenceChanged","accountId":"00000000-0000-0000-0000-000000000001",)"
            R"("users":[{"user":"a0000000-0000-0000-0000-000000000002","state":"away",)"
            R"("statusText":null,"statusEmoji":null,"inMeetingUntil":null,"dndUntil":null,)"
            R"("dnd":false,"inMeeting":false},)"
            R"({"user":"a0000000-0000-0000-0000-000000000003","state":"active",)"
            R"("statusText":null,"statusEmoji":null,"inMeetingUntil":null,"dndUntil":null,)"
            R"("dnd":false,"inMeeting":false}]})");
  EXPECT_EQ(payload(ev[0]).begin().key(), "accountId");
  ASSERT_EQ(payload(ev[0])["users"].size(), 2u);
  EXPECT_EQ(payload(ev[0])["users"][0]["user"], common::to_string(user_id(2)));
  EXPECT_EQ(payload(ev[0])["users"][0]["state"], "away");
  const auto first = payload(ev[0])["users"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check, and payload keeps the order in which they were
  // written.
  EXPECT_EQ(keys, (Strings{"user", "state", "statusText", "statusEmoji", "inMeetingUntil",
                           "dndUntil", "dnd", "inMeeting"}));
  // Values that are not set are written as null and not left out, so the page finds the same keys
  // for each user.
  EXPECT_TRUE(first["statusText"].is_null());
  EXPECT_EQ(first["dnd"], false);
  EXPECT_EQ(payload(ev[0])["users"][1]["state"], "active");
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.presences; }),
            (std::map<Uuid, protocol::Presence>{{user_id(2), away}, {user_id(3), active}}));
}

TEST_F(PresenceTest, TypingEntriesAndTheirExpiry) {
  auto ev = events(typing(2));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type(), "typing");
  EXPECT_EQ(event_json(ev[0]),
            R"({"type":"typing","typing":{"accountId":"00000000-0000-0000-0000-000000000001",)"
            R"("channelId":"c0000000-0000-0000-0000-000000000001","users":[{"guest":false,)"
            R"("id":"a0000000-0000-0000-0000-000000000002","name":"Ada","kind":"user",)"
            R"("isMe":false}]}})");
  // The thread key is missing for typing in the channel itself, and its presence is what marks an
  // event as belonging to a thread.
  EXPECT_FALSE(payload(ev[0])["typing"].contains("threadRootSeq"));
  EXPECT_EQ(typists(ev[0]), Strings{"Ada"});
  EXPECT_EQ(payload(ev[0])["typing"]["users"][0]["isMe"], false);

  now += 2s;
  ev = events(typing(9));  // a user not known by name
  // Each event lists all who type in that place and not just the newcomer. A user without a known
  // name is shown by the short form of the id.
  EXPECT_EQ(typists(ev[0]), (Strings{"Ada", views::short_id(user_id(9))}));

  // Ada moves into a thread: the channel stops showing her, the thread shows her.
  now += 1s;
  ev = events(typing(2, 40));
  // A user types in one place at a time, so a single frame yields two events: first the place that
  // was left, then the new one.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(typists(ev[0]), Strings{views::short_id(user_id(9))});
  EXPECT_EQ(payload(ev[1])["typing"]["threadRootSeq"], 40);
  EXPECT_EQ(typists(ev[1]), Strings{"Ada"});

  // Each entry ends 5 s after it came: the second typist's first, then Ada's.
  engine->presence.expire_typing(engine->context(), now + 3s);
  EXPECT_TRUE(take().empty());
  engine->presence.expire_typing(engine->context(), now + 4s);
  ev = events(take());
  ASSERT_EQ(ev.size(), 1u);
  // The event is sent with an empty list, since otherwise the page would go on showing the last
  // typist.
  EXPECT_TRUE(payload(ev[0])["typing"]["users"].empty()) << "the last typer stopped";
  engine->presence.expire_typing(engine->context(), now + 5s);
  ev = events(take());
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(payload(ev[0])["typing"]["threadRootSeq"], 40);
  EXPECT_TRUE(state->with_read([](const RuntimeStateData& d) { return d.typing.empty(); }));
}

TEST_F(PresenceTest, SendingTyping) {
  auto big = channel(1);
  // One above the limit. The other channel has exactly 500 members and is still allowed.
  big.member_count = 501;
  add_channel(big);
  auto small = channel(2);
  small.member_count = 500;
  add_channel(small);
  // Uses the channel that is small enough, so the missing session is the only reason for sending
  // nothing. The command still counts as a success.
  ASSERT_TRUE(run(C::Typing{std::nullopt, channel_id(2)}));
  EXPECT_TRUE(take().empty()) << "not live";
  live();
  ASSERT_TRUE(run(C::Typing{std::nullopt, channel_id(1)}));
  ASSERT_TRUE(run(C::Typing{std::nullopt, channel_id(9)}));
  EXPECT_TRUE(take().empty()) << "too many members, or unknown";
  ASSERT_TRUE(run(C::Typing{7, channel_id(2)}));
  const auto o = ops(take());
  ASSERT_EQ(o.size(), 1u);
  // The request number is 0: no answer to a typing message is waited for.
  EXPECT_EQ(o[0],
            (Effect::Op{protocol::ClientOp{protocol::ClientOp::Typing{channel_id(2), 7}}, 0}));
}

TEST_F(PresenceTest, StatusAndDoNotDisturb) {
  const model::UserStatus status{"Away", ":palm_tree:", std::nullopt};
  ASSERT_TRUE(run(C::SetStatus{status}));
  EXPECT_EQ(event_types(take()), Strings{"profileChanged"});
  // The status lives in four places that must agree: the stored meta, the stored users, the user
  // record in the state and the state's list of users. The checks below go through the rest.
  EXPECT_EQ(stored_meta().me->user.status, status);
  auto users = store->users(std::vector<Uuid>{user_id(1)});
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ((*users)[0].status, status);
  state->with_read([&](const RuntimeStateData& d) {
    EXPECT_EQ(d.me->user.status, status);
    EXPECT_EQ(d.users.at(user_id(1)).status, status);
  });

  // One hour ahead, in microseconds.
  const common::Timestamp until{wall_now.micros + 3'600'000'000};
  ASSERT_TRUE(run(C::SetDoNotDisturb{until}));
  // Do not disturb reports two events, where the status above reported one.
  EXPECT_EQ(event_types(take()), (Strings{"profileChanged", "preferencesChanged"}));
  EXPECT_EQ(stored_meta().me->dnd_until, until);

  // When the change cannot be stored, the command returns the store's error and reports no event,
  // so the page does not show a value that was not saved.
  store->fail_writes = true;
  auto r = run(C::SetDoNotDisturb{std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<model::CoreError::Store>());
  EXPECT_TRUE(take().empty());

  engine->meta.me.reset();
  store->fail_writes = false;
  ASSERT_TRUE(run(C::SetStatus{status}));
  auto effects = take();
  EXPECT_TRUE(events(effects).empty()) << "nothing shown without a user record";
  EXPECT_EQ(asked(effects), Strings{"Me"})
      << "the record, which the server has with the change, is asked for";
}

// A change to the own record that comes before the record does (the first "me" answer is
// still out, as right after the first sign-in) must not be lost: the record is asked for, and
// asked for again when an answer already under way may have been given before the change.
TEST_F(PresenceTest, ChangesToTheOwnRecordBeforeItIsKnownEndWithTheServersRecord) {
  const FetchRequest ask_me{FetchRequest::Me{}};
  // Answers also refresh the directory; only the record's own fetch counts here.
  auto asks_me = [](const Effects& fx) { return std::ranges::count(asked(fx), "Me"); };
  const common::Timestamp until{wall_now.micros + 3'600'000'000};
  // Counts up over all cases and is not reset with the record, so no two user events share a seq.
  std::uint64_t user_seq = 0;
  auto user_event = [&](protocol::UserEventBody::Value body) {
    return frame(make_frame<T::UserEvent>(std::make_unique<protocol::UserEvent>(
        protocol::UserEvent{++user_seq, common::Timestamp{}, protocol::UserEventBody{body}})));
  };
  struct Case {
    const char* name;
    // The change may be a command run here or a frame from the server. Either way the function
    // returns its effects, so the steps below treat all cases alike.
    std::function<Effects()> change;
  };
  const Case cases[] = {
      {"do not disturb set here",
       [&] {
         EXPECT_TRUE(run(C::SetDoNotDisturb{until}));
         return take();
       }},
      {"status set here",
       [&] {
         EXPECT_TRUE(run(C::SetStatus{model::UserStatus{"Away", {}, {}}}));
         return take();
       }},
      {"profile changed on the server",
       [&] { return user_event(protocol::ProfileChangedData{user(1, "Me"), until}); }},
      {"preferences changed on the server",
       [&] { return user_event(protocol::PrefsChangedData{model::Prefs{{"deploy"}, true, {}}}); }},
  };
  auto forget_me = [&] {
    // The record is kept in the engine's meta and in the shared state, and both must go. The
    // pending fetches are cleared as well, because one left over would count as an answer under
    // way.
    engine->meta.me.reset();
    state->with_write([](RuntimeStateData& d) { d.me.reset(); });
    engine->queue.pending_fetches.clear();
  };
  auto answer_me = [&](FetchOutcome outcome) {
    // The result bears the session's current generation, as the answer to a fetch made in this
    // session would.
    apply_fetch_results(*engine, FetchResult{ask_me, engine->session.generation->load(), outcome},
                        now);
    return take();
  };
  model::Me old_record;
  old_record.user = user(1, "Me");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_me();
    EXPECT_EQ(asks_me(c.change()), 1) << "no answer under way: asked at once";

    forget_me();
    // Now a fetch is already out when the change comes. Taking the effects removes that first
    // request, so the counts below see only what the change adds.
    engine->request_fetch(ask_me);
    take();
    EXPECT_EQ(asks_me(c.change()), 0) << "one answer at a time";
    // The answer under way predates the change: it is shown, and the record asked for again.
    auto shown = answer_me(FetchOutcome{FetchOutcome::Me{old_record}});
    // The older record is taken over as it is, since something older is better than nothing to
    // show. The second fetch then brings the change.
    EXPECT_EQ(engine->meta.me, old_record);
    EXPECT_EQ(asks_me(shown), 1);
    const auto types = event_types(shown);
    for (const char* type : {"profileChanged", "preferencesChanged"})
      EXPECT_NE(std::ranges::find(types, type), types.end()) << ::testing::PrintToString(types);
    // No change came between the last request and this answer, so the chain must end here and not
    // ask without end.
    EXPECT_EQ(asks_me(answer_me(FetchOutcome{FetchOutcome::Me{old_record}})), 0)
        << "the answer asked for after the change is the last";

    // An answer that failed is asked for again once, when a change came meanwhile; that
    // answer is then the one under way.
    forget_me();
    engine->request_fetch(ask_me);
    take();
    c.change();
    const FetchOutcome failed{FetchOutcome::Failed{model::CoreError::network("reset")}};
    // In order: the first failure is followed by a new request because of the change, a second
    // change during that request asks for nothing, the second failure is followed by one more
    // request because of it, and the third failure ends the chain.
    EXPECT_EQ(asks_me(answer_me(failed)), 1);
    EXPECT_EQ(asks_me(c.change()), 0) << "one answer at a time";
    EXPECT_EQ(asks_me(answer_me(failed)), 1);
    EXPECT_EQ(asks_me(answer_me(failed)), 0);
  }
}

TEST_F(PresenceTest, PresenceSubscriptionNamesAtMost500DmPeersOncePerSecond) {
  // 600 peers in dm channels; the first channel's peer is also in the last one.
  for (std::uint8_t n = 0; n < 200; ++n) {
    // Each of the 200 channels has three peers of its own, which makes 600 in all, more than one
    // subscription may name.
    auto dm = channel(n, 1, 0, model::ChannelKind::dm);
    dm.members = {user_id(1), id(n, 0x10), id(n, 0x11), id(n, 0x12)};
    if (n == 199) dm.members.push_back(id(0, 0x10));
    add_channel(dm);
  }
  auto open = channel(250);
  open.members = {id(1, 0x77)};
  add_channel(open);

  engine->presence.mark_presence_dirty();
  refresh_subscription(now);
  EXPECT_TRUE(take().empty()) << "not live";
  live();
  // Nothing is marked again in between: the mark survived the refresh that was refused for lack of
  // a live session, and it is used up only by this one.
  refresh_subscription(now);
  auto o = ops(take());
  ASSERT_EQ(o.size(), 1u);
  EXPECT_NE(o[0].request_id, 0u);
  const auto& users = std::get<protocol::ClientOp::PresenceSub>(o[0].op.value).users;
  ASSERT_EQ(users.size(), 500u);
  EXPECT_EQ(users[0], id(0, 0x10));
  // As many different ids as entries, so the peer who is in two channels does not take up two of
  // the 500 places.
  EXPECT_EQ(std::set<Uuid>(users.begin(), users.end()).size(), 500u);
  // The user is a member of every one of these dm channels but must not subscribe to their own
  // presence.
  EXPECT_FALSE(std::count(users.begin(), users.end(), user_id(1)));
  EXPECT_FALSE(engine->presence.presence_dirty());

  // Set again within the second: held, and sent by the tick once the second is over.
  engine->presence.mark_presence_dirty();
  refresh_subscription(now + 999ms);
  EXPECT_TRUE(take().empty());
  // The mark stays set while the change is held back. If it were cleared here, the refresh one
  // millisecond later would have nothing to send.
  EXPECT_TRUE(engine->presence.presence_dirty());
  refresh_subscription(now + 1s);
  EXPECT_EQ(ops(take()).size(), 1u);
  refresh_subscription(now + 5s);
  EXPECT_TRUE(take().empty()) << "nothing changed since";
  // A new connection's complete channel list sends it at once.
  renew_subscription(now + 1500ms);
  EXPECT_EQ(ops(take()).size(), 1u);
}

TEST_F(PresenceTest, RingingACall) {
  // Channel 1 is the one that may be rung, and channel 2 has the default kind, which may not.
  add_channel(channel(1, 10, 0, model::ChannelKind::group));
  add_channel(channel(2));
  struct Case {
    const char* name;
    std::uint8_t channel;
    std::string url;
    bool live;
    const char* error;  // empty: rings
  };
  // Each row breaks one condition and keeps the others right, so the error text shows which check
  // refused the call.
  const Case cases[] = {
      {"a public channel", 2, "https://meet.example.com/a", true,
       "invalid: ringing is only for DMs and groups"},
      {"an unknown channel", 9, "https://meet.example.com/a", true,
       "invalid: ringing is only for DMs and groups"},
      {"plain http", 1, "http://meet.example.com/a", true, "plain http"},
      {"not live", 1, "https://meet.example.com/a", false, "network: not connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine->session.connection_phase = c.live ? 3 : 2;
    auto r = run(C::RingCall{c.url, channel_id(c.channel), call_a, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    // A refused command leaves no trace: no call is noted as ringing and nothing is sent.
    EXPECT_TRUE(engine->presence.outgoing_calls.empty());
    EXPECT_TRUE(take().empty());
  }

  live();
  ASSERT_TRUE(run(C::RingCall{"https://meet.example.com/a?x=1", channel_id(1), call_a, {}}));
  // The call is noted with the time its ringing ends, 45 seconds from now.
  EXPECT_EQ(engine->presence.outgoing_calls.at(call_a), (RingingCall{channel_id(1), now + 45s}));
  auto o = ops(take());
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].op, (protocol::ClientOp{protocol::ClientOp::CallRing{
                         channel_id(1), call_uuid(call_a), "https://meet.example.com/a?x=1"}}));

  // The server refuses the ring: it ends as failed.
  auto ev = events(frame(error_frame(model::ErrorCode::Forbidden), o[0].request_id));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type(), "callEnded");
  // Neither "by" nor "reply": the text ends after "end".
  EXPECT_EQ(event_json(ev[0]), R"({"type":"callEnded","accountId":")" + common::to_string(id(1)) +
                                   R"(","channelId":")" + common::to_string(channel_id(1)) +
                                   R"(","callId":")" + call_a + R"(","end":"failed"})");
  EXPECT_TRUE(engine->presence.outgoing_calls.empty());
}

TEST_F(PresenceTest, AnIncomingRing) {
  auto ev = events(ring_me(call_a));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type(), "incomingCall");
  EXPECT_EQ(
      event_json(ev[0]),
      R"({"type":"incomingCall","accountId":"00000000-0000-0000-0000-000000000001",)"
      R"("companyName":"Acme","channelId":"c0000000-0000-0000-0000-000000000001",)"
      R"("callId":"0190d2a8-0000-7000-8000-00000000000a","url":"https://meet.example.com/r/1",)"
      R"("from":{"guest":false,"id":"a0000000-0000-0000-0000-000000000002","name":"Ada",)"
      R"("kind":"user","isMe":false}})");
  EXPECT_EQ(payload(ev[0])["accountId"], common::to_string(id(1)));
  EXPECT_EQ(payload(ev[0])["companyName"], "Acme");
  EXPECT_EQ(payload(ev[0])["callId"], call_a);
  EXPECT_EQ(payload(ev[0])["url"], "https://meet.example.com/r/1");
  EXPECT_EQ(payload(ev[0])["from"]["name"], "Ada");
  // Incoming and outgoing calls are kept in separate maps but with the same 45 seconds.
  EXPECT_EQ(engine->presence.incoming_calls.at(call_a), (RingingCall{channel_id(1), now + 45s}));

  // What answering would open must be a URL the address rules accept.
  const std::string call_b = "0190d2a8-0000-7000-8000-00000000000b";
  for (const char* url :
       {"http://192.168.1.1/admin", "javascript:alert(1)", "file:///etc/passwd"}) {
    SCOPED_TRACE(url);
    // No event and no entry: a call with such an address is dropped as a whole and not shown
    // without its link.
    EXPECT_TRUE(ring_me(call_b, url).empty());
    EXPECT_FALSE(engine->presence.incoming_calls.contains(call_b));
  }
}

TEST_F(PresenceTest, AnsweringDecliningAndCancelling) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;
    std::optional<std::string> sent;
  };
  // The reply is trimmed first, and if nothing is left it is sent as none. Then it is cut: 150 +
  // 60 characters become 150 + 50, which is 200.
  const Case cases[] = {
      {"trimmed", "  see you  ", "see you"},
      {"only spaces", "   ", std::nullopt},
      {"none", std::nullopt, std::nullopt},
      {"cut to 200 characters", std::string(150, 'a') + std::string(60, 'b'),
       std::string(150, 'a') + std::string(50, 'b')},
      {"characters, not bytes",
       std::string(120, 'a') +
           [] {
             // This letter takes two bytes. The text has 120 + 100 = 220 characters and must keep
             // 80 of the letters, which gives 200 characters in 280 bytes. Counting bytes would
             // keep only 40 of them.
             std::string s;
             for (int i = 0; i < 100; ++i) s += "\xc3\xa9";  // é
             return s;
           }(),
       std::string(120, 'a') +
           [] {
             std::string s;
             for (int i = 0; i < 80; ++i) s += "\xc3\xa9";
             return s;
           }()},
  };
  live();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declining forgets the call, so each case has to let it ring again.
    ring_me(call_a);
    take();
    ASSERT_TRUE(run(C::DeclineCall{c.reply, channel_id(1), call_a}));
    // The call is removed at once, without waiting for the server to confirm.
    EXPECT_FALSE(engine->presence.incoming_calls.contains(call_a));
    auto o = ops(take());
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].op, (protocol::ClientOp{protocol::ClientOp::CallDecline{
                           channel_id(1), call_uuid(call_a), c.sent}}));
  }

  ring_me(call_a);
  take();
  ASSERT_TRUE(run(C::AnswerCall{channel_id(1), call_a}));
  EXPECT_FALSE(engine->presence.incoming_calls.contains(call_a));
  EXPECT_EQ(ops(take()).size(), 1u);

  // Cancelling sends only for a call this user rings, and only when live.
  ASSERT_TRUE(run(C::CancelCall{channel_id(1), call_a}));
  EXPECT_TRUE(take().empty());
  // The call is entered by hand, so cancelling can be tested without sending a ring first.
  engine->presence.outgoing_calls[call_a] = RingingCall{channel_id(1), now + 45s};
  engine->session.connection_phase = 2;
  ASSERT_TRUE(run(C::CancelCall{channel_id(1), call_a}));
  EXPECT_TRUE(take().empty());
  // Without a session no cancel can be sent, but the call must not stay listed as ringing.
  EXPECT_TRUE(engine->presence.outgoing_calls.empty()) << "forgotten all the same";
  live();
  engine->presence.outgoing_calls[call_a] = RingingCall{channel_id(1), now + 45s};
  ASSERT_TRUE(run(C::CancelCall{channel_id(1), call_a}));
  // The cancel goes out with request number 0, so no answer to it is tracked.
  EXPECT_EQ(ops(take()),
            (std::vector<Effect::Op>{{protocol::ClientOp{protocol::ClientOp::CallCancel{
                                          channel_id(1), call_uuid(call_a)}},
                                      0}}));
}

TEST_F(PresenceTest, TheServerEndsACall) {
  struct Case {
    const char* name;
    bool ringing_me;
    bool mine;  // this user rings it
    T how;
    std::uint8_t by;  // 1 is this user
    bool event;
    bool ringing_after;
    bool mine_after;
  };
  // An incoming ring ends when it is cancelled or when this user reacts on another device, but
  // another member's answer leaves it ringing. An outgoing call is forgotten in all of these
  // cases, yet on its own it is reported only if someone else answered or declined.
  const Case cases[] = {
      {"cancelled while ringing me", true, false, T::CallCancelled, 2, true, false, false},
      {"answered by me elsewhere", true, false, T::CallAnswered, 1, true, false, false},
      {"declined by me elsewhere", true, true, T::CallDeclined, 1, true, false, false},
      {"answered by another member", true, false, T::CallAnswered, 3, false, true, false},
      {"answered by another, also mine", true, true, T::CallAnswered, 3, true, true, false},
      {"my call answered", false, true, T::CallAnswered, 2, true, false, false},
      {"my call declined with a reply", false, true, T::CallDeclined, 2, true, false, false},
      {"my call cancelled ends silently", false, true, T::CallCancelled, 2, false, false, false},
      {"my call answered by me elsewhere", false, true, T::CallAnswered, 1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some rows leave a call ringing on purpose, so both maps are emptied before the next one.
    engine->presence.incoming_calls.clear();
    engine->presence.outgoing_calls.clear();
    if (c.ringing_me)
      engine->presence.incoming_calls[call_a] = RingingCall{channel_id(1), now + 45s};
    if (c.mine) engine->presence.outgoing_calls[call_a] = RingingCall{channel_id(1), now + 45s};
    const std::optional<std::string> reply =
        c.how == T::CallDeclined ? std::optional<std::string>("later") : std::nullopt;
    auto ev = events(update(c.how, call_a, c.by, reply));
    // There is one event at most, even when the call is in both maps and both entries end.
    EXPECT_EQ(ev.size(), c.event ? 1u : 0u);
    EXPECT_EQ(engine->presence.incoming_calls.contains(call_a), c.ringing_after);
    EXPECT_EQ(engine->presence.outgoing_calls.contains(call_a), c.mine_after);
    if (ev.empty()) continue;
    EXPECT_EQ(ev[0].type(), "callEnded");
    const char* end = c.how == T::CallAnswered   ? "answered"
                      : c.how == T::CallDeclined ? "declined"
                                                 : "cancelled";
    EXPECT_EQ(payload(ev[0])["end"], end);
    EXPECT_EQ(payload(ev[0])["by"]["id"], common::to_string(user_id(c.by)));
    // The reply key is present only when a reply was given, which in these cases means a decline.
    EXPECT_EQ(payload(ev[0]).contains("reply"), reply.has_value());
  }
}

}  // namespace
}  // namespace tressavo::core::engine::testing

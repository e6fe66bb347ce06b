#include "tressavo/core/engine/fetch_results.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>

#include "stream_fixture.hpp"

namespace tressavo::core::engine {
namespace {

using namespace stream_testing;
using R = FetchRequest;
using O = FetchOutcome;

struct FetchResultsTest : StreamFixture {
  const Uuid c = channel_id(1);

  // Queues the request as the engine would, so that its pending entry can be seen to go.
  void pend(const FetchRequest& r) {
    engine->request_fetch(r);
    engine->take_effects();
  }

  // Ticks the live session once a second from `at` for at most `seconds`; the second at which
  // it asked for `wanted`, if it did.
  std::optional<int> asked_within(Instant& at, const FetchRequest& wanted, int seconds) {
    for (int s = 1; s <= seconds; ++s) {
      at += std::chrono::seconds(1);
      engine->queue.last_activity = at;  // a busy connection: no ping gets in the way
      const auto f =
          fetches(session_tick(*engine, TickTime{at, {1'800'000'000'000'000}}, io.get_executor()));
      if (std::find(f.begin(), f.end(), wanted) != f.end()) return s;
    }
    return std::nullopt;
  }
  Effects fetched_at(const FetchRequest& request, FetchOutcome outcome, Instant at) {
    apply_fetch_results(
        *engine, FetchResult{request, engine->session.generation->load(), std::move(outcome)}, at);
    return engine->take_effects();
  }

  static model::MyChannel my_channel(const Uuid& id, std::uint64_t last_seq,
                                     std::vector<Uuid> members = {}) {
    model::MyChannel mc;
    mc.channel.id = id;
    mc.channel.kind = model::ChannelKind::group;
    mc.channel.last_seq = last_seq;
    mc.channel.members = std::move(members);
    mc.membership.joined_seq = 2;
    mc.membership.last_read_seq = last_seq;
    return mc;
  }

  boost::asio::io_context io;
};

TEST_F(FetchResultsTest, AnOutcomeOfTheWrongKindChangesNothingButLeavesThePendingSet) {
  struct Case {
    const char* name;
    FetchRequest request;
    std::function<FetchOutcome()> outcome;
  };
  const Case cases[] = {
      {"me for a user", R{R::User{user_id(2)}}, [] { return O{O::Me{me()}}; }},
      {"messages for a thread", R{R::Thread{channel_id(1), 3}}, [] { return O{O::Messages{}}; }},
      {"image for saved", R{R::Saved{}},
       [] {
         return O{O::Image{"image/png", {1}}};
       }},
      {"channels for groups", R{R::Groups{}}, [] { return O{O::Channels{}}; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    pend(k.request);
    const auto before = state->with_read([](const RuntimeStateData& d) { return d.users.size(); });
    const std::size_t batches = db->batches;
    auto fx = fetched(k.request, k.outcome());
    EXPECT_TRUE(fx.empty());
    EXPECT_FALSE(engine->queue.pending_fetches.contains(k.request));
    EXPECT_EQ(db->batches, batches);
    EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.users.size(); }), before);
  }
}

// A generation ends with its pending set (a guest's reconnect or lost access clears both): the
// request may come again at once, and a stale answer leaves the pending entry of that newer
// request alone, so that it is not asked for a second time while under way.
TEST_F(FetchResultsTest, AStaleResultIsDroppedAndItsRequestMayComeAgain) {
  const R request{R::Latest{c}};
  pend(request);
  FetchResult result{request, engine->session.generation->load(), O{O::Messages{}}};
  engine->session.generation->fetch_add(1);  // a new connection
  engine->queue.pending_fetches.clear();
  engine->request_fetch(request);
  EXPECT_EQ(fetches(engine->take_effects()).size(), 1u);
  apply_fetch_results(*engine, std::move(result), now);
  EXPECT_TRUE(engine->take_effects().empty());
  EXPECT_TRUE(engine->queue.pending_fetches.contains(request));
  EXPECT_EQ(db->batches, 0u);
  engine->request_fetch(request);
  EXPECT_TRUE(fetches(engine->take_effects()).empty()) << "the newer request is under way";
}

TEST_F(FetchResultsTest, ChannelsAreMergedStoredAndAnnouncedInOrder) {
  const R request{R::Channels{{}}};
  auto fx = fetched(request,
                    O{O::Channels{{my_channel(channel_id(1), 9, {user_id(2)}),
                                   my_channel(channel_id(2), 4), my_channel(channel_id(3), 1)}}});
  EXPECT_EQ(event_and_alert_types(fx),
            (std::vector<std::string>{"channelChanged", "channelChanged", "channelChanged",
                                      "sidebarChanged"}));
  auto r = record(channel_id(1));
  EXPECT_TRUE(r.known);
  EXPECT_EQ(r.seqs, (store::ChannelSeqs{2, 2, {}, 0}));
  ASSERT_TRUE(stored_record(channel_id(3)));
  // The member nobody knows is asked for.
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{R::User{user_id(2)}}}));
}

// The channel list names no members; a conversation is named after them, so its own record is
// asked for, once, and a later list without them leaves them alone.
TEST_F(FetchResultsTest, AConversationsMembersComeFromItsOwnRecord) {
  auto listed = [](const Uuid& id, model::ChannelKind kind) {
    auto mc = my_channel(id, 5);
    mc.channel.kind = kind;
    mc.channel.members.reset();
    return mc;
  };
  const Uuid dm = channel_id(1), group = channel_id(2), open = channel_id(3);
  const O list{
      O::Channels{{listed(dm, model::ChannelKind::dm), listed(group, model::ChannelKind::group),
                   listed(open, model::ChannelKind::public_)}}};
  auto fx = fetched(R{R::Channels{{}}}, list);
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{R::Channel{dm}}, {R::Channel{group}}}));

  auto described = listed(dm, model::ChannelKind::dm);
  described.channel.members = std::vector<Uuid>{user_id(1), user_id(2)};
  fx = fetched(R{R::Channel{dm}}, O{O::Channels{{described}}});
  EXPECT_EQ(record(dm).members, (std::vector<Uuid>{user_id(1), user_id(2)}));
  // The members the engine does not know yet are asked for.
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{R::User{user_id(1)}}, {R::User{user_id(2)}}}));
  // A record that names nobody is not asked for again from its own answer.
  fx = fetched(R{R::Channel{group}}, O{O::Channels{{listed(group, model::ChannelKind::group)}}});
  EXPECT_TRUE(fetches(fx).empty());

  fx = fetched(R{R::Channels{{dm}}}, O{O::Channels{{listed(dm, model::ChannelKind::dm)}}});
  EXPECT_EQ(record(dm).members, (std::vector<Uuid>{user_id(1), user_id(2)}));
  EXPECT_TRUE(fetches(fx).empty());
  EXPECT_EQ(fetch_request_text(R{R::Channel{dm}}), "Channel(c0000000-0000-0000-0000-000000000001)");
}

TEST_F(FetchResultsTest, ALatestPageEndsTheCatchUpAndTheNextOneStarts) {
  add_channel(c, 0);
  go_live();
  auto r = record(c);
  r.last_seq = 80;
  put_record(r);
  store::ChannelRecord queued;
  queued.id = channel_id(2);
  queued.known = true;
  queued.seqs = {1, 1, {}, 1};
  queued.last_seq = 3;
  put_record(queued);
  for (std::uint8_t n = 5; n <= 7; ++n)
    engine->stream.start_repair(engine->context(), channel_id(n), 0, now);
  engine->stream.start_repair(engine->context(), c, 0, now);
  engine->stream.queue_catch_ups({channel_id(2)});
  (void)engine->take_effects();

  model::MessagePage page;
  for (std::uint64_t s = 40; s <= 60; s += 10) page.messages.push_back(msg(c, s, user_id(2)));
  page.has_more_before = true;
  auto fx = fetched(R{R::Latest{c}}, O{O::Messages{page}});
  EXPECT_TRUE(stored(c, 50));
  // Held up to the page's newest message; 61..80 are still missing and will be fetched.
  EXPECT_EQ(record(c).seqs, (store::ChannelSeqs{60, 60, {}, 40}));
  EXPECT_FALSE(engine->stream.repairing().contains(c));
  EXPECT_EQ(ops<protocol::ClientOp::ChannelEventsSince>(fx).size(),
            1u);  // channel 2 from the queue
  EXPECT_NE(find_event(fx, "timelineReset"), nullptr);
  const auto f = fetches(fx);
  EXPECT_NE(std::find(f.begin(), f.end(), FetchRequest{R::Channels{{c}}}), f.end());
  engine->catch_up_channel(c, now);
  auto since = ops<protocol::ClientOp::ChannelEventsSince>(engine->take_effects());
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].seq, 60u);
}

TEST_F(FetchResultsTest, FailedFetches) {
  const auto err = [] { return O{O::Failed{model::CoreError::network("down")}}; };
  auto fx = fetched(R{R::Before{c, 40}}, err());
  EXPECT_EQ(event_and_alert_types(fx), (std::vector<std::string>{"timelineReset"}));
  fx = fetched(R{R::Avatar{user_id(2), "/media/a.png"}}, err());
  EXPECT_TRUE(fx.empty());
  EXPECT_TRUE(state->with_read(
      [](const RuntimeStateData& d) { return d.failed_pictures.contains("/media/a.png"); }));
  // A later success of the same URL is still stored and shown.
  fx = fetched(R{R::Avatar{user_id(2), "/media/a.png"}}, O{O::Image{"image/png", {1, 2, 3}}});
  auto cached = db->image("avatar:/media/a.png");
  ASSERT_TRUE(cached && *cached);
  EXPECT_TRUE(engine->images_changed);
  EXPECT_TRUE(
      state->with_read([](const RuntimeStateData& d) { return d.avatars.contains(user_id(2)); }));
  fx = fetched(R{R::Groups{}}, err());
  EXPECT_TRUE(fx.empty());
}

// A channel too far behind to replay is caught up with its latest page. When that fetch fails
// (the server still recovering from an outage) the live session asks again with the back-off of
// its reconnects, until a page arrives; offline, the next connection's catch-up does it.
TEST_F(FetchResultsTest, AFailedCatchUpIsAskedForAgainUntilAPageArrives) {
  add_channel(c, 100);
  auto behind = record(c);
  behind.last_seq = 1300;
  put_record(behind);
  go_live();
  engine->catch_up_channel(c, now);
  const R latest{R::Latest{c}};
  ASSERT_EQ(fetches(engine->take_effects()), std::vector<R>{latest});

  Instant at = now;
  const auto failed = [] { return O{O::Failed{model::CoreError::network("503")}}; };
  // The waits double from half a second, so each retry comes within the cap of 30 s.
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE(attempt);
    auto fx = FetchResult{latest, engine->session.generation->load(), failed()};
    apply_fetch_results(*engine, std::move(fx), at);
    auto effects = engine->take_effects();
    EXPECT_EQ(event_and_alert_types(effects), (std::vector<std::string>{"timelineReset"}));
    EXPECT_TRUE(fetches(effects).empty()) << "not at once: the server is struggling";
    const auto asked = asked_within(at, latest, 31);
    ASSERT_TRUE(asked.has_value());
    EXPECT_LE(*asked, 1 << attempt);
  }
  model::MessagePage page;
  for (std::uint64_t s = 1291; s <= 1300; ++s) page.messages.push_back(msg(c, s, user_id(2)));
  page.has_more_before = true;
  apply_fetch_results(
      *engine, FetchResult{latest, engine->session.generation->load(), O{O::Messages{page}}}, at);
  (void)engine->take_effects();
  EXPECT_EQ(asked_within(at, latest, 60), std::nullopt) << "caught up: nothing more to ask";

  // Offline a failure waits for the next connection instead.
  engine->session.connection_phase = 0;
  behind.id = channel_id(9);
  put_record(behind);
  apply_fetch_results(
      *engine,
      FetchResult{R{R::Latest{channel_id(9)}}, engine->session.generation->load(), failed()}, at);
  (void)engine->take_effects();
  engine->session.connection_phase = 3;
  at += std::chrono::seconds(60);
  const auto f =
      fetches(session_tick(*engine, TickTime{at, {1'800'000'000'000'000}}, io.get_executor()));
  EXPECT_TRUE(f.empty());
}

// Without its own record the account shows no status, do-not-disturb end or server-side
// preferences, and nothing else asks for it while the connection lasts. An answer about it
// that failed is asked for again with the back-off of the reconnects, until one arrives; an
// answer that says the sign-in is no longer valid is not, since the connection is told the
// same and asks for a new sign-in.
TEST_F(FetchResultsTest, AFailedAnswerAboutTheOwnRecordIsAskedForAgainWhileConnected) {
  using E = model::CoreError;
  using model::ErrorCode;
  const R ask_me{R::Me{}};
  struct Case {
    const char* name;
    E error;
    bool asked_again;
  };
  const Case cases[] = {
      {"connection reset", E::network("connection reset by peer"), true},
      {"timed out", E::network("timed out"), true},
      {"server error", E::server(ErrorCode::Internal, "scripted failure"), true},
      {"bad gateway page", E::network("HTTP 502"), true},
      {"sign-in not accepted", E::server(ErrorCode::Unauthorized, "unknown token"), false},
      {"session expired", E::server(ErrorCode::SessionExpired, "session expired"), false},
      {"session revoked", E::server(ErrorCode::SessionRevoked, "session revoked"), false},
  };
  const O found{O::Me{me()}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    engine = std::make_unique<Engine>(config());
    engine->meta.me.reset();
    go_live();
    pend(ask_me);
    Instant at = now;
    const O failed{O::Failed{k.error}};
    EXPECT_TRUE(fetches(fetched_at(ask_me, failed, at)).empty()) << "not at once";
    if (!k.asked_again) {
      EXPECT_EQ(asked_within(at, ask_me, 120), std::nullopt);
      continue;
    }
    // The waits double from half a second up to the cap of 30 s.
    for (int attempt = 1; attempt <= 8; ++attempt) {
      SCOPED_TRACE(attempt);
      const auto asked = asked_within(at, ask_me, 31);
      ASSERT_TRUE(asked.has_value());
      EXPECT_LE(*asked, std::min(1 << attempt, 30));
      EXPECT_TRUE(fetches(fetched_at(ask_me, failed, at)).empty());
    }
    ASSERT_TRUE(asked_within(at, ask_me, 31).has_value());
    fetched_at(ask_me, found, at);
    EXPECT_EQ(engine->meta.me, me());
    EXPECT_EQ(asked_within(at, ask_me, 120), std::nullopt) << "the record is known";
  }
}

// The retry is one more request about the record, never a second one beside another under way,
// and it belongs to the connection: once that ends, the next welcome asks if need be.
TEST_F(FetchResultsTest, TheOwnRecordsRetryWaitsForAnAnswerUnderWayAndEndsWithTheConnection) {
  const R ask_me{R::Me{}};
  const O failed{O::Failed{model::CoreError::network("connection reset by peer")}};
  struct Case {
    const char* name;
    bool connected;  // when the answer failed
    std::function<void()> meanwhile;
  };
  const Case cases[] = {
      {"asked for by a change to the record", true,
       [&] {
         engine->own_record_missed();
         EXPECT_EQ(fetches(engine->take_effects()), std::vector<R>{ask_me});
       }},
      {"the connection ended", true,
       [&] {
         end_connection(*engine);
         engine->take_effects();
       }},
      {"offline when it failed", false, [] {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    engine = std::make_unique<Engine>(config());
    engine->meta.me.reset();
    if (k.connected) go_live();
    pend(ask_me);
    Instant at = now;
    fetched_at(ask_me, failed, at);
    k.meanwhile();
    go_live();
    EXPECT_EQ(asked_within(at, ask_me, 120), std::nullopt);
  }
}

TEST_F(FetchResultsTest, MeUserAndDirectory) {
  engine->meta.me.reset();
  auto fx = fetched(R{R::Me{}}, O{O::Me{me()}});
  EXPECT_EQ(engine->meta.me, me());
  EXPECT_TRUE(state->with_read([](const RuntimeStateData& d) { return d.me.has_value(); }));
  EXPECT_EQ(event_and_alert_types(fx),
            (std::vector<std::string>{"profileChanged", "preferencesChanged", "sidebarChanged"}));
  auto meta = db->load_meta();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->me, me());

  add_channel(c, 1, model::ChannelKind::group);
  auto r = record(c);
  r.members = {user_id(2)};
  put_record(r);
  state->with_write([&](RuntimeStateData& d) { d.open_channel = c; });
  model::User two;
  two.id = user_id(2);
  two.display_name = "Two";
  fx = fetched(R{R::User{user_id(2)}}, O{O::User{two}});
  EXPECT_EQ(event_and_alert_types(fx),
            (std::vector<std::string>{"sidebarChanged", "channelChanged"}));

  model::User three;
  three.id = user_id(3);
  two.display_name = "Two again";
  fx = fetched(R{R::Directory{}}, O{O::Directory{{two, three}, {}}});
  EXPECT_TRUE(fx.empty());
  state->with_read([](const RuntimeStateData& d) {
    EXPECT_EQ(d.users.at(user_id(2)).display_name, "Two again");
    EXPECT_FALSE(d.users.contains(user_id(3)));
  });
  const Uuid ids[] = {user_id(3)};
  auto stored_users = db->users(ids);
  ASSERT_TRUE(stored_users);
  EXPECT_EQ(stored_users->size(), 1u);
  EXPECT_TRUE(engine->meta.directory_at.has_value());
}

TEST_F(FetchResultsTest, ThreadsAndTheUnreadSummary) {
  add_channel(c, 5);
  auto reply = msg(c, 9, user_id(2));
  reply.thread_root_seq = 3;
  const store::StoreWrite w{store::StoreWrite::PutMessage{reply}};
  ASSERT_TRUE(db->write_batch(std::span<const store::StoreWrite>(&w, 1)));
  auto r = record(channel_id(1));
  r.last_seq = 7;
  r.mention_count = 2;
  put_record(r);
  add_channel(channel_id(2), 5);
  auto hidden = record(channel_id(2));
  hidden.hidden = true;
  hidden.last_seq = 9;
  put_record(hidden);

  model::FollowedThread t;
  t.channel = c;
  t.root_seq = 3;
  t.last_read_seq = 4;
  auto fx = fetched(R{R::Threads{}}, O{O::Threads{{t}, {}}});
  ASSERT_EQ(engine->meta.threads.size(), 1u);
  EXPECT_EQ(engine->meta.threads[0], (store::ThreadState{c, 3, 4, 9}));
  const auto* all = find_event(fx, "allChanged");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->data, R"({"total":{"unread":true,"mentions":2}})");
}

TEST_F(FetchResultsTest, SavedGroupsAndThreadPages) {
  model::SavedItem item;
  item.channel = c;
  item.seq = 4;
  item.message = msg(c, 4, user_id(5));
  auto fx = fetched(R{R::Saved{}}, O{O::Saved{{item}, {}}});
  EXPECT_EQ(engine->meta.saved.size(), 1u);
  EXPECT_EQ(event_and_alert_types(fx),
            (std::vector<std::string>{"savedChanged", "sidebarChanged"}));
  EXPECT_EQ(fetches(fx), (std::vector<FetchRequest>{{R::User{user_id(5)}}}));

  state->with_write([&](RuntimeStateData& d) { d.open_channel = c; });
  fx = fetched(R{R::Groups{}}, O{O::Groups{{model::UserGroup{id(1, 0x90), "team", "Team", {}}}}});
  EXPECT_EQ(event_and_alert_types(fx),
            (std::vector<std::string>{"sidebarChanged", "timelineReset"}));

  model::ThreadPage page;
  page.root = msg(c, 3, user_id(5));
  auto reply = msg(c, 6, user_id(5));
  reply.thread_root_seq = 3;
  page.replies.push_back(reply);
  fx = fetched(R{R::Thread{c, 3}}, O{O::Thread{page}});
  EXPECT_TRUE(stored(c, 6));
  const auto* t = find_event(fx, "threadChanged");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(payload(*t)["rootSeq"], 3);
}

TEST_F(FetchResultsTest, AStoreFailureEndsTheApplication) {
  db->fail_writes = true;
  auto fx = fetched(R{R::Channels{{}}}, O{O::Channels{{my_channel(c, 3)}}});
  EXPECT_TRUE(fx.empty());
  fx = fetched(R{R::Logo{"/logo.png"}}, O{O::Image{"image/png", {1}}});
  EXPECT_TRUE(fx.empty());
  EXPECT_FALSE(engine->images_changed);
}

// An answer whose store write fails leaves the account as stored: the shared state the page
// reads and the engine's meta record both stay as they were, so that the running session and
// the next start agree, and a record that could not be kept is not taken as known.
TEST_F(FetchResultsTest, AnAnswerThatCannotBeStoredLeavesTheStateAndTheMetaRecordAsStored) {
  add_channel(c, 5);
  model::User two;
  two.id = user_id(2);
  two.display_name = "Two";
  fetched(R{R::User{two.id}}, O{O::User{two}});
  auto renamed = two;
  renamed.display_name = "Two renamed";
  auto away = me();
  away.user.status = model::UserStatus{"Away", {}, {}};
  model::SavedItem item;
  item.channel = c;
  item.seq = 4;
  model::FollowedThread thread;
  thread.channel = c;
  thread.root_seq = 3;
  thread.last_read_seq = 4;
  model::MessagePage page;
  page.messages.push_back(msg(c, 6, two.id));

  struct Shown {
    std::optional<model::Me> me;
    std::map<Uuid, store::ChannelRecord> channels;
    std::map<Uuid, model::User> users;
    std::vector<store::SavedEntry> saved;
    std::vector<store::ThreadState> threads;
    bool operator==(const Shown&) const = default;
  };
  auto shown = [&] {
    return state->with_read([](const RuntimeStateData& d) {
      return Shown{d.me, d.channels, d.users, d.saved, d.threads};
    });
  };
  struct Case {
    const char* name;
    FetchRequest request;
    FetchOutcome outcome;
  };
  const Case cases[] = {
      {"own record", R{R::Me{}}, O{O::Me{away}}},
      {"channels", R{R::Channels{{}}}, O{O::Channels{{my_channel(c, 9, {user_id(3)})}}}},
      {"saved items", R{R::Saved{}}, O{O::Saved{{item}, {}}}},
      {"followed threads", R{R::Threads{}}, O{O::Threads{{thread}, {}}}},
      {"directory", R{R::Directory{}}, O{O::Directory{{renamed}, {}}}},
      {"user", R{R::User{two.id}}, O{O::User{renamed}}},
      {"latest page", R{R::Latest{c}}, O{O::Messages{page}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Shown before = shown();
    const store::AccountMeta meta = engine->meta;
    db->fail_writes = true;
    const auto fx = fetched(k.request, k.outcome);
    db->fail_writes = false;
    EXPECT_EQ(event_and_alert_types(fx), std::vector<std::string>{});
    EXPECT_TRUE(shown() == before);
    EXPECT_TRUE(engine->meta == meta);
  }
}

TEST(FetchRequestTextTest, DebugForms) {
  EXPECT_EQ(fetch_request_text(R{R::Me{}}), "Me");
  EXPECT_EQ(fetch_request_text(R{R::Before{channel_id(1), 40}}),
            "Before(c0000000-0000-0000-0000-000000000001, 40)");
  EXPECT_EQ(fetch_request_text(R{R::Logo{"/l.png"}}), "Logo(\"/l.png\")");
}

}  // namespace
}  // namespace tressavo::core::engine

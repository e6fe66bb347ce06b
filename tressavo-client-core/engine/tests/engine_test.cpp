/*
 * Checks how the engine turns server frames, notices and fetch requests into effects, and what
 * dispatching those effects does. Frames enter through frame(), which calls frame_handover at a
 * fixed time, and the effects come back as a list to compare. Tests that call dispatch_effect or
 * handle_moved look further along the path, at the recording host, the shared state and the list
 * of started fetches. Most tests are tables whose rows run one after another, so anything a row
 * leaves behind has to be cleared or given a new engine.
 */
#include "tressavo/core/engine/engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::engine {
namespace {

using testing::id;
using testing::make_frame;
using testing::payload;
using testing::RecordingHost;

struct EngineTest : ::testing::Test {
  // Can be called again for a second engine. Each config gets a store of its own, but state, host
  // and the fetch lists belong to the fixture and are shared, so tests with several engines clear
  // what they are about to check.
  EngineConfig config(const char* server) {
    EngineConfig c;
    c.account_id = id(1);
    c.device_id = id(2);
    c.client_version = "1.0";
    // Dereferenced without a check, so the server passed in must be a URL that
    // parse_server_endpoint accepts.
    c.endpoint = *parse_server_endpoint(server);
    c.first_party_domain = "service.test";
    c.state = state;
    c.host = host;
    // Records the request instead of fetching anything. It captures the fixture, so an engine made
    // from this config must not outlive it.
    c.spawn_fetch = [this](FetchRequest r, std::uint64_t g, const std::string& base) {
      spawned.emplace_back(r, g);
      fetch_bases.push_back(base);
    };
    // The welcome writes the account's meta record.
    c.store = std::make_shared<store::SqliteStore>(std::move(*store::open_store_memory()));
    return c;
  }

  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::vector<std::pair<FetchRequest, std::uint64_t>> spawned;
  std::vector<std::string> fetch_bases;  // the server each fetch went to
  // Must stay below host and state: members are initialised in the order declared, and config()
  // copies both pointers into the engine's configuration.
  Engine engine{config("https://chat.example.com")};
  Instant now = Instant{} + std::chrono::hours(1);

  // Request id 0 stands for a frame that answers no request of ours; pass another id to act as a
  // reply or as a ping from the server.
  Effects frame(protocol::ServerFrame f, std::uint32_t r = 0) {
    return frame_handover(engine, protocol::IncomingFrame{std::move(f), r}, now);
  }
};

// An error frame refusing with `code`, with the details given.
protocol::ServerFrame refusal(model::ErrorCode code,
                              std::optional<model::ErrorDetails> details = {}) {
  auto body = std::make_unique<model::ErrorBody>();
  body->code = code;
  body->message = "refused";
  body->details = std::move(details);
  return make_frame<protocol::ServerFrameType::Error>(std::move(body));
}

// Takes a function that fills in the fields, so that a table row can build its details in one
// expression and name only the field it cares about.
template <class F>
model::ErrorDetails details(F set) {
  model::ErrorDetails d;
  set(d);
  return d;
}

Effect notice(SessionNotice::Value v) {
  return Effect{Effect::Notice{SessionNotice{std::move(v)}}};
}

TEST_F(EngineTest, EqualFetchRequestsArePendingOnce) {
  using R = FetchRequest;
  struct Case {
    const char* name;
    std::vector<R> requests;
    std::size_t queued;
  };
  // Two requests count as equal when kind and fields all match. In the last row Me, Me and Saved
  // queue 2 fetches, since only the second Me repeats; a list in another order or a letter in
  // another case already makes a new request.
  const Case cases[] = {
      {"two latest of one channel", {R{R::Latest{id(5)}}, R{R::Latest{id(5)}}}, 1},
      {"latest of two channels", {R{R::Latest{id(5)}}, R{R::Latest{id(6)}}}, 2},
      {"channel lists in another order differ",
       {R{R::Channels{{id(5), id(6)}}}, R{R::Channels{{id(6), id(5)}}}},
       2},
      {"same kind, other sequence", {R{R::Before{id(5), 10}}, R{R::Before{id(5), 11}}}, 2},
      {"urls byte for byte", {R{R::Picture{"/a.png"}}, R{R::Picture{"/A.png"}}}, 2},
      {"fieldless kinds", {R{R::Me{}}, R{R::Me{}}, R{R::Saved{}}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests left pending by an earlier row could swallow those of this one; latest of id(5),
    // for instance, appears in two rows.
    engine.queue.pending_fetches.clear();
    for (const auto& r : c.requests) engine.request_fetch(r);
    EXPECT_EQ(engine.take_effects().size(), c.queued);
  }
  // Once applied, the same request may go out again.
  engine.queue.pending_fetches.clear();
  // Both fetches are queued only because fetch_finished comes between them; without it the second
  // would be dropped, as in the first row of the table.
  engine.request_fetch(R{R::Latest{id(5)}});
  engine.fetch_finished(R{R::Latest{id(5)}});
  engine.request_fetch(R{R::Latest{id(5)}});
  EXPECT_EQ(engine.take_effects().size(), 2u);
}

TEST_F(EngineTest, ConnectionChangesAreReportedOnlyWhenTheStateChanges) {
  // A new engine is already idle, so this sets the state it has and must queue nothing.
  engine.set_connection(ConnectionState::Idle);
  EXPECT_TRUE(engine.take_effects().empty());
  engine.set_connection(ConnectionState::Connecting);
  engine.set_connection(ConnectionState::Connecting);
  auto effects = engine.take_effects();
  ASSERT_EQ(effects.size(), 1u);
  const auto& ev = std::get<Effect::Emit>(effects[0].value).event;
  EXPECT_EQ(ev.type(), "connectionChanged");
  // Compares the whole text, so the order and names of the fields are fixed as well as their
  // values.
  EXPECT_EQ(event_json(ev), R"({"type":"connectionChanged","accountId":")" +
                                common::to_string(id(1)) + R"(","state":"connecting"})");
  EXPECT_FALSE(ev.online);
  EXPECT_TRUE(engine.take_effects().empty()) << "taking the queue leaves it empty";
  engine.set_connection(ConnectionState::Online);
  effects = engine.take_effects();
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_TRUE(std::get<Effect::Emit>(effects[0].value).event.online);
}

TEST_F(EngineTest, RequestIdsSkipZeroAndIdsStillPending) {
  // Id 1 is taken by hand, so the first id the engine can hand out here is 2. Reusing 1 would
  // replace the record of a request still waiting for its answer.
  engine.queue.pending_requests[1] = {};
  PendingRequest ping;
  ping.kind = PendingRequest::Kind::Ping;
  const auto a = engine.send_op(protocol::ClientOp{protocol::ClientOp::Ping{}}, ping, now);
  EXPECT_EQ(a, 2u);
  // send_op stamps both the request and the queue with the time passed in, not with a clock
  // reading of its own.
  EXPECT_EQ(engine.queue.pending_requests.at(a).sent_at, now);
  EXPECT_EQ(engine.queue.last_activity, now);
}

TEST_F(EngineTest, SessionFramesAndPingsByTable) {
  struct Case {
    const char* name;
    // Each row holds a function rather than a frame, so the frame is built when the row runs and
    // moved into frame(), and the table needs no copyable frames.
    std::function<protocol::ServerFrame()> make;
    std::uint32_t r;
    Effects expected;
  };
  const std::vector<Case> cases = {
      {"ping is answered with its own request id",
       [] { return make_frame<protocol::ServerFrameType::Ping>(protocol::Empty{}); },
       7,
       {Effect{Effect::Op{protocol::ClientOp{protocol::ClientOp::Pong{}}, 7}}}},
      {"session.expired",
       [] { return make_frame<protocol::ServerFrameType::SessionExpired>(protocol::Empty{}); },
       0,
       {notice(SessionNotice::SessionExpired{})}},
      {"session.revoked keeps its wipe",
       [] {
         // The flag is true here because a lost wipe would otherwise look the same as the false
         // expected when a refusal carries no details.
         return make_frame<protocol::ServerFrameType::SessionRevoked>(
             protocol::SessionRevoked{true});
       },
       0,
       {notice(SessionNotice::SessionRevoked{true})}},
      {"moved",
       [] {
         return make_frame<protocol::ServerFrameType::Moved>(
             protocol::Moved{"https://eu.example.com"});
       },
       0,
       {notice(SessionNotice::Moved{"https://eu.example.com"})}},
      {"auth.refreshed",
       [] {
         // A frame with nothing to do gives an empty list; the same holds for the unknown type
         // below, which must not end the session.
         return make_frame<protocol::ServerFrameType::AuthRefreshed>(protocol::AuthRefreshed{});
       },
       0,
       {}},
      {"unknown type",
       [] { return make_frame<protocol::ServerFrameType::Unknown>(std::string("x.new")); },
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame(c.make(), c.r), c.expected);
  }
}

TEST_F(EngineTest, PongResetsOutstandingPingsAndResyncIsRemembered) {
  // Starts at 2 to show that one pong clears the whole count and does not merely lower it by one.
  engine.session.ping_outstanding = 2;
  frame(make_frame<protocol::ServerFrameType::Pong>(protocol::Empty{}));
  EXPECT_EQ(engine.session.ping_outstanding, 0);
  // The request is only noted in the session; acting on it is left for later.
  frame(make_frame<protocol::ServerFrameType::ResyncRequired>(protocol::ResyncRequired{}));
  EXPECT_TRUE(engine.session.resync_requested);
}

TEST_F(EngineTest, ErrorFramesWithoutATrackedRequestByCode) {
  using model::ErrorCode;
  using model::ErrorDetails;
  struct Case {
    const char* name;
    ErrorCode code;
    std::optional<ErrorDetails> details;
    Effects expected;
  };
  // Codes that end or move the session become the same notices as the dedicated frames. Details
  // decide the finer cases: a revocation without them means no wipe, a move without a URL yields
  // nothing, and a validation error becomes a notice only for the reason "client_too_old".
  const std::vector<Case> cases = {
      {"unauthorized", ErrorCode::Unauthorized, {}, {notice(SessionNotice::Unauthorized{})}},
      {"expired", ErrorCode::SessionExpired, {}, {notice(SessionNotice::SessionExpired{})}},
      {"revoked without details",
       ErrorCode::SessionRevoked,
       {},
       {notice(SessionNotice::SessionRevoked{false})}},
      {"revoked with wipe",
       ErrorCode::SessionRevoked,
       details([](ErrorDetails& d) { d.wipe = true; }),
       {notice(SessionNotice::SessionRevoked{true})}},
      {"moved with url",
       ErrorCode::Moved,
       details([](ErrorDetails& d) { d.url = "https://eu.example.com"; }),
       {notice(SessionNotice::Moved{"https://eu.example.com"})}},
      {"moved without url does nothing", ErrorCode::Moved, {}, {}},
      {"client too old",
       ErrorCode::ValidationError,
       details([](ErrorDetails& d) { d.reason = "client_too_old"; }),
       {notice(SessionNotice::ClientTooOld{})}},
      {"other validation reason only logs",
       ErrorCode::ValidationError,
       details([](ErrorDetails& d) { d.reason = "field"; }),
       {}},
      {"anything else only logs", ErrorCode::Internal, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No request id is passed, so frame() uses 0 and the error belongs to no tracked request.
    EXPECT_EQ(frame(refusal(c.code, c.details)), c.expected);
  }
}

TEST_F(EngineTest, WelcomeForAnotherUserClosesInsteadOfHangingInPhaseOne) {
  model::Me me;
  // The state knows user 9 while the welcome below names user 8.
  me.user.id = id(9);
  state->with_write([&](RuntimeStateData& d) { d.me = me; });
  engine.session.connection_phase = 1;
  auto w = std::make_unique<protocol::Welcome>();
  w->user_id = id(8);
  auto effects = frame(make_frame<protocol::ServerFrameType::Welcome>(std::move(w)));
  EXPECT_EQ(effects, (Effects{Effect{Effect::Close{1000}}}));
  // Neither the phase nor the connection state may advance on a refused welcome; the close is the
  // only effect.
  EXPECT_EQ(engine.session.connection_phase, 1);
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.connection; }),
            ConnectionState::Idle);
}

TEST_F(EngineTest, WelcomeMovesToSyncingAndAsksForAnUnknownUser) {
  engine.session.connection_phase = 1;
  auto w = std::make_unique<protocol::Welcome>();
  w->user_id = id(8);
  // No user is stored in the state this time, so the welcome is accepted and the profile is
  // fetched.
  auto effects = frame(make_frame<protocol::ServerFrameType::Welcome>(std::move(w)));
  // The order counts: the fetch is queued before the event that reports syncing.
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0], (Effect{Effect::Fetch{FetchRequest{FetchRequest::Me{}}}}));
  EXPECT_EQ(payload(std::get<Effect::Emit>(effects[1].value).event)["state"], "syncing");
  EXPECT_EQ(engine.session.connection_phase, 2);
  EXPECT_EQ(engine.queue.last_activity, now);
}

TEST_F(EngineTest, MovesOnlyToHostsOfTheAccountsOwnServer) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // The server is chat.example.com, so hosts below example.com are accepted, as are those below
  // the configured service.test, on any path or port. "example.com.evil.test" merely begins with
  // the right name, "com" is too wide, and an https server may not be left for plain http.
  const Case cases[] = {
      {"https://chat.example.com/v2", true},
      {"https://eu.example.com", true},
      {"https://a.b.example.com:8443", true},
      {"https://chat.service.test", true},
      {"https://evil.test", false},
      {"https://example.com.evil.test", false},
      {"https://com", false},
      {"https://203.0.113.7", false},
      {"http://eu.example.com", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new engine for each row, because an accepted move changes the endpoint that the next row
    // would be judged against.
    Engine e{config("https://chat.example.com")};
    host->events.clear();
    e.handle_moved(SessionNotice{SessionNotice::Moved{c.url}});
    if (c.allowed) {
      EXPECT_EQ(e.endpoint(), *parse_server_endpoint(c.url));
      EXPECT_TRUE(e.session.reconnect_now);
      ASSERT_EQ(host->events.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<RuntimeEvent::Notice>(host->events[0].value));
    } else {
      // After a refusal the endpoint is unchanged and the host hears nothing.
      EXPECT_EQ(e.endpoint().url, "https://chat.example.com");
      EXPECT_FALSE(e.session.reconnect_now)
          << "a refused move must back off, not reconnect at once";
      EXPECT_TRUE(host->events.empty());
    }
    // Holds for both outcomes: a move never parks the account, so it keeps trying to connect.
    EXPECT_FALSE(e.session.parked);
  }
}

// REST fetches follow the live session to the server it was moved to; a refused move leaves
// both where they were.
TEST_F(EngineTest, FetchesGoToTheServerOfTheLastAcceptedMove) {
  struct Case {
    const char* url;
    const char* fetched_from;
  };
  const Case cases[] = {
      {"https://eu.example.com/chat", "https://eu.example.com/chat"},
      {"https://evil.test", "https://chat.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    fetch_bases.clear();
    Engine e{config("https://chat.example.com")};
    e.handle_moved(SessionNotice{SessionNotice::Moved{c.url}});
    e.request_fetch(FetchRequest{FetchRequest::Me{}});
    // Requesting only queues the fetch; dispatching it calls spawn_fetch, which records the base
    // URL in use by then.
    for (auto& effect : e.take_effects()) e.dispatch_effect(std::move(effect));
    EXPECT_EQ(fetch_bases, std::vector<std::string>{c.fetched_from});
  }
}

TEST_F(EngineTest, SessionEndingNoticesParkAndReportStateThenNotice) {
  struct Case {
    SessionNotice::Value notice;
    ConnectionState state;
  };
  const Case cases[] = {
      {SessionNotice::Unauthorized{}, ConnectionState::SignInRequired},
      {SessionNotice::SessionExpired{}, ConnectionState::SignInRequired},
      {SessionNotice::SessionRevoked{true}, ConnectionState::SignInRequired},
      {SessionNotice::ClientTooOld{}, ConnectionState::UpdateRequired},
  };
  for (const auto& c : cases) {
    host->events.clear();
    // The previous row has set this, so without the reset the check below would pass even if the
    // notice did not park.
    engine.session.parked = false;
    engine.dispatch_effect(notice(c.notice));
    EXPECT_TRUE(engine.session.parked);
    EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.connection; }), c.state);
    ASSERT_EQ(host->events.size(), 2u);
    // The host must see the new state before the notice that explains it, hence the fixed
    // positions 0 and 1.
    const auto& first = std::get<RuntimeEvent::Emit>(host->events[0].value).event;
    EXPECT_EQ(payload(first)["state"], connection_state_text(c.state));
    EXPECT_FALSE(first.online);
    EXPECT_EQ(std::get<RuntimeEvent::Notice>(host->events[1].value).notice.value, c.notice);
  }
}

TEST_F(EngineTest, DispatchDropsOpsAndClosesAndStartsFetchesWithTheGeneration) {
  // An unusual value, so that the 4 seen below can only come from the session's generation and not
  // from a default.
  engine.session.generation->store(4);
  engine.dispatch_effect(Effect{Effect::Op{protocol::ClientOp{protocol::ClientOp::Ping{}}, 3}});
  engine.dispatch_effect(Effect{Effect::Close{4009}});
  engine.dispatch_effect(Effect{Effect::Fetch{FetchRequest{FetchRequest::Saved{}}}});
  engine.dispatch_effect(Effect{Effect::Emit{CoreEvent(model::EventKind::SidebarChanged)}});
  // One fetch and one event from four effects: the operation and the close leave no trace, since
  // writing and closing belong to send_client_ops.
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].second, 4u);
  ASSERT_EQ(host->events.size(), 1u);
  EXPECT_EQ(std::get<RuntimeEvent::Emit>(host->events[0].value).event.type(), "sidebarChanged");
}

TEST(ServerEndpoint, ReadsServerUrls) {
  struct Case {
    const char* url;
    const char* normalised;  // nullptr: refused
    std::uint16_t port;
  };
  // Accepted URLs come back with the host in lower case, without a trailing slash and without the
  // default port: ":443/base/" becomes "/base" with port 443. Plain http passes for the loopback
  // addresses but not for a named host. Other schemes, user names, queries, port 0 and ports above
  // 65535 are refused.
  const Case cases[] = {
      {"https://Chat.Example.com/", "https://chat.example.com", 443},
      {"https://chat.example.com:443/base/", "https://chat.example.com/base", 443},
      {"https://chat.example.com:8443", "https://chat.example.com:8443", 8443},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000", 9000},
      {"http://[::1]:9000", "http://[::1]:9000", 9000},
      {"http://chat.example.com", nullptr, 0},
      {"ftp://chat.example.com", nullptr, 0},
      {"https://user@chat.example.com", nullptr, 0},
      {"https://chat.example.com/?q=1", nullptr, 0},
      {"https://chat.example.com:0", nullptr, 0},
      {"https://chat.example.com:99999", nullptr, 0},
      {"https://bad!host", nullptr, 0},
      {"https://", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto e = parse_server_endpoint(c.url);
    if (!c.normalised) {
      EXPECT_FALSE(e.has_value());
      // A refused URL has no endpoint to read, so the checks below are skipped.
      continue;
    }
    // Must be fatal, since the next lines dereference the result.
    ASSERT_TRUE(e.has_value()) << e.error();
    EXPECT_EQ(e->url, c.normalised);
    EXPECT_EQ(e->port, c.port);
  }
}

}  // namespace
}  // namespace tressavo::core::engine

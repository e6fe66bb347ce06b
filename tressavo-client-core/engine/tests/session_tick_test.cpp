// The live session's tick and the end of a connection, on a manual clock: the tick is a plain
// function of the engine and the instant, so each case drives it second by second.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/refresh_job.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using runtime::Duration;
using velmora::account::AccountError;

using testing::RecordingHost;

// Answers each refresh with the next scripted outcome once it is released; an empty script
// entry ends the job without an answer.
struct FakeTokenSource : TokenSource {
  std::vector<std::optional<RefreshOutcome>> script;
  int calls = 0;
  asio::awaitable<RefreshOutcome> force_access_token_refresh() override {
    // The body of an awaitable runs only once it is awaited, so calls counts jobs that really ran.
    // A refresh beyond the end of the script throws from at(), which also ends that job without an
    // answer.
    auto next = script.at(static_cast<std::size_t>(calls++));
    if (!next) throw std::runtime_error("token source gave up");
    co_return std::move(*next);
  }
};

struct LogLine {
  common::LogLevel level;
  std::string message;
  std::string fields;
};
// Global because capture is a free function and has no test object to write to. The fixture's
// constructor empties it, so a test sees only its own lines.
std::vector<LogLine> logged;
void capture(common::LogLevel level, std::string_view message,
             std::span<const common::LogField> fields) {
  std::string f;
  // Joins the fields as "name=value;" so that a test can search all of a line's values at once,
  // for example for a leaked token.
  for (const auto& field : fields) f += std::string(field.name) + "=" + field.value + ";";
  logged.push_back({level, std::string(message), f});
}

using testing::id;

std::string text(const Uuid& u) { return common::to_string(u); }

// Gives the code of the first close in the queue, or nothing when the session goes on.
std::optional<std::uint16_t> close_code(const Effects& effects) {
  for (const auto& e : effects) {
    if (const auto* c = std::get_if<Effect::Close>(&e.value)) return c->code;
  }
  return std::nullopt;
}

// Every test starts with a live connection (phase 3) whose last activity is the current instant,
// so the silence counted by the liveness check begins at zero. In the tests below, phase 0 is no
// connection, 1 is hello sent and 2 is welcomed but not yet live.
struct SessionTickTest : ::testing::Test {
  SessionTickTest() {
    logged.clear();
    common::set_log_sink(&capture);
    engine.session.connection_phase = 3;
    engine.queue.last_activity = clock.now();
  }
  // Takes the sink away again, so that code running after this test no longer writes to the
  // captured lines.
  ~SessionTickTest() override { common::set_log_sink(nullptr); }

  // Reads the fixture's members at the moment of the call. A test can therefore replace guest,
  // state, host or store first and then build a second engine over the new ones.
  EngineConfig config() {
    EngineConfig c;
    c.account_id = id(1);
    c.device_id = id(2);
    c.client_version = "1.0";
    c.endpoint = *parse_server_endpoint("https://chat.example.com");
    c.state = state;
    c.host = host;
    c.store = store;
    c.token_source = tokens;
    c.managed_guest = guest;
    return c;
  }

  // Both times come from the same manual clock, so one advance moves the deadlines and the token
  // lifetimes together.
  TickTime at() const { return TickTime{clock.now(), clock.wall_now()}; }
  Effects tick(const TickJobs& jobs = engine_tick_jobs()) {
    // The tick comes before the io context runs, so a refresh job started here answers after the
    // tick has returned its effects. Its outcome can be seen by the next tick at the earliest.
    auto effects = session_tick(engine, at(), io.get_executor(), jobs);
    // An io_context that has run out of work stays stopped, and run() would return at once.
    // Without the restart, only the first tick's job would ever be executed.
    io.restart();
    io.run();  // lets a spawned refresh job answer
    return effects;
  }
  // Ticks once a second; returns the second of each tick that queued something. A busy
  // connection has just sent something before each tick, so the liveness check stays quiet.
  std::vector<std::pair<int, Effects>> run_for(int seconds, bool busy = false) {
    // Seconds are counted from this call and not from the start of the test, so a second run
    // begins at 1 again.
    std::vector<std::pair<int, Effects>> out;
    for (int s = 1; s <= seconds; ++s) {
      clock.advance(1s);
      if (busy) engine.queue.last_activity = clock.now();
      auto effects = tick();
      if (effects.empty()) continue;
      // Read before the effects are moved into the list, since they can't be inspected afterwards.
      const bool closed = close_code(effects).has_value();
      out.emplace_back(s, std::move(effects));
      if (closed) break;  // the session ends with that flush
    }
    return out;
  }

  runtime::ManualClock clock;
  asio::io_context io;
  bool guest = false;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::shared_ptr<store::Store> store =
      std::make_shared<store::SqliteStore>(std::move(*store::open_store_memory()));
  std::shared_ptr<FakeTokenSource> tokens = std::make_shared<FakeTokenSource>();
  // Has to stay the last member: members are initialised in the order they are declared, and
  // config() copies the host, state, store and token source above.
  Engine engine{config()};
};

bool is_ping(const Effect& e) {
  const auto* op = std::get_if<Effect::Op>(&e.value);
  return op && std::holds_alternative<protocol::ClientOp::Ping>(op->op.value);
}

// The pointer refers into the given effects, so the caller must keep them in a variable for as
// long as the token is read.
const common::Secret* refreshed_token(const Effects& effects) {
  for (const auto& e : effects) {
    const auto* op = std::get_if<Effect::Op>(&e.value);
    if (!op) continue;
    if (const auto* r = std::get_if<protocol::ClientOp::AuthRefresh>(&op->op.value))
      return &r->token;
  }
  return nullptr;
}

// What each active tick did, as "30:ping" / "90:close 4009".
std::vector<std::string> summary(const std::vector<std::pair<int, Effects>>& ticks) {
  std::vector<std::string> out;
  for (const auto& [s, effects] : ticks) {
    for (const auto& e : effects) {
      if (is_ping(e)) out.push_back(std::to_string(s) + ":ping");
      if (const auto* c = std::get_if<Effect::Close>(&e.value)) {
        out.push_back(std::to_string(s) + ":close " + std::to_string(c->code));
      }
    }
  }
  return out;
}

// ---- liveness ----

TEST_F(SessionTickTest, ASilentServerGetsPingsAtThirtyAndSixtySecondsAndA4009AtNinety) {
  tokens.reset();
  // With no activity after second 0, the pings at 30 and 60 leave two unanswered, and the third
  // silent interval closes at 90. The run stops there, which is why 95 seconds give no further
  // entries.
  EXPECT_EQ(summary(run_for(95)),
            (std::vector<std::string>{"30:ping", "60:ping", "90:close 4009"}));
  EXPECT_TRUE(engine.queue.pending_requests.empty()) << "a ping is not left pending as a request";
}

TEST_F(SessionTickTest, ARequestUnansweredForThirtySecondsClosesBeforeAnyPing) {
  EXPECT_TRUE(run_for(10).empty());
  PendingRequest other;
  // Sent through send_op, this ping is tracked as a pending request, unlike the ones the liveness
  // check sends by itself. It serves as any request that gets no reply.
  engine.send_op(protocol::ClientOp{protocol::ClientOp::Ping{}}, other, clock.now());
  (void)engine.take_effects();
  // The second run counts from 1 again: its second 30 is second 40 of the test, and 30 s after the
  // request was sent at second 10.
  EXPECT_EQ(summary(run_for(40)), (std::vector<std::string>{"30:close 4009"}))
      << "40 s after the last activity, not 90";
}

TEST_F(SessionTickTest, APongResetsTheCountSoTheNextPingsFollowThatPing) {
  auto ticks = run_for(35);
  EXPECT_EQ(summary(ticks), (std::vector<std::string>{"30:ping"}));
  // Picks the variant's alternative by the number of the frame type, because the payload is just
  // Empty. This works only while the enum and the variant list their entries in the same order.
  protocol::ServerFrame pong{protocol::ServerFrame::Value(
      std::in_place_index<static_cast<std::size_t>(protocol::ServerFrameType::Pong)>,
      protocol::Empty{})};
  (void)frame_handover(engine, protocol::IncomingFrame{std::move(pong), 0}, clock.now());
  EXPECT_EQ(engine.session.ping_outstanding, 0);
  auto later = run_for(90);
  // Moves the second run's seconds back to the start of the test. The next ping is due at 60,
  // which is 30 s after the last ping and not 30 s after the pong at 35. With the count back at
  // zero, two more pings fit in before the close at 120.
  for (auto& [s, e] : later) s += 35;
  EXPECT_EQ(summary(later), (std::vector<std::string>{"60:ping", "90:ping", "120:close 4009"}));
}

TEST_F(SessionTickTest, NoLivenessCheckBeforeTheConnectionStarts) {
  // The same silence on a live connection would bring two pings and a close within these 100
  // seconds.
  engine.session.connection_phase = 0;
  EXPECT_TRUE(run_for(100).empty());
}

// ---- token refresh ----

AccessToken token(std::string value, common::Timestamp expires) {
  return AccessToken{common::Secret(std::move(value)), expires};
}

// Token expiries are wall-clock times in microseconds, while due times are instants of the steady
// clock. This turns a remaining lifetime into the former.
common::Timestamp in(const runtime::ManualClock& clock, Duration d) {
  return common::Timestamp{clock.wall_now().micros +
                           std::chrono::duration_cast<std::chrono::microseconds>(d).count()};
}

TEST_F(SessionTickTest, AnHourLongTokenIsSentAndTheNextRefreshComesFiftyFiveMinutesLater) {
  // Due at this very instant, so the first tick already starts the job.
  engine.token_refresh.schedule(clock.now());
  tokens->script = {token("tok-1", in(clock, 1h)), token("tok-2", in(clock, 2h))};
  auto first = tick();
  EXPECT_EQ(tokens->calls, 1);
  EXPECT_TRUE(engine.token_refresh.running());
  EXPECT_EQ(refreshed_token(first), nullptr) << "the job answers later; the tick never waits";

  // The outcome is read by the next tick; its expiry counted from the wall time the job named.
  const Instant handled = clock.now();
  auto second = tick();
  ASSERT_NE(refreshed_token(second), nullptr);
  EXPECT_EQ(refreshed_token(second)->expose(), "tok-1");
  EXPECT_FALSE(engine.token_refresh.running());
  ASSERT_TRUE(engine.token_refresh.due_at());
  // The token lives 60 min from the moment it is handled and the next refresh comes 300 s before
  // its end, hence 55 min.
  EXPECT_EQ(*engine.token_refresh.due_at(), handled + 55min);
  bool tracked = false;
  for (const auto& [r, p] : engine.queue.pending_requests) {
    tracked |= p.kind == PendingRequest::Kind::AuthRefresh;
  }
  EXPECT_TRUE(tracked) << "auth.refresh expects its reply";

  // Nobody replies to the auth.refresh in this test. Left pending, it would be far older than 30 s
  // after the jump, and the tick would close the connection before it got to the refresh.
  engine.queue.pending_requests.clear();
  clock.advance(55min - 1s);
  // The jump skips 55 minutes of ticks, so activity is renewed by hand to keep the liveness check
  // from taking it for silence.
  engine.queue.last_activity = clock.now();
  (void)tick();
  EXPECT_EQ(tokens->calls, 1) << "not due yet";
  clock.advance(1s);
  engine.queue.last_activity = clock.now();
  (void)tick();
  EXPECT_EQ(tokens->calls, 2);
  for (const auto& l : logged) {
    EXPECT_EQ(l.fields.find("tok-"), std::string::npos) << l.message;
  }
}

TEST_F(SessionTickTest, AFailedRefreshIsTriedAgainAfterFiveMinutes) {
  engine.token_refresh.schedule(clock.now());
  tokens->script = {RefreshOutcome(std::unexpected(model::CoreError::network("timed out"))),
                    token("tok", in(clock, 2h))};
  (void)tick();
  const Instant handled = clock.now();
  auto effects = tick();
  EXPECT_EQ(refreshed_token(effects), nullptr);
  // The retry is counted from the tick that read the failure, not from the one that started the
  // job.
  EXPECT_EQ(engine.token_refresh.due_at(), handled + 300s);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().message, "token refresh failed; retrying in five minutes");
  EXPECT_EQ(logged.back().level, common::LogLevel::info);
  // Stops one second short of the retry. In the next run, second 300 starts the job and second 301
  // reads its answer, so the token is in the last tick that queued something.
  auto ticks = run_for(299, true);
  EXPECT_EQ(tokens->calls, 1) << "not before five minutes";
  auto retried = run_for(2, true);
  EXPECT_EQ(tokens->calls, 2);
  ticks.insert(ticks.end(), retried.begin(), retried.end());
  ASSERT_FALSE(ticks.empty());
  EXPECT_NE(refreshed_token(ticks.back().second), nullptr) << "the retry's token went out";
}

// The provider's refresh answers "sign in required" when the account is no longer active there
// (or the refresh token is gone): the account then waits for a sign-in instead of retrying, and
// keeps its local data (only the chat server's own revocation wipes it).
TEST_F(SessionTickTest, ARefreshThatNeedsASignInParksTheAccountAndEndsTheSession) {
  struct Case {
    const char* name;
    model::CoreError error;
  };
  const Case cases[] = {
      {"what the provider's refresh answers", model::CoreError(model::CoreError::SignInRequired{})},
      {"an account error saying so",
       model::CoreError(AccountError{AccountError::AccountNotActive{}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one engine, and the case before has parked it. Everything that case changed
    // and this one depends on is set back here, including the script position in calls.
    host->events.clear();
    logged.clear();
    engine.session.parked = false;
    engine.session.connection_phase = 3;
    engine.token_refresh.schedule(clock.now());
    tokens->calls = 0;
    tokens->script = {RefreshOutcome(std::unexpected(c.error))};
    (void)tick();
    auto effects = tick();
    // 1000 is the code of an intended end, in contrast to the 4009 sent when the server stops
    // answering.
    EXPECT_EQ(close_code(effects), 1000);
    EXPECT_TRUE(engine.session.parked);
    EXPECT_FALSE(engine.token_refresh.running());
    EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.connection; }),
              ConnectionState::SignInRequired);
    ASSERT_FALSE(host->events.empty());
    EXPECT_EQ(
        host->events.back(),
        (RuntimeEvent{RuntimeEvent::Notice{id(1), SessionNotice{SessionNotice::Unauthorized{}}}}));
    // Guards against the ordinary failure path running as well, which would plan a retry for an
    // account that has to wait for its user.
    for (const auto& l : logged)
      EXPECT_NE(l.message, "token refresh failed; retrying in five minutes");
  }
}

TEST_F(SessionTickTest, AJobThatEndsWithoutAnswerLeavesTheRefreshDue) {
  engine.token_refresh.schedule(clock.now());
  // The empty entry makes the job throw. The first tick starts it, the second notices that it
  // ended without an outcome, and the third starts another because the due time was never moved.
  tokens->script = {std::nullopt, token("tok", in(clock, 1h))};
  (void)tick();
  (void)tick();
  EXPECT_FALSE(engine.token_refresh.running());
  (void)tick();
  EXPECT_EQ(tokens->calls, 2) << "still due: the next tick starts another job";
}

TEST_F(SessionTickTest, ATokenThatArrivesBetweenConnectionsIsNotSentBeforeTheWelcome) {
  engine.token_refresh.schedule(clock.now());
  tokens->script = {token("tok", in(clock, 1h))};
  // The job is started while live; the job's executor does not run until the connection is gone.
  auto first = session_tick(engine, at(), io.get_executor());
  EXPECT_TRUE(engine.token_refresh.running());
  // The refresh job is not tied to the connection: it is still waiting in the executor here and
  // delivers its outcome after the connection is gone.
  end_connection(engine);
  io.run();
  // The next connection has said hello but is not welcomed yet.
  engine.session.connection_phase = 1;
  clock.advance(1s);
  engine.queue.last_activity = clock.now();
  const Instant handled = clock.now();
  auto effects = tick();
  EXPECT_EQ(refreshed_token(effects), nullptr);
  // The token was given one hour before the clock moved by 1 s, so 3599 s remain when it is
  // handled. Less 300 s, the next refresh is due 3299 s later.
  EXPECT_EQ(engine.token_refresh.due_at(), handled + 1h - 1s - 300s)
      << "the next refresh is still scheduled";
  EXPECT_FALSE(engine.token_refresh.running());
}

TEST_F(SessionTickTest, ARefreshStartsOnlyWhenDueLiveAndWithATokenSource) {
  struct Case {
    const char* name;
    std::optional<Duration> due_in;
    std::uint8_t phase;
    bool has_source;
    bool starts;
  };
  const Case cases[] = {
      {"due and live", 0s, 3, true, true},
      {"overdue", -5s, 3, true, true},
      {"not yet due", 1s, 3, true, false},
      {"nothing scheduled", std::nullopt, 3, true, false},
      {"welcomed but not live", 0s, 2, true, false},
      {"no token source", 0s, 3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own source and engine, so neither the call count nor a running job
    // carries over from the case before.
    auto source = std::make_shared<FakeTokenSource>();
    source->script = {token("tok", in(clock, 1h))};
    auto cfg = config();
    cfg.token_source = c.has_source ? source : nullptr;
    Engine e{std::move(cfg)};
    e.session.connection_phase = c.phase;
    e.queue.last_activity = clock.now();
    if (c.due_in) e.token_refresh.schedule(clock.now() + *c.due_in);
    (void)session_tick(e, at(), io.get_executor());
    io.restart();
    io.run();
    // A started job still counts as running although it has already answered, because no second
    // tick has read the outcome.
    EXPECT_EQ(e.token_refresh.running(), c.starts);
    EXPECT_EQ(source->calls, c.starts ? 1 : 0);
  }
}

// ---- expiry ----

TEST_F(SessionTickTest, RingsPastTheirExpiryEndAsMissedAndRetryHoldsLapse) {
  // The expiries sit at 45, 46 and 50 s, so ticks at 44 and 45 s show both sides of the limit:
  // nothing lapses a second early, and an entry whose time is exactly now does.
  engine.presence.incoming_calls["in-old"] = RingingCall{id(5), clock.now() + 45s};
  engine.presence.incoming_calls["in-new"] = RingingCall{id(5), clock.now() + 50s};
  engine.presence.outgoing_calls["out-old"] = RingingCall{id(6), clock.now() + 45s};
  engine.outbox.hold(id(7), clock.now() + 45s);
  engine.outbox.hold(id(8), clock.now() + 46s);
  clock.advance(44s);
  engine.queue.last_activity = clock.now();
  EXPECT_TRUE(tick().empty());
  clock.advance(1s);
  engine.queue.last_activity = clock.now();
  auto effects = tick();
  std::vector<std::string> ended;
  for (const auto& e : effects) {
    // Throws on anything that is not an emitted event, so a stray ping fails the test. This is why
    // activity is renewed before each tick.
    const auto& ev = std::get<Effect::Emit>(e.value).event;
    ended.push_back(event_json(ev));
  }
  const std::string account = text(id(1));
  EXPECT_EQ(ended, (std::vector<std::string>{
                       R"({"type":"callEnded","accountId":")" + account + R"(","channelId":")" +
                           text(id(5)) + R"(","callId":"in-old","end":"missed"})",
                       R"({"type":"callEnded","accountId":")" + account + R"(","channelId":")" +
                           text(id(6)) + R"(","callId":"out-old","end":"missed"})"}));
  EXPECT_EQ(engine.presence.incoming_calls.size(), 1u);
  EXPECT_TRUE(engine.presence.incoming_calls.contains("in-new"));
  EXPECT_TRUE(engine.presence.outgoing_calls.empty());
  EXPECT_EQ(engine.outbox.retry_holds().size(), 1u);
  EXPECT_TRUE(engine.outbox.retry_holds().contains(id(8)));
}

// ---- the tick's order ----

// Stands in for the engine's jobs: each queues a marker event, so the effects show the order.
TickJobs marking_jobs(std::vector<std::string>& calls, bool planned_fails = false) {
  // The jobs capture this helper by value because it is a local of this function; a reference to
  // it would dangle as soon as the jobs are returned.
  auto mark = [&calls](Engine& e, const char* name) {
    calls.push_back(name);
    e.push_event(CoreEvent(model::EventKind::ProfileChanged, std::string("mark:") + name));
  };
  TickJobs j;
  j.apply_retention = [mark](Engine& e, common::Timestamp, Instant) -> EngineResult {
    mark(e, "retention");
    return {};
  };
  j.release_planned_messages = [mark, planned_fails](Engine& e, common::Timestamp,
                                                     Instant) -> EngineResult {
    mark(e, "planned");
    // Fails only after the marker is queued, so the call is recorded in both variants.
    if (planned_fails) return std::unexpected(model::CoreError::store("disk full"));
    return {};
  };
  j.expire_typing = [mark](Engine& e, Instant) { mark(e, "typing"); };
  j.pump_outbox = [mark](Engine& e, Instant) { mark(e, "pump"); };
  j.refresh_presence_subscription = [mark](Engine& e, Instant) { mark(e, "presence"); };
  j.flush_reads = [mark](Engine& e, Instant) { mark(e, "reads"); };
  j.fire_due_reminders = [mark](Engine& e, common::Timestamp, Instant) { mark(e, "reminders"); };
  return j;
}

std::vector<std::string> kinds(const Effects& effects) {
  std::vector<std::string> out;
  for (const auto& e : effects) {
    if (const auto* emit = std::get_if<Effect::Emit>(&e.value)) {
      const std::string_view data = emit->event.data;
      // Cuts off the five characters of "mark:" to leave the job's bare name. Real events appear
      // under their own type, so both can be compared in one list.
      out.emplace_back(data.starts_with("mark:") ? data.substr(5) : emit->event.type());
    } else if (const auto* op = std::get_if<Effect::Op>(&e.value)) {
      out.push_back(std::string(protocol::client_op_type(op->op)));
    } else if (const auto* c = std::get_if<Effect::Close>(&e.value)) {
      out.push_back("close " + std::to_string(c->code));
    }
  }
  return out;
}

// Rows differ only in status and send time, the two things that decide whether a planned message
// is due. Without a send time the row is an ordinary queued message.
store::OutboxRow planned(store::OutboxStatus status, std::optional<common::Timestamp> send_at) {
  store::OutboxRow row;
  row.id = id(9);
  row.channel = id(5);
  row.status = status;
  row.send_at = send_at;
  return row;
}

TEST_F(SessionTickTest, StepsRunInTheirOrderAndTheRefreshComesLast) {
  std::vector<std::string> calls;
  auto jobs = marking_jobs(calls);
  engine.token_refresh.schedule(clock.now());
  tokens->script = {token("tok", in(clock, 1h))};
  (void)tick(jobs);  // starts the refresh
  calls.clear();

  engine.images_changed = true;
  engine.outbox.add(planned(store::OutboxStatus::Queued, clock.wall_now()));
  engine.presence.incoming_calls["c"] = RingingCall{id(5), clock.now()};
  // One jump sets off the remaining conditional steps: 30 s of silence brings the ping, and the
  // ringing call is past its expiry. The due row and the waiting refresh outcome were prepared
  // above.
  clock.advance(30s);
  auto effects = tick(jobs);
  EXPECT_EQ(kinds(effects),
            (std::vector<std::string>{"retention", "planned", "imagesChanged", "ping", "typing",
                                      "callEnded", "pump", "presence", "reads", "reminders",
                                      "auth.refresh"}));
  EXPECT_FALSE(engine.images_changed);
  // "planned" shows up again because the marker job leaves the due row in the outbox. The ping,
  // the ended call and the token are gone, each having been dealt with by the tick before.
  EXPECT_TRUE(kinds(tick(jobs)) ==
              (std::vector<std::string>{"retention", "planned", "typing", "pump", "presence",
                                        "reads", "reminders"}))
      << "imagesChanged is reported once";
}

TEST_F(SessionTickTest, ANoAnswerCloseEndsTheTickBeforeTheOtherJobs) {
  std::vector<std::string> calls;
  // Two unanswered pings and another 30 s of silence are the state just before a 4009. Retention
  // still appears in the result because it runs ahead of the liveness check.
  engine.session.ping_outstanding = 2;
  clock.advance(30s);
  auto effects = tick(marking_jobs(calls));
  EXPECT_EQ(kinds(effects), (std::vector<std::string>{"retention", "close 4009"}));
}

TEST_F(SessionTickTest, ACloseFromTheJobsLeavesTheRefreshOutcomeForTheNextConnection) {
  std::vector<std::string> calls;
  auto jobs = marking_jobs(calls);
  engine.token_refresh.schedule(clock.now());
  tokens->script = {token("tok", in(clock, 1h))};
  (void)tick(jobs);
  // Replaces one job in the middle of the tick with a close. Were the outcome read after it, the
  // token would be used up on a connection that is already ending.
  jobs.pump_outbox = [](Engine& e, Instant) { e.push_close(1000); };
  auto effects = tick(jobs);
  EXPECT_EQ(refreshed_token(effects), nullptr);
  EXPECT_TRUE(engine.token_refresh.running()) << "the outcome stays to be read by a later tick";
}

TEST_F(SessionTickTest, PlannedMessagesAreReleasedOnlyWhenAQueuedOneIsDue) {
  using S = store::OutboxStatus;
  const auto now = clock.wall_now();
  // One microsecond to either side of now, the smallest step of a timestamp, to pin down that a
  // message due exactly now is released.
  const common::Timestamp later{now.micros + 1};
  const common::Timestamp earlier{now.micros - 1};
  struct Case {
    const char* name;
    std::vector<store::OutboxRow> outbox;
    bool released;
  };
  const Case cases[] = {
      {"nothing planned", {planned(S::Queued, std::nullopt)}, false},
      {"planned later", {planned(S::Queued, later)}, false},
      {"due exactly now", {planned(S::Queued, now)}, true},
      {"overdue", {planned(S::Queued, earlier)}, true},
      {"due but already in flight", {planned(S::InFlight, earlier)}, false},
      {"one due among others",
       {planned(S::Queued, later), planned(S::Failed, earlier), planned(S::Queued, earlier)},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    // A new outbox for every case, so rows from the case before can't make a release due.
    engine.outbox = Outbox(c.outbox);
    (void)session_tick(engine, at(), io.get_executor(), marking_jobs(calls));
    EXPECT_EQ(std::ranges::count(calls, "planned"), c.released ? 1 : 0);
  }
}

TEST_F(SessionTickTest, AFailedReleaseIsAWarningAndTheTickGoesOn) {
  std::vector<std::string> calls;
  engine.outbox.add(planned(store::OutboxStatus::Queued, clock.wall_now()));
  (void)tick(marking_jobs(calls, true));
  // Reminders are the last of the marked jobs, so finding them at the end shows that the failed
  // release didn't cut the tick short.
  EXPECT_EQ(calls.back(), "reminders");
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front().message, "could not release planned messages");
  EXPECT_EQ(logged.front().level, common::LogLevel::warn);
}

// ---- the end of a connection ----

store::ChannelRecord channel_record(std::uint8_t n) {
  store::ChannelRecord r;
  r.id = id(n);
  r.name = "c" + std::to_string(n);
  return r;
}

// An account counts as a guest either through the config flag or through the role of its signed-in
// user. An empty role means that the user is not known yet, which alone must not lead to a
// cleanup.
struct EndCase {
  const char* name;
  bool managed_guest;
  std::optional<model::Role> me_role;
  bool cleaned;
};

TEST_F(SessionTickTest, TheEndOfAConnectionEmptiesItsMapsAndCleansAGuestsChannels) {
  const EndCase cases[] = {
      {"member", false, model::Role::member, false},
      {"not yet known", false, std::nullopt, false},
      {"managed guest", true, std::nullopt, true},
      {"signed in as a guest", false, model::Role::guest, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These members are replaced before config() is called, so the engine of this case shares no
    // state, store or host with the one before.
    guest = c.managed_guest;
    auto st = std::make_shared<RuntimeState>();
    state = st;
    store = std::make_shared<store::SqliteStore>(std::move(*store::open_store_memory()));
    host = std::make_shared<RecordingHost>();
    Engine e{config()};
    if (c.me_role) {
      e.meta.me.emplace();
      e.meta.me->user.role = *c.me_role;
    }
    e.session.active = true;
    e.session.connection_phase = 3;
    e.session.ping_outstanding = 1;
    e.first_pass_done = true;
    e.send_op(protocol::ClientOp{protocol::ClientOp::Ping{}}, PendingRequest{}, clock.now());
    e.stream.start_repair(e.context(), id(5), 0, clock.now());
    e.stream.queue_catch_ups({id(6)});
    protocol::ChannelsState partial;
    partial.channels.emplace_back();
    // Announces further parts, so gather_state has no complete state to hand back and the
    // gathering stays open. The end of the connection then has something to drop.
    partial.more = true;
    ASSERT_FALSE(e.stream.gather_state(partial));
    const auto sent = planned(store::OutboxStatus::Queued, std::nullopt);
    e.outbox.add(sent);
    // Puts the row in flight on channel 5, so the emptied in-flight map further down is a real
    // change and not its initial state.
    e.pump_outbox(clock.now());
    ASSERT_EQ(e.outbox.in_flight().at(id(5)), sent.id);
    e.request_fetch(FetchRequest{FetchRequest::Me{}});
    (void)e.take_effects();
    // The channels go into both the store and the shared state, because a cleanup has to empty
    // both. Removing them from one alone would leave the two in disagreement.
    std::vector<store::StoreWrite> puts{store::StoreWrite::PutChannel{channel_record(5)},
                                        store::StoreWrite::PutChannel{channel_record(6)}};
    ASSERT_TRUE(store->write_batch(puts));
    st->with_write([](RuntimeStateData& d) {
      d.channels[id(5)] = channel_record(5);
      d.channels[id(6)] = channel_record(6);
    });
    // Taken before the end so that the change can be measured: a cleanup raises it by one, any
    // other end leaves it alone.
    const auto generation = e.session.generation->load();

    end_connection(e);

    EXPECT_EQ(e.session.connection_phase, 0);
    EXPECT_TRUE(e.queue.pending_requests.empty());
    EXPECT_EQ(e.session.ping_outstanding, 0);
    EXPECT_TRUE(e.stream.repairing().empty());
    EXPECT_TRUE(e.stream.catch_up_queue().empty());
    EXPECT_FALSE(e.stream.gathering_state());
    EXPECT_TRUE(e.outbox.in_flight().empty());
    EXPECT_FALSE(e.first_pass_done);
    const auto left = st->with_read([](const RuntimeStateData& d) { return d.channels.size(); });
    const auto stored = store->channels();
    ASSERT_TRUE(stored);
    std::vector<std::string> events;
    for (const auto& ev : host->events) {
      events.emplace_back(std::get<RuntimeEvent::Emit>(ev.value).event.type());
    }
    if (c.cleaned) {
      EXPECT_EQ(e.session.generation->load(), generation + 1);
      EXPECT_TRUE(e.queue.pending_fetches.empty());
      EXPECT_EQ(left, 0u);
      EXPECT_TRUE(stored->empty());
      // One reset for each of the two removed channels, and the connection change last, so the
      // host hears about the emptied timelines first.
      EXPECT_EQ(events,
                (std::vector<std::string>{"timelineReset", "timelineReset", "connectionChanged"}));
      EXPECT_EQ(std::get<RuntimeEvent::Emit>(host->events[0].value).event.data,
                R"({"accountId":")" + text(id(1)) + R"(","channelId":")" + text(id(5)) + R"("})");
    } else {
      EXPECT_EQ(e.session.generation->load(), generation);
      EXPECT_EQ(left, 2u);
      EXPECT_EQ(stored->size(), 2u);
      EXPECT_EQ(events, (std::vector<std::string>{"connectionChanged"}));
    }
  }
}

TEST_F(SessionTickTest, AParkedAccountKeepsItsReportedStateButNotItsRequests) {
  engine.session.active = true;
  // An expired session parks the account and reports that a sign-in is required. The end of the
  // connection must not replace that state with an ordinary disconnect.
  engine.handle_moved(SessionNotice{SessionNotice::SessionExpired{}});
  engine.send_op(protocol::ClientOp{protocol::ClientOp::Ping{}}, PendingRequest{}, clock.now());
  (void)engine.take_effects();
  // Drops the events of the move itself, so whatever is found afterwards can only come from
  // end_connection.
  host->events.clear();
  end_connection(engine);
  EXPECT_TRUE(engine.queue.pending_requests.empty());
  EXPECT_EQ(engine.session.connection_phase, 0);
  EXPECT_TRUE(host->events.empty());
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.connection; }),
            ConnectionState::SignInRequired);
}

}  // namespace
}  // namespace tressavo::core::engine

// The session task against scripted loopback peers: every wait runs on a manual clock, so the
// tests move time instead of sleeping; the real-time guard only stops a scenario that hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testserver_harness.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "ws_test_support.hpp"

namespace tressavo::core::engine {
namespace {

using namespace tressavo::core::ws::testing;
using namespace std::chrono_literals;

struct NoticeHost : RuntimeHost {
  std::vector<RuntimeEvent> events;
  void on_event(RuntimeEvent e) override { events.push_back(std::move(e)); }
  bool saw_notice() const {
    for (const auto& e : events) {
      if (std::holds_alternative<RuntimeEvent::Notice>(e.value)) return true;
    }
    return false;
  }
};

Bytes close_payload(std::uint16_t code) {
  return {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
}

void put_str(Bytes& out, std::string_view s) {
  if (s.size() < 32) {
    out.push_back(static_cast<std::uint8_t>(0xA0 | s.size()));
  } else {
    out.push_back(0xD9);
    out.push_back(static_cast<std::uint8_t>(s.size()));
  }
  out.insert(out.end(), s.begin(), s.end());
}

// The server's "moved" frame as the wire carries it: {t: "moved", d: {url}}.
Bytes moved_frame(std::string_view url) {
  Bytes m{0x82};
  put_str(m, "t");
  put_str(m, "moved");
  put_str(m, "d");
  m.push_back(0x81);
  put_str(m, "url");
  put_str(m, url);
  return frame(0x2, m);
}

constexpr std::uint8_t op_binary = 0x2, op_close = 0x8;

// One account's session task and the loopback servers it talks to.
class Rig {
 public:
  using Script = std::function<asio::awaitable<void>(tcp::socket&, int)>;

  explicit Rig(SessionOptions extra = {}) : options_(std::move(extra)) {
    options_.clock = clock;
    options_.mailbox = mailbox;
    if (!options_.random) options_.random = [] { return ~std::uint64_t{0}; };
  }

  ~Rig() {
    if (started_ && !ended) {
      stop();
      run_until([&] { return ended; });
    }
    for (auto& a : acceptors_) a->close();
    io.run_for(50ms);
  }

  // A listening server; each accepted connection runs script with its number (from 0).
  std::uint16_t serve(Script script) {
    auto& a = acceptors_.emplace_back(
        std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)));
    auto* acceptor = a.get();
    asio::co_spawn(
        io,
        [this, acceptor, script = std::move(script)]() -> asio::awaitable<void> {
          for (int n = 0;; ++n) {
            auto [ec, s] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            ++accepted;
            auto socket = std::make_shared<tcp::socket>(std::move(s));
            asio::co_spawn(
                io, [socket, script, n]() -> asio::awaitable<void> { co_await script(*socket, n); },
                asio::detached);
          }
        },
        asio::detached);
    return acceptor->local_endpoint().port();
  }

  void start(std::uint16_t port, bool active = true, std::uint64_t user_seq = 0) {
    Uuid device;
    device.bytes[15] = 2;
    auto c = testserver::engine_config(port, device, state, host);
    c.meta.user_seq = user_seq;
    auto engine = std::make_unique<Engine>(std::move(c));
    engine->session.active = active;
    commands.emplace(mailbox->command_sender());
    started_ = true;
    asio::co_spawn(io, run_session(std::move(engine), options_), [this](std::exception_ptr e) {
      ended = true;
      if (e) failure = e;
    });
  }

  void send(RuntimeCommand::Value v) {
    RuntimeCommand cmd{std::move(v)};
    ASSERT_TRUE(commands->try_send(std::move(cmd)).has_value());
  }

  void stop() {
    auto [tx, rx] = runtime::make_oneshot<runtime::Done>();
    stopped.emplace(std::move(rx));
    send(RuntimeCommand::Stop{std::move(tx)});
  }

  // Runs the loop until pred holds; false (and a failure) when the scenario hangs.
  bool run_until(const std::function<bool()>& pred) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "scenario did not reach its state";
        return false;
      }
      io.run_for(2ms);
      io.restart();
    }
    if (failure) std::rethrow_exception(failure);
    return true;
  }

  // The task waits on the clock with nothing else to do (a back-off or a tick).
  std::optional<runtime::Duration> waiting_for() const {
    auto d = clock->next_deadline();
    if (!d) return std::nullopt;
    return *d - clock->now();
  }

  ConnectionState connection() const {
    return state->with_read([](const RuntimeStateData& d) { return d.connection; });
  }

  bool stop_answered() {
    if (!stopped) return false;
    auto r = stopped->try_get();
    return std::holds_alternative<runtime::Done>(r);
  }

  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<SessionMailbox> mailbox = std::make_shared<SessionMailbox>(clock);
  std::shared_ptr<NoticeHost> host = std::make_shared<NoticeHost>();
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::optional<SessionMailbox::CommandSender> commands;
  std::optional<runtime::OneShotReceiver<runtime::Done>> stopped;
  int accepted = 0;
  bool ended = false;
  std::exception_ptr failure;

 private:
  SessionOptions options_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  bool started_ = false;
};

// What the client sent after the hello, as the peer saw it.
struct PeerLog {
  int hellos = 0;
  int binaries = 0;                    // binary frames after the hello
  std::optional<std::uint16_t> close;  // the client's close code
  bool eof_without_close = false;
  Bytes hello;  // the hello's payload
};

asio::awaitable<void> read_rest(tcp::socket& s, PeerLog& log) {
  for (;;) {
    auto f = co_await read_client_frame(s);
    if (f.eof) {
      if (!log.close) log.eof_without_close = true;
      co_return;
    }
    const auto op = f.b0 & 0x0F;
    if (op == op_close) {
      log.close = f.payload.size() >= 2
                      ? static_cast<std::uint16_t>((f.payload[0] << 8) | f.payload[1])
                      : std::uint16_t{1005};
    } else if (op == op_binary) {
      ++log.binaries;
    }
  }
}

asio::awaitable<void> read_hello(tcp::socket& s, PeerLog& log) {
  co_await accept_upgrade(s);
  auto hello = co_await read_client_frame(s);
  if (!hello.eof && (hello.b0 & 0x0F) == op_binary) {
    ++log.hellos;
    log.hello = std::move(hello.payload);
  }
}

TEST(SessionLifecycle, TheHelloAsksForTheUserEventsAfterTheStoredSequence) {
  Rig rig;
  PeerLog log;
  const auto port = rig.serve([&](tcp::socket& s, int) -> asio::awaitable<void> {
    co_await read_hello(s, log);
    co_await read_rest(s, log);
  });
  rig.start(port, true, 4242);
  ASSERT_TRUE(rig.run_until([&] { return log.hellos == 1; }));
  // "user_seq" then 4242 as a MessagePack uint 16.
  const Bytes key{'u', 's', 'e', 'r', '_', 's', 'e', 'q', 0xCD, 0x10, 0x92};
  EXPECT_NE(std::search(log.hello.begin(), log.hello.end(), key.begin(), key.end()),
            log.hello.end());
  rig.stop();
  ASSERT_TRUE(rig.run_until([&] { return rig.ended; }));
}

TEST(SessionLifecycle, ServerCloseCodes) {
  struct Case {
    const char* name;
    std::uint16_t server_code;
    std::uint16_t answered;  // the client's close frame
    ConnectionState after;
    bool notice;  // a session notice reached the manager
  };
  const Case cases[] = {
      {"normal", 1000, 1000, ConnectionState::Offline, false},
      {"server error code goes back as it is", 1011, 1011, ConnectionState::Offline, false},
      {"unauthorized parks for sign-in", 4001, 1000, ConnectionState::SignInRequired, true},
      {"session expired", 4002, 1000, ConnectionState::SignInRequired, true},
      {"session revoked", 4003, 1000, ConnectionState::SignInRequired, true},
      {"client too old", 4006, 1000, ConnectionState::UpdateRequired, true},
      {"no answer in time is echoed", 4009, 4009, ConnectionState::Offline, false},
      {"a server move without an address backs off", 4004, 1000, ConnectionState::Offline, false},
      {"other private codes become normal", 4100, 1000, ConnectionState::Offline, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    PeerLog log;
    bool peer_done = false;
    const auto port = rig.serve([&](tcp::socket& s, int n) -> asio::awaitable<void> {
      if (n > 0) co_return;
      co_await read_hello(s, log);
      co_await write_bytes(s, frame(op_close, close_payload(c.server_code)));
      co_await read_rest(s, log);
      peer_done = true;
    });
    rig.start(port);
    ASSERT_TRUE(rig.run_until([&] { return peer_done && rig.connection() == c.after; }));
    EXPECT_EQ(log.hellos, 1);
    EXPECT_EQ(log.close, c.answered);
    EXPECT_EQ(rig.host->saw_notice(), c.notice);
    if (c.notice) {
      // Parked: no further attempt, and no back-off wait.
      rig.io.run_for(20ms);
      EXPECT_EQ(rig.accepted, 1);
      EXPECT_EQ(rig.waiting_for(), std::nullopt);
    } else {
      ASSERT_TRUE(rig.run_until([&] { return rig.waiting_for().has_value(); }));
    }
    rig.stop();
    ASSERT_TRUE(rig.run_until([&] { return rig.ended; }));
    EXPECT_TRUE(rig.stop_answered());
  }
}

// Connections refused one after another: each wait is drawn up to base x 2^n, capped at 30 s.
// The random source hands the limit itself, so each wait is exactly its limit.
TEST(SessionLifecycle, BackOffSeriesDoublesUpToTheCap) {
  const std::vector<runtime::Duration> limits = {1ms,    2ms,    4ms,     8ms,   16ms,   32ms,
                                                 64ms,   128ms,  256ms,   512ms, 1024ms, 2048ms,
                                                 4096ms, 8192ms, 16384ms, 30s,   30s,    30s};
  std::size_t draws = 0;
  SessionOptions o;
  o.reconnect_base = 1ms;
  o.random = [&] {
    const auto i = std::min(draws++, limits.size() - 1);
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(limits[i]).count());
  };
  Rig rig(o);
  // A port with no listener: every attempt is refused at once.
  std::uint16_t closed_port;
  {
    tcp::acceptor probe(rig.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  rig.start(closed_port);
  for (std::size_t i = 0; i < limits.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(rig.run_until([&] { return draws == i + 1 && rig.waiting_for().has_value(); }));
    EXPECT_EQ(*rig.waiting_for(), limits[i]);
    EXPECT_EQ(rig.connection(), ConnectionState::Offline);
    rig.clock->advance(limits[i]);
  }
}

// Every attempt is reported as it begins, so the page can show the account connecting; the
// failed attempt then reports offline.
TEST(SessionLifecycle, EachAttemptIsReportedAsConnectingThenOffline) {
  Rig rig;
  std::uint16_t closed_port;
  {
    tcp::acceptor probe(rig.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  auto states = [&] {
    std::vector<std::string> out;
    for (const auto& e : rig.host->events) {
      const auto* emit = std::get_if<RuntimeEvent::Emit>(&e.value);
      if (!emit || emit->event.type() != "connectionChanged") continue;
      const auto& data = emit->event.data;
      const auto at = data.find(R"("state":")");
      if (at == std::string::npos) continue;
      const auto from = at + 9;
      out.push_back(data.substr(from, data.find('"', from) - from));
    }
    return out;
  };
  rig.start(closed_port);
  // The attempt's own deadline is a timer too: wait for the back-off that follows its failure.
  ASSERT_TRUE(rig.run_until([&] { return states().size() >= 2 && rig.waiting_for().has_value(); }));
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "offline"}));
  rig.clock->advance(*rig.waiting_for());
  ASSERT_TRUE(rig.run_until([&] { return states().size() >= 4 && rig.waiting_for(); }));
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "offline", "connecting", "offline"}));
}

// A command during the back-off wait is served at once; a network change ends the wait.
TEST(SessionLifecycle, NetworkChangeDuringBackOffReconnectsAtOnce) {
  SessionOptions o;
  o.random = [] { return ~std::uint64_t{0}; };
  Rig rig(o);
  std::uint16_t closed_port;
  {
    tcp::acceptor probe(rig.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  rig.start(closed_port);
  ASSERT_TRUE(rig.run_until([&] { return rig.waiting_for().has_value(); }));
  const auto first_wait = *rig.waiting_for();
  EXPECT_GT(first_wait, 0ms);
  const auto events_seen = rig.host->events.size();
  rig.send(RuntimeCommand::NetworkChanged{});
  // The next attempt fails too and waits again, this time drawn from a reset series.
  ASSERT_TRUE(rig.run_until([&] {
    return rig.host->events.size() > events_seen && rig.waiting_for().has_value() &&
           *rig.waiting_for() <= 500ms;
  }));
}

TEST(SessionLifecycle, StopDuringConnectEndsAfterTheAttempt) {
  Rig rig;
  bool upgrade_asked = false;
  asio::steady_timer hold(rig.io, std::chrono::hours(1));
  const auto port = rig.serve([&](tcp::socket& s, int) -> asio::awaitable<void> {
    co_await read_head(s);  // and never answer
    upgrade_asked = true;
    auto [ec] = co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  });
  rig.start(port);
  ASSERT_TRUE(rig.run_until([&] { return upgrade_asked; }));
  EXPECT_EQ(rig.connection(), ConnectionState::Connecting);
  rig.stop();
  rig.io.run_for(20ms);
  EXPECT_FALSE(rig.ended) << "the attempt runs to its outcome first";
  rig.clock->advance(connect_deadline);
  ASSERT_TRUE(rig.run_until([&] { return rig.ended; }));
  EXPECT_TRUE(rig.stop_answered());
  hold.cancel();
}

// A server that stops reading while it floods pings: the answering pongs fill the socket until
// one cannot be written. The task then serves nothing (its inbound queue fills up) until the
// write deadline drops the connection; then it answers Stop.
TEST(SessionLifecycle, PeerThatStopsReadingDoesNotHoldStop) {
  SessionOptions o;
  o.write_limit = 5s;
  Rig rig(o);
  std::size_t chunks = 0;
  const auto port = rig.serve([&](tcp::socket& s, int n) -> asio::awaitable<void> {
    if (n > 0) co_return;
    s.set_option(asio::socket_base::receive_buffer_size(4096));
    co_await accept_upgrade(s);
    Bytes chunk;
    const Bytes ping = frame(0x9, fill(125, 0x70));
    for (int i = 0; i < 1000; ++i) chunk.insert(chunk.end(), ping.begin(), ping.end());
    for (;;) {
      auto [ec, written] =
          co_await asio::async_write(s, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++chunks;
    }
  });
  rig.start(port);
  // Held by a pong: the flood stops moving, the client's input queue stays full and the only
  // timer is that pong's write deadline.
  std::size_t last = 0;
  int still_rounds = 0;
  ASSERT_TRUE(rig.run_until([&] {
    const bool held = chunks > 0 && chunks == last && rig.waiting_for() == 5s &&
                      rig.mailbox->queued(runtime::Source::Inbound) == ws::ws_inbound_capacity;
    still_rounds = held ? still_rounds + 1 : 0;
    last = chunks;
    return still_rounds >= 300;
  }));
  rig.stop();
  rig.io.run_for(20ms);
  EXPECT_FALSE(rig.ended) << "a pong was still being written";
  rig.clock->advance(5s);
  ASSERT_TRUE(rig.run_until([&] { return rig.ended; }));
  EXPECT_TRUE(rig.stop_answered());
}

// Pongs withheld: after 30 s of silence a ping, after 30 s more a second one, and 30 s after
// that the session closes with 4009 and backs off.
TEST(SessionLifecycle, WithheldPongsCloseWith4009AfterTwoPings) {
  Rig rig;
  PeerLog log;
  bool peer_done = false;
  const auto port = rig.serve([&](tcp::socket& s, int n) -> asio::awaitable<void> {
    if (n > 0) co_return;
    co_await read_hello(s, log);
    co_await read_rest(s, log);
    peer_done = true;
  });
  rig.start(port);
  ASSERT_TRUE(rig.run_until([&] { return log.hellos == 1 && rig.waiting_for().has_value(); }));
  const int expected_pings[] = {0, 1, 2};
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(log.binaries, expected_pings[step]);
    EXPECT_FALSE(log.close);
    // One second short of the limit nothing is sent; at the limit the tick acts.
    rig.clock->advance(29s);
    rig.io.run_for(20ms);
    EXPECT_EQ(log.binaries, expected_pings[step]);
    rig.clock->advance(1s);
    if (step < 2) {
      ASSERT_TRUE(rig.run_until([&] { return log.binaries == expected_pings[step] + 1; }));
    }
  }
  ASSERT_TRUE(rig.run_until([&] { return peer_done; }));
  EXPECT_EQ(log.binaries, 2);
  EXPECT_EQ(log.close, std::optional<std::uint16_t>(4009));
  ASSERT_TRUE(rig.run_until([&] { return rig.connection() == ConnectionState::Offline; }));
}

// A server move to another port of the same host reconnects there at once; a move to a foreign
// host is refused and backs off.
TEST(SessionLifecycle, ServerMove) {
  struct Case {
    const char* name;
    bool same_host;
    bool reconnects_at_once;
  };
  const Case cases[] = {{"to the same host", true, true}, {"to a foreign host", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    int moved_to_hellos = 0;
    PeerLog log;
    const auto target = rig.serve([&](tcp::socket& s, int) -> asio::awaitable<void> {
      PeerLog l;
      co_await read_hello(s, l);
      moved_to_hellos += l.hellos;
      co_await drain(s);
    });
    const std::string url =
        c.same_host ? "http://127.0.0.1:" + std::to_string(target) : "https://elsewhere.test";
    const auto origin = rig.serve([&](tcp::socket& s, int n) -> asio::awaitable<void> {
      if (n > 0) co_return;
      co_await read_hello(s, log);
      co_await write_bytes(s, moved_frame(url));
      co_await write_bytes(s, frame(op_close, close_payload(4004)));
      co_await read_rest(s, log);
    });
    rig.start(origin);
    if (c.reconnects_at_once) {
      ASSERT_TRUE(rig.run_until([&] { return moved_to_hellos == 1; }));
      EXPECT_TRUE(rig.host->saw_notice());
    } else {
      ASSERT_TRUE(rig.run_until([&] { return log.close && rig.waiting_for().has_value(); }));
      EXPECT_FALSE(rig.host->saw_notice());
      EXPECT_EQ(moved_to_hellos, 0);
    }
  }
}

// An inactive account holds no connection until it is made active, and returns to idle when
// made inactive while live.
TEST(SessionLifecycle, ActiveSwitch) {
  Rig rig;
  PeerLog log;
  bool peer_done = false;
  const auto port = rig.serve([&](tcp::socket& s, int) -> asio::awaitable<void> {
    co_await read_hello(s, log);
    co_await read_rest(s, log);
    peer_done = true;
  });
  rig.start(port, false);
  rig.io.run_for(20ms);
  EXPECT_EQ(rig.accepted, 0);
  rig.send(RuntimeCommand::SetActive{true});
  ASSERT_TRUE(rig.run_until([&] { return log.hellos == 1; }));
  rig.send(RuntimeCommand::SetActive{false});
  ASSERT_TRUE(rig.run_until([&] { return peer_done; }));
  EXPECT_EQ(log.close, std::optional<std::uint16_t>(1000));
  ASSERT_TRUE(rig.run_until([&] { return rig.connection() == ConnectionState::Idle; }));
  rig.io.run_for(20ms);
  EXPECT_EQ(rig.accepted, 1);
}

// The task ends when the last command sender is gone.
TEST(SessionLifecycle, EndsWhenTheLastSenderDrops) {
  Rig rig;
  rig.start(1, false);
  rig.io.run_for(10ms);
  EXPECT_FALSE(rig.ended);
  rig.commands.reset();
  ASSERT_TRUE(rig.run_until([&] { return rig.ended; }));
}

}  // namespace
}  // namespace tressavo::core::engine

// The connection against a scripted peer that writes canned bytes, for every server
// misbehaviour a real server library would not produce.
#include <atomic>
#include <optional>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "velmora/account/tls.hpp"
#include "ws_test_support.hpp"

namespace tressavo::core::ws::testing {
namespace {

using Upgrade = ScriptedPeer;

// The peer records the request heads of two connections to the same target. The first is compared
// in full, and the second only has to differ in its key.
TEST_F(Upgrade, RequestIsExactAndEveryConnectionGetsANewKey) {
  std::vector<std::string> heads;
  for (int i = 0; i < 2; ++i) {
    run(
        [&](tcp::socket& s) -> asio::awaitable<void> {
          heads.push_back(co_await accept_upgrade(s));
        },
        [&]() -> asio::awaitable<void> {
          auto c = co_await connect();
          EXPECT_TRUE(c.has_value()) << c.error().display();
          if (c) co_await (*c)->close(1000);
        });
  }
  ASSERT_EQ(heads.size(), 2u);
  const std::string key = header_value(heads[0], "Sec-WebSocket-Key");
  // Sixteen bytes in base64 give 24 characters, two of them padding.
  EXPECT_EQ(key.size(), 24u);
  // The key is random, so it is taken from the received head and put into the expected request.
  // All other bytes, including header order and line ends, must then match exactly.
  EXPECT_EQ(heads[0],
            protocol::build_upgrade_request("127.0.0.1:" + std::to_string(port()), "/v1/ws", key));
  EXPECT_NE(header_value(heads[1], "Sec-WebSocket-Key"), key);
}

// Every response is a function of the key the client sent, because a valid accept value can only
// be made from that key. The cases then vary one thing at a time around the good response.
TEST_F(Upgrade, ResponseCases) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& key)> response;
    std::string want;  // "" when the upgrade succeeds
  };
  const auto accept = [](const std::string& key) {
    return "Sec-WebSocket-Accept: " + protocol::websocket_accept_key(key) + "\r\n";
  };
  const Case cases[] = {
      {"good", [](const std::string& k) { return good_response(k); }, ""},
      {"wrong accept value",
       [](const std::string&) {
         // A fixed accept value cannot match a key that is drawn at random for this connection.
         return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: "
                "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
       },
       "protocol: websocket handshake: bad Sec-WebSocket-Accept"},
      {"status 200",
       [&](const std::string& k) { return "HTTP/1.1 200 OK\r\n" + accept(k) + "\r\n"; },
       "network: websocket upgrade refused: HTTP/1.1 200 OK"},
      {"head of 8192 bytes without its end",
       [](const std::string&) { return "HTTP/1.1 101 x\r\nX: " + std::string(9000, 'a'); },
       "protocol: websocket handshake response too large"},
      {"head ending exactly at byte 8192",
       [&](const std::string& k) {
         std::string h = "HTTP/1.1 101 Switching Protocols\r\n" + accept(k) + "X: ";
         // The filler is sized so that the head, with the four closing bytes, is exactly
         // ws_head_max long. With a limit of 8192, the status line (34), the accept line (52) and
         // "X: " (3) make 89 bytes, the filler is 8099, and 89 + 8099 + 4 = 8192. The limit is
         // thus inclusive.
         h += std::string(protocol::ws_head_max - h.size() - 4, 'a');
         return h + "\r\n\r\n";
       },
       ""},
      {"stream ends inside the head",
       [](const std::string&) { return std::string("HTTP/1.1 101 Switching"); },
       "network: websocket: unexpected end of file"},
  };
  for (const auto& c : cases) {
    std::string got = "unset";
    run(
        [&](tcp::socket& s) -> asio::awaitable<void> {
          const std::string head = co_await read_head(s);
          co_await write_bytes(s, as_bytes(c.response(header_value(head, "Sec-WebSocket-Key"))));
          error_code ignored;
          // Shutting down the sending side gives the client an end of stream after the canned
          // bytes. The truncated head depends on it: without it the client would go on waiting for
          // the rest.
          s.shutdown(tcp::socket::shutdown_send, ignored);
          // The socket is kept until the client has finished, so that the peer does not tear the
          // connection down under a client still reading.
          co_await at_eof(s);
        },
        [&]() -> asio::awaitable<void> {
          auto conn = co_await connect();
          // Success is recorded as an empty string, which lets one comparison cover both outcomes.
          got = conn ? "" : conn.error().display();
          if (conn) co_await (*conn)->close(1000);
        });
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The target is fetched before the acceptor closes, so it names a port that had a listener a
// moment ago and now has none.
TEST_F(Upgrade, NoListenerIsAConnectFailure) {
  const auto t = target();
  acceptor_.close();
  std::string got;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        auto c = co_await connect_websocket(io_.get_executor(), t, "/v1/ws");
        got = c ? "" : c.error().display();
      },
      asio::detached);
  io_.run();
  // Only the prefix is compared, because the rest is the system's own error text and differs
  // between platforms.
  EXPECT_TRUE(got.starts_with("network: websocket connect: ")) << got;
}

// The peer reads the whole request and then stays connected without a reply. Neither data nor an
// end of stream reaches the client, which leaves the deadline as the only way out.
TEST_F(Upgrade, DeadlineEndsASilentAttempt) {
  std::optional<protocol::WsError> got;
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await read_head(s);
        co_await at_eof(s);
      },
      [&]() -> asio::awaitable<void> {
        WsConnectOptions options;
        options.deadline = std::chrono::milliseconds(20);
        auto c = co_await connect(options);
        if (!c) got = c.error();
      });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, protocol::WsErrorKind::TimedOut);
}

// TCP connects normally here and the silence begins afterwards, so a deadline that covered only
// the connect step would leave this attempt hanging.
TEST_F(Upgrade, DeadlineCoversTheTlsHandshake) {
  auto ctx = velmora::account::tls_client_config();
  ASSERT_TRUE(ctx.has_value());
  std::optional<protocol::WsError> got;
  const WsTarget tls_target{"localhost", port(), true};
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await drain(s);  // takes the client hello, never answers
      },
      [&]() -> asio::awaitable<void> {
        WsConnectOptions options;
        options.deadline = std::chrono::milliseconds(20);
        // The context was checked with an ASSERT before the coroutines start. That macro returns
        // from the function with a plain return, which a coroutine does not allow.
        options.tls_context = *ctx;
        auto c = co_await connect_websocket(io_.get_executor(), tls_target, "/v1/ws", options);
        if (!c) got = c.error();
      });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, protocol::WsErrorKind::TimedOut);
}

// The deadline passes while a host name lookup is finishing, as on a loaded machine: the
// lookup's answer and the deadline are handled in the same pass, answer first. The attempt must
// end as timed out instead of connecting on a socket the deadline already closed, after which
// nothing bounded it (a peer that never answers the TLS handshake held the client for good).
TEST_F(Upgrade, ALookupThatEndsAsTheDeadlinePassesStillTimesOut) {
  auto ctx = velmora::account::tls_client_config();
  ASSERT_TRUE(ctx.has_value());
  std::optional<protocol::WsError> got;
  bool peer_connected = false;
  const auto endpoint = tcp::endpoint(asio::ip::make_address("127.0.0.1"), port());
  // Named, not a temporary inside the co_await: g++ 12 destroys those twice.
  const WsTarget target{"localhost", port(), true};
  run(
      [&](tcp::socket&) -> asio::awaitable<void> {
        peer_connected = true;  // and hangs up: a late connection fails at once, not in 60 s
        co_return;
      },
      [&]() -> asio::awaitable<void> {
        WsConnectOptions options;
        options.deadline = std::chrono::milliseconds(20);
        options.tls_context = *ctx;
        options.lookup = [&](std::string, std::uint16_t) -> asio::awaitable<WsLookupResult> {
          auto ex = co_await asio::this_coro::executor;
          // The answer comes 10 ms in, the deadline at 20 ms; the thread is held past both, so
          // the next pass over due timers finds them together.
          asio::steady_timer answer(ex, std::chrono::milliseconds(10));
          asio::post(io_, [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); });
          error_code ignored;
          co_await answer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          // The lookup reports success with an endpoint that really listens. Nothing but the
          // passed deadline can therefore keep the attempt from connecting.
          co_return WsLookupResult{error_code{}, {endpoint}};
        };
        auto c = co_await connect_websocket(io_.get_executor(), target, "/v1/ws", options);
        if (!c) got = c.error();
      });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, protocol::WsErrorKind::TimedOut) << got->display();
  EXPECT_FALSE(peer_connected) << "no connection is made once the deadline has passed";
}

// The target's host is written with brackets, as in a URL. Connecting needs the bare address,
// while the Host header needs the brackets, so both the connection and the header are checked.
TEST(UpgradeIpv6, BracketsStayInTheHostHeaderOnly) {
  asio::io_context io;
  error_code ec;
  tcp::acceptor acceptor(io);
  acceptor.open(tcp::v6(), ec);
  // Each step runs only if the one before it succeeded, so `ec` keeps the first failure. A machine
  // without an IPv6 loopback then skips the test and does not fail it.
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
  if (!ec) acceptor.listen(1, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback: " << ec.message();
  const std::uint16_t port = acceptor.local_endpoint().port();
  const WsTarget v6_target{"[::1]", port, false};
  std::string head;
  bool connected = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [aec, s] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (aec) co_return;
        head = co_await accept_upgrade(s);
        // Returning earlier would destroy the socket while the client may still be in its closing
        // steps.
        co_await at_eof(s);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto c = co_await connect_websocket(io.get_executor(), v6_target, "/v1/ws");
        connected = c.has_value();
        if (c) co_await (*c)->close(1000);
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(connected);
  EXPECT_EQ(header_value(head, "Host"), "[::1]:" + std::to_string(port));
}

// Fails without touching the buffer, in place of the random source that connections use.
common::Result<void, protocol::WsError> failing_random(std::span<std::uint8_t>) {
  return std::unexpected(protocol::WsError::network("websocket: random source failed"));
}

// Random bytes are needed as early as the upgrade key, so the attempt itself fails, and the
// source's error must come back unchanged.
TEST_F(Upgrade, FailingRandomSourceFailsTheAttempt) {
  std::string got;
  run([&](tcp::socket& s) -> asio::awaitable<void> { co_await at_eof(s); },
      [&]() -> asio::awaitable<void> {
        WsConnectOptions options;
        options.random = &failing_random;
        auto c = co_await connect(options);
        got = c ? "" : c.error().display();
      });
  EXPECT_EQ(got, "network: websocket: random source failed");
}

// ---- frames from the server ----

using ServerFrames = ScriptedPeer;

// Each case feeds raw frames to the reader and lists what arrives at the receiver, in order, as
// text from describe(). The list ends at the first error or close, so `want` also shows which
// cases end the stream.
TEST_F(ServerFrames, ReaderResults) {
  struct Case {
    const char* name;
    Bytes frames;  // written together with the upgrade response
    std::vector<std::string> want;
  };
  // The peer shuts down its sending side after the frames. A case whose frames are all valid but
  // hold no close therefore ends with this error.
  const std::string early_eof = "error network: websocket: early eof";
  // Fragments count together towards the limit: 30000 + 35536 = 65536 bytes pass, and one byte
  // more is refused. A ping between fragments is delivered at once, ahead of the joined message of
  // 100 + 50 = 150 bytes. An empty close is reported as 1005, and the bytes 0x0F 0xA1 are read
  // high byte first, as 4001.
  const Case cases[] = {
      {"bytes after the head are the first frame", frame(2, {1, 2, 3}), {"binary 3", early_eof}},
      {"ping between fragments",
       cat({frame(2, fill(100), {.fin = false}), frame(9, fill(125)), frame(0, fill(50))}),
       {"ping 125", "binary 150", early_eof}},
      {"65536 bytes over fragments",
       cat({frame(2, fill(30000), {.fin = false}), frame(0, fill(35536))}),
       {"binary 65536", early_eof}},
      {"65537 bytes over fragments",
       cat({frame(2, fill(30000), {.fin = false}), frame(0, fill(35537))}),
       {"error protocol: websocket: message too large"}},
      {"masked frame",
       frame(2, {1}, {.masked = true}),
       {"error protocol: websocket: server frames must not be masked"}},
      {"reserved bits",
       frame(2, {1}, {.rsv = 0x10}),
       {"error protocol: websocket: reserved bits set"}},
      {"ping of 126 bytes",
       frame(9, fill(126)),
       {"error protocol: websocket: illegal control frame"}},
      {"text frame", frame(1, as_bytes("hi")), {"error protocol: websocket: text frame"}},
      {"reserved opcode", frame(3, {}), {"error protocol: websocket: unexpected opcode"}},
      {"empty close", frame(8, {}), {"close 1005"}},
      {"close 4001", frame(8, {0x0F, 0xA1}), {"close 4001"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    run(
        [&](tcp::socket& s) -> asio::awaitable<void> {
          // The frames are handed over together with the response, so the client may receive them
          // in the same read as the head. Bytes behind the head must reach the frame reader and
          // not be dropped.
          co_await accept_upgrade(s, c.frames);
          error_code ignored;
          s.shutdown(tcp::socket::shutdown_send, ignored);
          co_await at_eof(s);
        },
        [&]() -> asio::awaitable<void> {
          auto conn = co_await connect();
          if (!conn) {
            // The prefix keeps a failed connect apart from an error reported by the reader.
            got.push_back("connect " + conn.error().display());
            co_return;
          }
          WsInbound inbound(io_.get_executor());
          (*conn)->start_reader(inbound.sink());
          for (;;) {
            auto r = co_await inbound.receive();
            if (!r) break;
            got.push_back(describe(*r));
            // Error and close are final results, so waiting for another message after them would
            // be pointless.
            if (!r->has_value() || std::holds_alternative<protocol::WsMessage::Close>((*r)->value))
              break;
          }
          // Closing with 1006 sends no close frame, see CloseRules, so it also suits a connection
          // that has already failed.
          co_await (*conn)->close(1006);
        });
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The sink holds the first message at a gate while the peer has already written all four frames. A
// reader that did not wait for its sink would raise `delivered` above 1 before the gate opens.
TEST_F(ServerFrames, ReaderWaitsWhileTheReceiverIsBusy) {
  int delivered = 0;
  bool peer_wrote = false;
  // Lives outside the coroutines because the sink waits on it while the client coroutine carries
  // on. It is filled in later, just before the reader starts.
  std::optional<asio::steady_timer> gate;
  // Built outside the coroutines: g++ 12 miscompiles braced lists inside them.
  const Bytes frames = cat({frame(2, {1}), frame(2, {2}), frame(2, {3}), frame(8, {})});
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await accept_upgrade(s, frames);
        peer_wrote = true;
        co_await at_eof(s);
      },
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect();
        EXPECT_TRUE(conn.has_value());
        if (!conn) co_return;
        gate.emplace(io_, asio::steady_timer::time_point::max());
        (*conn)->start_reader([&](protocol::WsReadResult) -> asio::awaitable<bool> {
          ++delivered;
          // as_tuple turns the cancel into a returned error code. With plain use_awaitable it
          // would throw inside the sink.
          if (delivered == 1) co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
          co_return true;
        });
        // Let everything that is ready run; the reader must still hold at the first message.
        asio::steady_timer tick(io_);
        // Waits in steps of 1 ms, at most 5000 of them, until the peer has written. If that never
        // happens the loop still ends and the check below fails.
        for (int i = 0; i < 5000 && !peer_wrote; ++i) {
          tick.expires_after(std::chrono::milliseconds(1));
          co_await tick.async_wait(asio::use_awaitable);
        }
        EXPECT_TRUE(peer_wrote);
        // Twenty turns through the io_context give a reader that ignores the gate the chance to
        // deliver the second message, which the next check would catch.
        for (int i = 0; i < 20; ++i) co_await asio::post(io_, asio::use_awaitable);
        EXPECT_EQ(delivered, 1);
        gate->cancel();
        // The bound turns a stuck reader into a failed count instead of an endless test. Four
        // deliveries are expected: three binary messages and the close.
        for (int i = 0; i < 100000 && delivered < 4; ++i) {
          co_await asio::post(io_, asio::use_awaitable);
        }
        co_await (*conn)->close(1000);
      });
  EXPECT_EQ(delivered, 4);
}

// Eleven messages pass through a queue made with size 2, so the reader has to stop and resume
// repeatedly while the receiver drains it. None may be lost or change places.
TEST_F(ServerFrames, BoundedQueueKeepsOrderUnderBackpressure) {
  std::vector<std::string> got;
  Bytes frames;
  // The payload length serves as the message's number: message 7 has 7 bytes and is described as
  // "binary 7".
  for (std::uint8_t i = 1; i <= 10; ++i) frames = cat({frames, frame(2, fill(i))});
  // 0x03E8 is 1000, the code expected at the end of the list.
  frames = cat({frames, frame(8, {0x03, 0xE8})});
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await accept_upgrade(s, frames);
        co_await at_eof(s);
      },
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect();
        if (!conn) co_return;
        WsInbound inbound(io_.get_executor(), 2);
        (*conn)->start_reader(inbound.sink());
        while (auto r = co_await inbound.receive()) {
          got.push_back(describe(*r));
          // Stops after the ten binary messages and the close, without asking for a twelfth that
          // the peer never sends.
          if (got.size() == 11) break;
        }
        co_await (*conn)->close(1000);
      });
  std::vector<std::string> want;
  for (int i = 1; i <= 10; ++i) want.push_back("binary " + std::to_string(i));
  want.push_back("close 1000");
  EXPECT_EQ(got, want);
}

// Five messages meet a queue of size 1 that nobody empties, so the reader gets stuck in the sink.
// Destroying the queue must wake it with the answer false.
TEST_F(ServerFrames, DroppingTheQueueReleasesABlockedReader) {
  Bytes frames;
  for (int i = 0; i < 5; ++i) frames = cat({frames, frame(2, fill(10))});
  bool reader_gone = false;
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await accept_upgrade(s, frames);
        co_await at_eof(s);
      },
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect();
        if (!conn) co_return;
        // Held by pointer so that the queue can be destroyed while the reader is still running.
        auto inbound = std::make_unique<WsInbound>(io_.get_executor(), 1);
        // The wrapper below captures this sink by value, as it is called and awaited beyond the
        // life of the queue object.
        auto sink = inbound->sink();
        int sent = 0;
        (*conn)->start_reader([&, sink](protocol::WsReadResult r) -> asio::awaitable<bool> {
          // The result is passed on to the reader unchanged; false means that the receiver is
          // gone.
          const bool ok = co_await sink(std::move(r));
          ++sent;
          if (!ok) reader_gone = true;
          co_return ok;
        });
        // Once one message has gone through, the queue is full and the next call of the sink has
        // to wait. That is the state in which the queue is dropped.
        for (int i = 0; i < 1000 && sent < 1; ++i) co_await asio::post(io_, asio::use_awaitable);
        inbound.reset();  // the session is gone; the reader waits on a full queue
        // Gives the woken reader up to 1000 turns to finish, so a reader that stays blocked fails
        // the check at the end and does not hang the test.
        for (int i = 0; i < 1000 && !reader_gone; ++i)
          co_await asio::post(io_, asio::use_awaitable);
        co_await (*conn)->close(1000);
      });
  EXPECT_TRUE(reader_gone);
}

// ---- frames from the client ----

using ClientFrames = ScriptedPeer;

TEST_F(ClientFrames, MaskedWithAFreshKeyInTheShortestLengthForm) {
  // The sizes sit on both sides of each length form: 125 is the last that fits the short form, 126
  // the first with a 16-bit length, 65535 the last of those and 65536 the first with a 64-bit
  // length.
  const std::size_t sizes[] = {0, 125, 126, 65535, 65536};
  std::vector<ClientFrame> frames;
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await accept_upgrade(s);
        for (std::size_t i = 0; i < std::size(sizes); ++i)
          frames.push_back(co_await read_client_frame(s));
      },
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect();
        if (!conn) co_return;
        for (std::size_t n : sizes) {
          Bytes payload(n);
          // The pattern depends on position and size, so shifted, swapped or wrongly unmasked
          // bytes show up. In the 126-byte payload, for instance, the first bytes are 126, 157 and
          // 188.
          for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + n);
          auto r = co_await (*conn)->send_binary(payload);
          EXPECT_TRUE(r.has_value());
        }
        co_await (*conn)->close(1006);
      });
  ASSERT_EQ(frames.size(), std::size(sizes));
  // The second byte is the mask bit 0x80 plus the length field: 0 gives 0x80, 125 gives 0xFD, the
  // marker 126 gives 0xFE for both 16-bit sizes, and the marker 127 gives 0xFF.
  const std::uint8_t want_b1[] = {0x80, 0xFD, 0xFE, 0xFE, 0xFF};
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const std::size_t n = sizes[k];
    // 0x82 is the final-fragment bit plus opcode 2, so even the largest payload goes out as one
    // unfragmented binary frame.
    EXPECT_EQ(frames[k].b0, 0x82) << n;
    EXPECT_EQ(frames[k].b1, want_b1[k]) << n;
    // Must be an ASSERT, because the loop below indexes the payload up to n.
    ASSERT_EQ(frames[k].payload.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      if (frames[k].payload[i] != static_cast<std::uint8_t>(i * 31 + n)) {
        ADD_FAILURE() << "payload of " << n << " differs at " << i;
        // One report per payload is enough; a wrong mask could otherwise produce tens of
        // thousands.
        break;
      }
    }
    // Each mask is compared with all earlier ones. Two random 32-bit keys being equal by chance is
    // too rare to matter.
    for (std::size_t j = 0; j < k; ++j) EXPECT_NE(frames[k].mask, frames[j].mask) << k << " " << j;
  }
}

TEST_F(ClientFrames, PingIsAnsweredWithTheSamePayload) {
  ClientFrame pong;
  // 125 bytes is the largest payload a control frame may have, and counting values make any
  // truncation or reordering visible.
  Bytes ping(125);
  for (std::size_t i = 0; i < ping.size(); ++i) ping[i] = static_cast<std::uint8_t>(i);
  const Bytes ping_frame = frame(9, ping);
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await accept_upgrade(s, ping_frame);
        pong = co_await read_client_frame(s);
      },
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect();
        if (!conn) co_return;
        WsInbound inbound(io_.get_executor());
        (*conn)->start_reader(inbound.sink());
        auto r = co_await inbound.receive();
        EXPECT_TRUE(r && r->has_value());
        if (!r || !r->has_value()) co_return;
        // The reference points into `r`, which has to stay alive until send_pong has completed.
        const auto& p = std::get<protocol::WsMessage::Ping>((*r)->value);
        EXPECT_TRUE((co_await (*conn)->send_pong(p.payload)).has_value());
        co_await (*conn)->close(1006);
      });
  // 0x8A is the final-fragment bit plus opcode 10, a pong. The next byte holds the mask bit and
  // the length 125.
  EXPECT_EQ(pong.b0, 0x8A);
  EXPECT_EQ(pong.b1, 0x80 | 125);
  EXPECT_EQ(pong.payload, ping);
}

TEST_F(ClientFrames, CloseRules) {
  struct Case {
    std::uint16_t code;
    std::optional<std::uint16_t> sent;  // none: no close frame
  };
  // 1000, 1001, 1008 and 4009 go out as given. The other codes in the table are replaced by 1000,
  // except 1006, which closes the connection without a frame.
  const Case cases[] = {{1000, 1000}, {1005, 1000}, {1001, 1001}, {1008, 1008}, {4001, 1000},
                        {4004, 1000}, {4009, 4009}, {1015, 1000}, {999, 1000},  {1006, {}}};
  for (const auto& c : cases) {
    ClientFrame got;
    bool eof_after = false;
    run(
        [&](tcp::socket& s) -> asio::awaitable<void> {
          co_await accept_upgrade(s);
          got = co_await read_client_frame(s);
          // After the close frame the client must end the stream by itself, since this peer sends
          // no close frame in answer.
          if (!got.eof) eof_after = co_await at_eof(s);
        },
        [&]() -> asio::awaitable<void> {
          auto conn = co_await connect();
          if (conn) co_await (*conn)->close(c.code);
        });
    // For 1006 the peer's first read must meet the end of the stream. There is no frame to
    // inspect, so the loop moves on.
    if (!c.sent) {
      EXPECT_TRUE(got.eof) << c.code;
      continue;
    }
    ASSERT_FALSE(got.eof) << c.code;
    EXPECT_EQ(got.b0, 0x88) << c.code;
    // Mask bit plus length 2: the frame carries the code alone, without a reason text.
    EXPECT_EQ(got.b1, 0x82) << c.code;
    ASSERT_EQ(got.payload.size(), 2u);
    // The code travels high byte first: 1001 arrives as 0x03 0xE9, and 3 * 256 + 233 = 1001.
    EXPECT_EQ(got.payload[0] << 8 | got.payload[1], *c.sent) << c.code;
    EXPECT_TRUE(eof_after) << c.code;
  }
}

// Client operations carry the session token ("hello") and fresh access tokens
// ("auth.refresh"): the payload goes out as it is and nothing is sent after the close. (The
// connection writes no log lines, so there is no log to keep the token out of.)
TEST_F(ClientFrames, PayloadsGoOutWholeAndNothingAfterTheClose) {
  const std::string token = "session-token-do-not-log";
  const Bytes payload = as_bytes(token);
  ClientFrame got;
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await accept_upgrade(s);
        got = co_await read_client_frame(s);
        co_await at_eof(s);
      },
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect();
        if (!conn) co_return;
        EXPECT_TRUE((co_await (*conn)->send_binary(payload)).has_value());
        co_await (*conn)->close(4001);
        // Sending on a closed connection is reported through the result and does not throw.
        EXPECT_FALSE((co_await (*conn)->send_binary(payload)).has_value());
      });
  EXPECT_EQ(got.payload, payload);
}

std::atomic<int> random_calls{0};
// The first call delivers real random bytes and covers the upgrade key. Every later call fails, so
// the first frame mask is where the failure hits.
common::Result<void, protocol::WsError> random_only_once(std::span<std::uint8_t> out) {
  if (random_calls++ > 0)
    return std::unexpected(protocol::WsError::network("websocket: random source failed"));
  return protocol::fill_random(out);
}

// Without a mask no frame may go out, not even in part. The send returns the source's error and
// the peer sees the end of the stream with no bytes before it.
TEST_F(ClientFrames, FailingRandomSourceSendsNothing) {
  // The counter outlives a single run of the test, so a repeated run in the same process would
  // otherwise fail during the upgrade.
  random_calls = 0;
  bool nothing_sent = false;
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await accept_upgrade(s);
        nothing_sent = co_await at_eof(s);
      },
      [&]() -> asio::awaitable<void> {
        WsConnectOptions options;
        options.random = &random_only_once;
        auto conn = co_await connect(options);
        if (!conn) co_return;
        const Bytes payload(3, 1);
        auto r = co_await (*conn)->send_binary(payload);
        EXPECT_FALSE(r.has_value());
        if (!r) {
          EXPECT_EQ(r.error().display(), "network: websocket: random source failed");
        }
        // 1006 is needed here: any other code would call for a close frame, and the peer expects
        // to receive nothing at all.
        co_await (*conn)->close(1006);
      });
  EXPECT_TRUE(nothing_sent);
}

// The reader is started and has nothing to read when close() is called. The sink must not be
// called after that, neither with an error nor with the close frame that the peer sends late.
TEST_F(ClientFrames, ClosingAbortsAWaitingReader) {
  int delivered = 0;
  const Bytes close_frame = frame(8, {0x03, 0xE8});
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await accept_upgrade(s);
        // Waiting for the client's close frame first makes sure that the answer is written only
        // after close() has begun.
        co_await read_client_frame(s);
        // Answer after the client has gone: nothing may reach its sink.
        co_await write_bytes(s, close_frame);
        co_await at_eof(s);
      },
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect();
        if (!conn) co_return;
        (*conn)->start_reader([&](protocol::WsReadResult) -> asio::awaitable<bool> {
          ++delivered;
          co_return true;
        });
        co_await (*conn)->close(1000);
        const Bytes one(1, 1);
        // A send after close() must fail even though the peer still has its side of the connection
        // open.
        auto after = co_await (*conn)->send_binary(one);
        EXPECT_FALSE(after.has_value());
      });
  EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace tressavo::core::ws::testing

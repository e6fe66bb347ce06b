// The connection against a real WebSocket server: npm `ws`, run by Node on loopback, plain and
// over TLS with a CA made at test time. Skipped when node or the package is missing.
#include <boost/asio/detached.hpp>
#include <filesystem>
#include <optional>
#include <thread>

#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/test_ca.hpp"
#include "velmora/account/tls.hpp"
#include "ws_test_support.hpp"

namespace tressavo::core::ws::testing {
namespace {

namespace fs = std::filesystem;

// One Node process running ws_peer.mjs: "ready PORT" once listening, "closed CODE" each time a
// connection ends.
class NodePeer {
 public:
  static std::string unavailable() { return tressavo::testing::node_unavailable({"ws"}); }

  // The port stays 0 unless the first line is a ready line, and the fixtures take 0 as a failed
  // start. "ready 40123" gives 40123, the text from index 6 on.
  explicit NodePeer(std::vector<std::string> extra) : process_(arguments(std::move(extra))) {
    const std::string ready = read_line();
    if (ready.starts_with("ready ")) port_ = static_cast<std::uint16_t>(std::stoi(ready.substr(6)));
  }

  std::uint16_t port() const { return port_; }

  // The next line the peer prints; "" when it printed nothing for a long while.
  std::string read_line() { return process_.read_line(); }

 private:
  // Static because it runs while process_ is being initialised, before the object is complete. The
  // extra arguments go last, after the script and the package.json path.
  static std::vector<std::string> arguments(std::vector<std::string> extra) {
    const fs::path source = tressavo::testing::source_dir();
    // The package.json whose node_modules holds `ws`: the test server's.
    std::vector<std::string> args = {
        "node", (source / "tressavo-client-core/ws/tests/ws_peer.mjs").string(),
        (tressavo::testing::testserver_dir() / "package.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  tressavo::testing::PeerProcess process_;
  std::uint16_t port_ = 0;
};

// Byte i is i * 7 modulo 256, so byte 40 is 280 - 256 = 24. Neighbouring bytes differ, which makes
// lost or shifted data show. The peer has to produce the same sequence for its own messages, as
// the fragment test compares them with this.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7) & 0xff);
  return b;
}

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NodePeer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    peer_.emplace(std::vector<std::string>{});
    ASSERT_NE(peer_->port(), 0) << "ws peer did not start";
  }

  WsTarget target() const { return {"127.0.0.1", peer_->port(), false}; }

  // Runs one client coroutine to its end; a guard fails a scenario that hangs.
  void run(std::function<asio::awaitable<void>()> client) {
    // Kept until the loop has ended and rethrown from run(), so an exception in the client fails
    // the test that started it.
    std::exception_ptr failure;
    asio::steady_timer guard(io_, std::chrono::seconds(60));
    guard.async_wait([this](const error_code& ec) {
      // The timer was cancelled because the client finished in time.
      if (ec) return;
      ADD_FAILURE() << "scenario did not finish";
      io_.stop();
    });
    asio::co_spawn(io_, std::move(client), [&](std::exception_ptr e) {
      failure = e;
      // io_.run() returns once no work is left, so a timer still pending would hold it for the
      // full minute.
      guard.cancel();
    });
    io_.run();
    // A context that ran out of work stays stopped; restarting it lets a test call run() once per
    // case.
    io_.restart();
    if (failure) std::rethrow_exception(failure);
  }

  // Receives until a binary message, a close or an error, answering pings as the session does.
  asio::awaitable<std::vector<protocol::WsReadResult>> receive_message(WsConnection& conn,
                                                                       WsInbound& inbound) {
    // Pings are kept in the result too, so a test can check their place in the order. The result
    // is empty if the queue closes before anything arrives.
    std::vector<protocol::WsReadResult> got;
    while (auto r = co_await inbound.receive()) {
      // Stored as a copy: the ping pointer below refers to r, so growing the vector does not
      // disturb it.
      got.push_back(*r);
      if (r->has_value()) {
        if (auto* ping = std::get_if<protocol::WsMessage::Ping>(&(*r)->value)) {
          EXPECT_TRUE((co_await conn.send_pong(ping->payload)).has_value());
          continue;
        }
      }
      break;
    }
    co_return got;
  }

  asio::io_context io_;
  std::optional<NodePeer> peer_;
};

TEST_F(Interop, LargestMessageGoesBothWays) {
  // The peer echoes the message, so one exchange tests the size limit in both directions.
  const Bytes big = pattern(protocol::ws_max_message);
  run([&]() -> asio::awaitable<void> {
    auto conn = co_await connect_websocket(io_.get_executor(), target(), "/v1/ws");
    EXPECT_TRUE(conn.has_value()) << conn.error().display();
    if (!conn) co_return;
    WsInbound inbound(io_.get_executor());
    (*conn)->start_reader(inbound.sink());
    EXPECT_TRUE((co_await (*conn)->send_binary(big)).has_value());
    auto got = co_await receive_message(**conn, inbound);
    EXPECT_EQ(got.size(), 1u);
    if (got.size() == 1 && got[0]) {
      EXPECT_EQ(std::get<protocol::WsMessage::Binary>(got[0]->value).bytes, big);
    }
    co_await (*conn)->close(1000);
  });
  // Waits for the peer to report the end of the connection, which shows that the close frame
  // arrived with its code.
  EXPECT_EQ(peer_->read_line(), "closed 1000");
}

TEST_F(Interop, FragmentsWithPingsBetween) {
  struct Case {
    const char* command;
    std::vector<std::string> want;
    std::size_t size;  // of the binary message, when one is wanted
  };
  // The limit lies at 65536 bytes for the whole message, not for a fragment: 1000 + 30000 + 34536
  // = 65536 passes, while 40000 + 25537 = 65537 fails on the second fragment, after the ping
  // between the two. The row with 3, 0 and 4 shows that an empty fragment in the middle does not
  // end the message. The last row goes over the limit by one byte without fragments.
  const Case cases[] = {
      {R"({"op":"fragments","sizes":[1000,30000,34536],"ping":true})",
       {"ping 2", "ping 2", "binary 65536"},
       65536},
      {R"({"op":"fragments","sizes":[3,0,4],"ping":false})", {"binary 7"}, 7},
      {R"({"op":"fragments","sizes":[40000,25537],"ping":true})",
       {"ping 2", "error protocol: websocket: message too large"},
       0},
      {R"({"op":"send","size":65537})", {"error protocol: websocket: message too large"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    Bytes message;
    const Bytes command = as_bytes(c.command);
    run([&]() -> asio::awaitable<void> {
      auto conn = co_await connect_websocket(io_.get_executor(), target(), "/v1/ws");
      if (!conn) co_return;
      WsInbound inbound(io_.get_executor());
      (*conn)->start_reader(inbound.sink());
      EXPECT_TRUE((co_await (*conn)->send_binary(command)).has_value());
      for (auto& r : co_await receive_message(**conn, inbound)) {
        got.push_back(describe(r));
        if (r && std::holds_alternative<protocol::WsMessage::Binary>(r->value)) {
          message = std::get<protocol::WsMessage::Binary>(r->value).bytes;
        }
      }
      // A reader error closes without a frame, as the session does.
      co_await (*conn)->close(got.back().starts_with("error") ? 1006 : 1000);
    });
    EXPECT_EQ(got, c.want) << c.command;
    // Rows that end in an error have size 0, as no message arrives to compare.
    if (c.size) {
      EXPECT_EQ(message, pattern(c.size)) << c.command;
    }
    // Takes this case's line from the peer's output, so the next case does not read it as its own.
    // The code is left open because it differs between the error rows and the others.
    const std::string closed = peer_->read_line();
    EXPECT_TRUE(closed.starts_with("closed")) << c.command << ": " << closed;
  }
}

TEST_F(Interop, CloseCodesBothWays) {
  struct Case {
    std::optional<std::uint16_t> server;  // the server closes first with this code
    std::uint16_t client;                 // the session's close code
    std::string peer_sees;
  };
  // What the peer sees can differ from the code given to close(): 4009 and 3000 go out as they
  // are, while 4001, 4004 and 1005 arrive as 1000. For 1006, the code WebSocket reserves for a
  // connection that ended without a close frame, none is sent and the peer reports 1006 itself.
  const Case cases[] = {
      {1001, 1001, "closed 1001"}, {4001, 4001, "closed 1000"}, {4009, 4009, "closed 4009"},
      {3000, 3000, "closed 3000"}, {{}, 1000, "closed 1000"},   {{}, 1008, "closed 1008"},
      {{}, 1005, "closed 1000"},   {{}, 4004, "closed 1000"},   {{}, 4009, "closed 4009"},
      {{}, 1006, "closed 1006"},
  };
  for (const auto& c : cases) {
    std::string received;
    // For 1001 this is {"op":"close","code":1001}. Without a server code the command stays empty
    // and is not sent.
    const Bytes command =
        c.server ? as_bytes(R"({"op":"close","code":)" + std::to_string(*c.server) + "}") : Bytes{};
    run([&]() -> asio::awaitable<void> {
      auto conn = co_await connect_websocket(io_.get_executor(), target(), "/v1/ws");
      if (!conn) co_return;
      WsInbound inbound(io_.get_executor());
      (*conn)->start_reader(inbound.sink());
      // After the server's close the reader ends but leaves the stream open, so close() below can
      // still answer with the client's code.
      if (c.server) {
        EXPECT_TRUE((co_await (*conn)->send_binary(command)).has_value());
        auto got = co_await receive_message(**conn, inbound);
        received = got.empty() ? "" : describe(got.back());
      }
      co_await (*conn)->close(c.client);
    });
    if (c.server) {
      EXPECT_EQ(received, "close " + std::to_string(*c.server));
    }
    EXPECT_EQ(peer_->read_line(), c.peer_sees) << c.client;
  }
}

// ---- TLS ----

class TlsInterop : public Interop {
 protected:
  // Replaces the base SetUp and starts no peer, because each test first picks its certificate
  // through start_peer().
  void SetUp() override {
    if (auto why = NodePeer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    const auto ca = tressavo::testing::test_ca_dir();
    ASSERT_TRUE(ca.has_value()) << ca.error();
    ca_ = ca->string();
  }

  // With trust_test_ca false the test CA is left out of the trusted roots, so a certificate it
  // signed cannot be verified.
  std::shared_ptr<asio::ssl::context> context(bool trust_test_ca = true) {
    velmora::account::TlsOptions o;
    if (trust_test_ca) o.extra_ca_file = ca_ + "/ca.pem";
    auto ctx = velmora::account::tls_client_config(o);
    EXPECT_TRUE(ctx.has_value());
    return ctx ? *ctx : nullptr;
  }

  // The name selects a pair of files: "server" means server.pem and server-key.pem in the CA
  // directory.
  void start_peer(const std::string& cert) {
    peer_.emplace(std::vector<std::string>{"--tls", ca_ + "/" + cert + ".pem",
                                           ca_ + "/" + cert + "-key.pem"});
    ASSERT_NE(peer_->port(), 0) << "ws peer did not start";
  }

  // Connects to host over TLS, exchanges one message and closes; gives the error text, if any.
  std::string exchange(const std::string& host, std::shared_ptr<asio::ssl::context> ctx) {
    // Stays empty when the connection was made; a fault in the exchange after that is reported by
    // the checks inside.
    std::string error;
    const Bytes hello = pattern(300);
    // Made outside the coroutine: g++ 12 mishandles braced temporaries in co_await expressions.
    const WsTarget tls_target{host, peer_->port(), true};
    run([&]() -> asio::awaitable<void> {
      WsConnectOptions options;
      options.tls_context = ctx;
      auto conn = co_await connect_websocket(io_.get_executor(), tls_target, "/v1/ws", options);
      if (!conn) {
        error = conn.error().display();
        co_return;
      }
      WsInbound inbound(io_.get_executor());
      (*conn)->start_reader(inbound.sink());
      EXPECT_TRUE((co_await (*conn)->send_binary(hello)).has_value());
      auto got = co_await receive_message(**conn, inbound);
      EXPECT_EQ(got.size(), 1u);
      if (got.size() == 1 && got[0]) {
        EXPECT_EQ(std::get<protocol::WsMessage::Binary>(got[0]->value).bytes, hello);
      }
      co_await (*conn)->close(1000);
    });
    return error;
  }

  std::string ca_;
};

TEST_F(TlsInterop, NameAndAddressAreVerified) {
  // One peer serves both connections, so its certificate has to cover the host name as well as the
  // IP address.
  start_peer("server");
  EXPECT_EQ(exchange("localhost", context()), "");
  EXPECT_EQ(peer_->read_line(), "closed 1000");
  EXPECT_EQ(exchange("127.0.0.1", context()), "");
  EXPECT_EQ(peer_->read_line(), "closed 1000");
}

TEST_F(TlsInterop, WrongHostNameIsRefused) {
  start_peer("wrong");
  // The test CA is trusted here, and the text must mention "verify", so that some other TLS
  // failure does not pass for a refused name.
  const std::string error = exchange("localhost", context());
  EXPECT_TRUE(error.starts_with("network: websocket tls: ")) << error;
  EXPECT_NE(error.find("verify"), std::string::npos) << error;
}

TEST_F(TlsInterop, UntrustedCertificateIsRefused) {
  start_peer("server");
  // Same certificate and host as in the passing test; the missing CA is the one difference.
  const std::string error = exchange("localhost", context(false));
  EXPECT_TRUE(error.starts_with("network: websocket tls: ")) << error;
}

// The session writes from its own task while the reader reads, on a pool of threads: every
// step must still run on the connection's strand (TLS state is not thread-safe).
TEST_F(TlsInterop, ReaderAndWriterOverlapOnAThreadPool) {
  start_peer("server");
  const WsTarget tls_target{"localhost", peer_->port(), true};
  auto ctx = context();
  constexpr int count = 200;
  // Atomic because the coroutine steps may run on different threads of the pool.
  std::atomic<int> matched{0};
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  // Spawned directly and not through run(), which would drive the loop from a single thread.
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        WsConnectOptions options;
        options.tls_context = ctx;
        auto conn = co_await connect_websocket(io_.get_executor(), tls_target, "/v1/ws", options);
        EXPECT_TRUE(conn.has_value()) << conn.error().display();
        if (!conn) co_return;
        // The writer below gets its own copy of this pointer, so the connection lives until both
        // coroutines are done with it.
        std::shared_ptr<WsConnection> c = *conn;
        WsInbound inbound(io_.get_executor());
        c->start_reader(inbound.sink());
        asio::co_spawn(
            io_,
            [c]() -> asio::awaitable<void> {
              for (int i = 0; i < count; ++i) {
                // Sizes grow from 1 to 1 + 199 * 97 = 19304 bytes, so the last messages are larger
                // than the reader's 16384-byte chunk and need several reads. Each send is awaited
                // before the next, as a second write at the same time would be refused.
                const Bytes m = pattern(1 + i * 97);
                EXPECT_TRUE((co_await c->send_binary(m)).has_value());
              }
            },
            asio::detached);
        for (int i = 0; i < count; ++i) {
          auto r = co_await inbound.receive();
          if (!r || !r->has_value()) break;
          // Message i has to come back as the i-th result, so a lost or reordered echo lowers the
          // count.
          if (std::get<protocol::WsMessage::Binary>((*r)->value).bytes == pattern(1 + i * 97))
            ++matched;
        }
        co_await c->close(1000);
      },
      [&](std::exception_ptr e) {
        failure = e;
        done = true;
      });
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([this] { io_.run(); });
  // Joining comes before failure is read, as that variable is not atomic and a pool thread writes
  // it.
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  EXPECT_TRUE(done);
  EXPECT_EQ(matched, count);
  EXPECT_EQ(peer_->read_line(), "closed 1000");
}

TEST_F(TlsInterop, MissingConfigurationIsRefused) {
  // The peer does run, so the missing TLS context is the one thing that can stop the connection.
  start_peer("server");
  EXPECT_EQ(exchange("localhost", nullptr), "invalid: websocket tls: no TLS configuration");
}

}  // namespace
}  // namespace tressavo::core::ws::testing

// Host name lookup of the connection attempt: injected lookups stand in for the system resolver,
// including one that never answers, which the attempt's deadline must still end.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/protocol/ws_handshake.hpp"
#include "tressavo/core/ws/ws_connection.hpp"

namespace tressavo::core::ws {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Answers one upgrade request on `acceptor` with a good response; returns the request head.
asio::awaitable<std::string> answer_upgrade(tcp::acceptor& acceptor) {
  auto [aec, s] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
  // A failed accept ends the coroutine with an empty head and no exception, which is what happens
  // when a test closes the acceptor before any client has connected.
  if (aec) co_return "";
  std::string head;
  // Taking one byte per read stops exactly behind the blank line, so nothing that follows the head
  // is swallowed here.
  while (!head.ends_with("\r\n\r\n")) {
    char c;
    auto [ec, n] =
        co_await asio::async_read(s, asio::buffer(&c, 1), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return head;
    head.push_back(c);
  }
  const std::string name = "Sec-WebSocket-Key: ";
  const auto at = head.find(name) + name.size();
  const std::string key = head.substr(at, head.find("\r\n", at) - at);
  // The accept value has to be computed from the key in this very request, because the client
  // draws a new key for each connection.
  const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " +
                            protocol::websocket_accept_key(key) + "\r\n\r\n";
  co_await asio::async_write(s, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  // Stay until the client is done with the connection.
  char b;
  co_await s.async_read_some(asio::buffer(&b, 1), asio::as_tuple(asio::use_awaitable));
  co_return head;
}

// Results and targets are built outside the coroutines: g++ 12 miscompiles braced initialisers
// inside them.
WsLookupResult failed_lookup() {
  WsLookupResult result;
  // Only the error is set; the list of endpoints stays empty.
  std::get<0>(result) = asio::error::host_not_found;
  return result;
}

// The lookup waits on a timer that only a cancel can end, so the attempt can return only through
// its deadline. The cancel comes after the result is stored, and io.run() can return only once the
// lookup has ended as well.
TEST(WsLookup, DeadlineEndsALookupThatNeverAnswers) {
  asio::io_context io;
  asio::steady_timer never(io, asio::steady_timer::time_point::max());
  bool asked = false;
  WsConnectOptions options;
  // Zero seconds makes the deadline due at once, so the test needs no real waiting. The lookup
  // must still have been started, which the check of `asked` requires.
  options.deadline = std::chrono::seconds(0);
  options.lookup = [&](std::string, std::uint16_t) -> asio::awaitable<WsLookupResult> {
    asked = true;
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return failed_lookup();
  };
  const WsTarget target{"chat.test", 443, true};
  std::optional<protocol::WsError> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto c = co_await connect_websocket(io.get_executor(), target, "/v1/ws", options);
        // An attempt that wrongly connects leaves `got` empty, and the ASSERT below reports it
        // before the error is read.
        if (!c) got = c.error();
        never.cancel();  // lets the stuck lookup, and with it the io_context, end
      },
      [](std::exception_ptr e) {
        // Rethrowing here carries an exception out of io.run(), where the test fails on it;
        // otherwise it would be lost.
        if (e) std::rethrow_exception(e);
      });
  io.run();
  EXPECT_TRUE(asked);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, protocol::WsErrorKind::TimedOut);
}

// Each case gets its own io_context, listener and injected lookup, whose answer is put together
// from the case's flags. Checked are the error text, the lookups made and, on success, the Host
// header.
TEST(WsLookup, AddressesOfANameAreTriedInTurn) {
  struct Case {
    const char* name;
    bool closed_address_first;  // a loopback port nobody listens on precedes the peer's
    error_code lookup_error;
    bool include_peer;
    std::string want;  // "" when the upgrade succeeds
  };
  const Case cases[] = {
      {"the peer's address", false, {}, true, ""},
      {"a refusing address, then the peer's", true, {}, true, ""},
      {"no address",
       false,
       {},
       false,
       "network: websocket connect: could not resolve to any address"},
      {"a failed lookup", false, asio::error::host_not_found, false,
       "network: websocket connect: " + error_code(asio::error::host_not_found).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = acceptor.local_endpoint().port();
    std::uint16_t closed_port = 0;
    {
      // Port 0 lets the system pick a free port. The probe closes at the end of the block, so a
      // connection to that port is refused. The port differs from the peer's, since `acceptor` is
      // still bound while the probe opens.
      tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      closed_port = probe.local_endpoint().port();
    }
    // Collects one entry per lookup. The comparison with a single entry at the end shows that a
    // refused first address does not cause a second lookup.
    std::vector<std::string> asked;
    WsConnectOptions options;
    options.lookup = [&](std::string host, std::uint16_t p) -> asio::awaitable<WsLookupResult> {
      asked.push_back(host + ":" + std::to_string(p));
      std::vector<tcp::endpoint> found;
      const auto loopback = asio::ip::make_address("127.0.0.1");
      // The refusing endpoint goes in first, so the second case succeeds only if the attempt moves
      // on to the next address after a refusal.
      if (c.closed_address_first) found.emplace_back(loopback, closed_port);
      if (c.include_peer) found.emplace_back(loopback, p);
      WsLookupResult result;
      std::get<0>(result) = c.lookup_error;
      std::get<1>(result) = std::move(found);
      co_return result;
    };
    const WsTarget target{"chat.test", port, false};
    std::string head;
    // This start value matches neither success ("") nor an error text, so a coroutine that ends
    // early cannot pass the comparison.
    std::string got = "unset";
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { head = co_await answer_upgrade(acceptor); },
        [](std::exception_ptr) {});
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto conn = co_await connect_websocket(io.get_executor(), target, "/v1/ws", options);
          got = conn ? "" : conn.error().display();
          if (conn) co_await (*conn)->close(1000);
          error_code ignored;
          // Where the lookup yields no usable address, answer_upgrade is still waiting in its
          // accept. Closing the acceptor ends that wait, without which io.run() would not return.
          acceptor.close(ignored);
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io.run();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(asked, std::vector<std::string>{"chat.test:" + std::to_string(port)});
    if (c.want.empty()) {
      EXPECT_NE(head.find("\r\nHost: chat.test:" + std::to_string(port) + "\r\n"),
                std::string::npos)
          << head;
    }
  }
}

// The injected lookup would fail the attempt, so a successful connection and an untouched `asked`
// together show that the literal was used directly.
TEST(WsLookup, AddressLiteralsAreNotLookedUp) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = acceptor.local_endpoint().port();
  bool asked = false;
  WsConnectOptions options;
  options.lookup = [&](std::string, std::uint16_t) -> asio::awaitable<WsLookupResult> {
    asked = true;
    co_return failed_lookup();
  };
  const WsTarget target{"127.0.0.1", port, false};
  bool connected = false;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await answer_upgrade(acceptor); },
      [](std::exception_ptr) {});
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect_websocket(io.get_executor(), target, "/v1/ws", options);
        connected = conn.has_value();
        if (conn) co_await (*conn)->close(1000);
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  EXPECT_TRUE(connected);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace tressavo::core::ws

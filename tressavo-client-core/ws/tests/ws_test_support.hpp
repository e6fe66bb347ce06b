#pragma once
// Shared pieces of the connection tests: server frames as raw bytes, a scripted peer on a
// loopback acceptor, and a runner for client and peer coroutines on one io_context.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "tressavo/core/protocol/ws_handshake.hpp"
#include "tressavo/core/ws/ws_connection.hpp"
#include "tressavo/core/ws/ws_inbound.hpp"
#include "tressavo/testing/ws_wire.hpp"

namespace tressavo::core::ws::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using tressavo::testing::as_bytes;
using tressavo::testing::Bytes;
using tressavo::testing::cat;
using tressavo::testing::fill;
using tressavo::testing::frame;
using tressavo::testing::FrameOpts;

// A result as a short text for tables.
inline std::string describe(const protocol::WsReadResult& r) {
  if (!r) return "error " + r.error().display();
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, protocol::WsMessage::Binary>) {
          return "binary " + std::to_string(m.bytes.size());
        } else if constexpr (std::is_same_v<T, protocol::WsMessage::Ping>) {
          return "ping " + std::to_string(m.payload.size());
        } else {
          return "close " + std::to_string(m.code);
        }
      },
      r->value);
}

// ---- the scripted peer's side ----

inline asio::awaitable<std::string> read_head(tcp::socket& s) {
  std::string head;
  for (;;) {
    char c;
    auto [ec, n] =
        co_await asio::async_read(s, asio::buffer(&c, 1), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return head;
    head.push_back(c);
    if (head.ends_with("\r\n\r\n")) co_return head;
  }
}

inline std::string header_value(const std::string& head, std::string_view name) {
  const auto at = head.find(std::string(name) + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 2;
  return head.substr(start, head.find("\r\n", start) - start);
}

inline std::string good_response(const std::string& key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         protocol::websocket_accept_key(key) + "\r\n\r\n";
}

inline asio::awaitable<void> write_bytes(tcp::socket& s, const Bytes& b) {
  co_await asio::async_write(s, asio::buffer(b), asio::as_tuple(asio::use_awaitable));
}

// Reads the request and answers with a good upgrade followed by `after` in the same write.
inline asio::awaitable<std::string> accept_upgrade(tcp::socket& s, const Bytes& after = {}) {
  const std::string head = co_await read_head(s);
  Bytes out = as_bytes(good_response(header_value(head, "Sec-WebSocket-Key")));
  out.insert(out.end(), after.begin(), after.end());
  co_await write_bytes(s, out);
  co_return head;
}

struct ClientFrame {
  std::uint8_t b0 = 0, b1 = 0;
  std::array<std::uint8_t, 4> mask{};
  Bytes payload;     // unmasked
  bool eof = false;  // the stream ended before a frame
};

inline asio::awaitable<ClientFrame> read_client_frame(tcp::socket& s) {
  ClientFrame f;
  std::uint8_t head[2];
  auto [ec, n] =
      co_await asio::async_read(s, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
  if (ec) {
    f.eof = true;
    co_return f;
  }
  f.b0 = head[0];
  f.b1 = head[1];
  std::uint64_t len = head[1] & 0x7F;
  if (len >= 126) {
    std::uint8_t ext[8];
    const std::size_t k = len == 126 ? 2 : 8;
    co_await asio::async_read(s, asio::buffer(ext, k), asio::as_tuple(asio::use_awaitable));
    len = 0;
    for (std::size_t i = 0; i < k; ++i) len = (len << 8) | ext[i];
  }
  if (head[1] & 0x80) {
    co_await asio::async_read(s, asio::buffer(f.mask), asio::as_tuple(asio::use_awaitable));
  }
  f.payload.resize(len);
  co_await asio::async_read(s, asio::buffer(f.payload), asio::as_tuple(asio::use_awaitable));
  for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= f.mask[i % 4];
  co_return f;
}

// True when the peer sees the end of the stream next (nothing more was sent).
inline asio::awaitable<bool> at_eof(tcp::socket& s) {
  std::uint8_t b;
  auto [ec, n] =
      co_await s.async_read_some(asio::buffer(&b, 1), asio::as_tuple(asio::use_awaitable));
  co_return ec == asio::error::eof;
}

// Reads and drops everything until the stream ends or fails.
inline asio::awaitable<void> drain(tcp::socket& s) {
  std::uint8_t b[512];
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(b), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

// ---- running both sides ----

class ScriptedPeer : public ::testing::Test {
 protected:
  ScriptedPeer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  WsTarget target() const { return {"127.0.0.1", port(), false}; }

  asio::awaitable<WsConnectResult> connect(WsConnectOptions options = {}) {
    return connect_websocket(io_.get_executor(), target(), "/v1/ws", std::move(options));
  }

  // Runs the peer (given the accepted socket) and the client until both end. A scenario that
  // hangs is stopped and failed by a guard instead of hanging the test program.
  void run(std::function<asio::awaitable<void>(tcp::socket&)> peer,
           std::function<asio::awaitable<void>()> client) {
    std::exception_ptr failure;
    int running = 2;
    asio::steady_timer guard(io_, std::chrono::seconds(60));
    guard.async_wait([this](const error_code& ec) {
      if (ec) return;
      ADD_FAILURE() << "scenario did not finish";
      io_.stop();
    });
    auto ended = [&](std::exception_ptr e) {
      if (e && !failure) failure = e;
      if (--running == 0) guard.cancel();
    };
    asio::co_spawn(
        io_,
        [this, peer = std::move(peer)]() -> asio::awaitable<void> {
          auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
          if (ec) co_return;
          co_await peer(socket);
        },
        ended);
    asio::co_spawn(io_, std::move(client), [&](std::exception_ptr e) {
      error_code ignored;
      acceptor_.cancel(ignored);  // a peer still waiting for a connection ends
      ended(e);
    });
    io_.run();
    io_.restart();
    if (failure) std::rethrow_exception(failure);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
};

}  // namespace tressavo::core::ws::testing

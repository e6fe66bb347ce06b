#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <vector>

#include "tressavo/core/protocol/ws_handshake.hpp"
#include "tressavo/core/ws/ws_connection.hpp"
#include "ws_stream.hpp"
#include "ws_tls.hpp"

namespace tressavo::core {
namespace {

using Result = WsConnectResult;

// State the deadline's handler shares with the attempt; it may run after the attempt ended.
struct Attempt {
  explicit Attempt(const WsConnection::Strand& strand)
      : stream(std::make_shared<WsStream>(strand)), resolver(strand), timer(strand) {}
  std::shared_ptr<WsStream> stream;
  asio::ip::tcp::resolver resolver;
  asio::steady_timer timer;
  bool timed_out = false;
  // Set before the timer is cancelled: an expiry already queued must not abort a finished
  // attempt.
  bool finished = false;
};

std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

asio::awaitable<Result> connect_on_strand(WsConnection::Strand strand, WsTarget target,
                                          std::string path, WsConnectOptions options) {
  auto attempt = std::make_shared<Attempt>(strand);
  attempt->timer.expires_after(options.deadline);
  attempt->timer.async_wait([attempt](const error_code& ec) {
    if (ec || attempt->finished) return;
    attempt->timed_out = true;
    attempt->resolver.cancel();
    attempt->stream->abort();
  });
  auto finish = [&](WsError e) -> Result {
    attempt->finished = true;
    attempt->timer.cancel();
    attempt->stream->abort();
    if (attempt->timed_out) {
      return std::unexpected(WsError{WsErrorKind::TimedOut, "websocket connect: deadline passed"});
    }
    return std::unexpected(std::move(e));
  };
  auto& stream = *attempt->stream;
  const std::string host = bare_host(target.host);

  // 1. Addresses: a literal as it is, a name looked up; tried in turn.
  std::vector<asio::ip::tcp::endpoint> endpoints;
  error_code literal_ec;
  const auto literal = asio::ip::make_address(host, literal_ec);
  if (!literal_ec) {
    endpoints.emplace_back(literal, target.port);
  } else {
    auto [ec, results] = co_await attempt->resolver.async_resolve(
        host, std::to_string(target.port), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return finish(WsError::network("websocket connect: " + ec.message()));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  if (endpoints.empty()) {
    co_return finish(WsError::network("websocket connect: could not resolve to any address"));
  }
  if (auto [ec, ep] = co_await asio::async_connect(stream.tcp(), endpoints,
                                                   asio::as_tuple(asio::use_awaitable));
      ec) {
    co_return finish(WsError::network("websocket connect: " + ec.message()));
  }
  // 2. Frames are small and latency matters more than packet count.
  error_code ignored;
  stream.tcp().set_option(asio::ip::tcp::no_delay(true), ignored);

  // 3. TLS with the host as server name.
  if (target.tls) {
    if (!options.tls_context) {
      co_return finish(WsError::invalid("websocket tls: no TLS configuration"));
    }
    auto& tls = stream.make_tls(*options.tls_context);
    if (auto r = prepare_tls_stream(tls, host); !r) co_return finish(r.error());
    if (auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client,
                                                 asio::as_tuple(asio::use_awaitable));
        ec) {
      co_return finish(WsError::network("websocket tls: " + tls_handshake_text(tls, ec)));
    }
  }

  // 4-6. A fresh key and the request.
  std::array<std::uint8_t, ws_key_bytes> key_bytes{};
  if (auto r = options.random(key_bytes); !r) co_return finish(r.error());
  const std::string key = ws_base64(key_bytes);
  const std::string request =
      build_upgrade_request(ws_host_value(target.host, target.port, target.tls), path, key);
  if (auto [ec, n] = co_await stream.write_all(asio::buffer(request)); ec) {
    co_return finish(WsError::network("websocket: " + ec.message()));
  }

  // 7. The head one byte per read, so that the first frame stays for the reader.
  std::string head;
  head.reserve(ws_head_initial_capacity);
  for (;;) {
    char c = 0;
    auto [ec, n] = co_await stream.read_some(asio::buffer(&c, 1));
    if (ec) {
      co_return finish(WsError::network(ws_is_eof(ec) ? "websocket: unexpected end of file"
                                                      : "websocket: " + ec.message()));
    }
    if (n == 0) continue;
    head.push_back(c);
    const auto state = ws_response_head_state(head);
    if (state == WsHeadState::Complete) break;
    if (state == WsHeadState::TooLarge) {
      co_return finish(WsError::protocol("websocket handshake response too large"));
    }
  }
  // 8-9. Status and accept value.
  if (auto r = check_upgrade_response(head, key); !r) co_return finish(r.error());
  if (attempt->timed_out) co_return finish(WsError::network("websocket connect: deadline passed"));
  attempt->finished = true;
  attempt->timer.cancel();
  co_return Result(std::make_shared<WsConnection>(strand, attempt->stream, options.random));
}

}  // namespace

asio::awaitable<WsConnectResult> connect_websocket(asio::any_io_executor executor, WsTarget target,
                                                   std::string path, WsConnectOptions options) {
  auto strand = asio::make_strand(executor);
  try {
    co_return co_await asio::co_spawn(
        strand, connect_on_strand(strand, std::move(target), std::move(path), std::move(options)),
        asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(WsError::network(std::string("websocket connect: ") + e.what()));
  }
}

}  // namespace tressavo::core

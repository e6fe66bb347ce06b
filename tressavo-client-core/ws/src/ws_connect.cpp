#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <string>
#include <vector>

#include "tressavo/core/protocol/ws_handshake.hpp"
#include "tressavo/core/ws/ws_connection.hpp"
#include "ws_stream.hpp"
#include "ws_tls.hpp"

namespace tressavo::core::ws {
namespace {

using Result = WsConnectResult;

// State the deadline's handler shares with the attempt; it may run after the attempt ended.
struct Attempt {
  explicit Attempt(const WsConnection::Strand& strand)
      : stream(std::make_shared<WsStream>(strand)),
        timer(strand),
        lookup_wake(strand, asio::steady_timer::time_point::max()) {}
  std::shared_ptr<WsStream> stream;
  asio::steady_timer timer;
  // The attempt waits on this while the lookup runs; the lookup's end or the deadline wakes it.
  asio::steady_timer lookup_wake;
  bool looked_up = false;
  WsLookupResult lookup_result;
  bool timed_out = false;
  // Set before the timer is cancelled: an expiry already queued must not abort a finished
  // attempt.
  bool finished = false;
};

// The system resolver runs getaddrinfo on a helper thread that cannot be interrupted, so its
// answer is awaited apart from the attempt.
asio::awaitable<WsLookupResult> system_lookup(std::string host, std::uint16_t port) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                       asio::as_tuple(asio::use_awaitable));
  std::vector<asio::ip::tcp::endpoint> endpoints;
  for (const auto& r : results) endpoints.push_back(r.endpoint());
  WsLookupResult result;
  std::get<0>(result) = ec;
  std::get<1>(result) = std::move(endpoints);
  co_return result;
}

std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// The addresses of a name, or the error the attempt ends with. The lookup runs apart from the
// attempt, which waits until the lookup's end or the deadline wakes it.
asio::awaitable<common::Result<Endpoints, protocol::WsError>> look_up(
    WsConnection::Strand strand, std::shared_ptr<Attempt> attempt, WsLookup lookup,
    std::string host, std::uint16_t port) {
  asio::co_spawn(
      strand,
      [attempt, lookup = std::move(lookup), host, port]() -> asio::awaitable<void> {
        WsLookupResult result;
        try {
          result = co_await lookup(host, port);
        } catch (const std::exception&) {
          std::get<0>(result) = asio::error::host_not_found;
        }
        attempt->lookup_result = std::move(result);
        attempt->looked_up = true;
        attempt->lookup_wake.cancel();
      },
      asio::detached);
  if (!attempt->looked_up && !attempt->timed_out) {
    error_code woken;
    co_await attempt->lookup_wake.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
  // The deadline may have been handled after the answer arrived but before this resumed: it
  // then closed a socket that was not open yet, and the connect that follows would open a new
  // one that nothing bounds any more.
  if (!attempt->looked_up || attempt->timed_out) {
    co_return std::unexpected(protocol::WsError::network("websocket connect: deadline passed"));
  }
  auto& [ec, found] = attempt->lookup_result;
  if (ec)
    co_return std::unexpected(protocol::WsError::network("websocket connect: " + ec.message()));
  co_return std::move(found);
}

// The response head, one byte per read, so that the first frame stays for the reader. The
// caller awaits it at once, while the stream lives.
asio::awaitable<common::Result<std::string, protocol::WsError>> read_response_head(
    WsStream& stream) {
  std::string head;
  head.reserve(protocol::ws_head_initial_capacity);
  for (;;) {
    char c = 0;
    auto [ec, n] = co_await stream.read_some(asio::buffer(&c, 1));
    if (ec) {
      co_return std::unexpected(protocol::WsError::network(
          ws_is_eof(ec) ? "websocket: unexpected end of file" : "websocket: " + ec.message()));
    }
    if (n == 0) continue;
    head.push_back(c);
    const auto state = protocol::ws_response_head_state(head);
    if (state == protocol::WsHeadState::Complete) break;
    if (state == protocol::WsHeadState::TooLarge) {
      co_return std::unexpected(
          protocol::WsError::protocol("websocket handshake response too large"));
    }
  }
  co_return head;
}

asio::awaitable<Result> connect_on_strand(WsConnection::Strand strand, WsTarget target,
                                          std::string path, WsConnectOptions options) {
  auto attempt = std::make_shared<Attempt>(strand);
  attempt->timer.expires_after(options.deadline);
  attempt->timer.async_wait([attempt](const error_code& ec) {
    if (ec || attempt->finished) return;
    attempt->timed_out = true;
    attempt->lookup_wake.cancel();
    attempt->stream->abort();
  });
  auto finish = [&](protocol::WsError e) -> Result {
    attempt->finished = true;
    attempt->timer.cancel();
    attempt->stream->abort();
    if (attempt->timed_out) {
      return std::unexpected(
          protocol::WsError{protocol::WsErrorKind::TimedOut, "websocket connect: deadline passed"});
    }
    return std::unexpected(std::move(e));
  };
  auto& stream = *attempt->stream;
  const std::string host = bare_host(target.host);

  // 1. Addresses: a literal as it is, a name looked up; tried in turn.
  Endpoints endpoints;
  error_code literal_ec;
  const auto literal = asio::ip::make_address(host, literal_ec);
  if (!literal_ec) {
    endpoints.emplace_back(literal, target.port);
  } else {
    // Named: g++ 12 destroys temporaries among a suspending call's arguments twice.
    WsLookup lookup = options.lookup ? options.lookup : WsLookup(&system_lookup);
    auto found = co_await look_up(strand, attempt, std::move(lookup), host, target.port);
    if (!found) co_return finish(std::move(found).error());
    endpoints = std::move(*found);
  }
  if (endpoints.empty()) {
    co_return finish(
        protocol::WsError::network("websocket connect: could not resolve to any address"));
  }
  if (auto [ec, ep] = co_await asio::async_connect(stream.tcp(), endpoints,
                                                   asio::as_tuple(asio::use_awaitable));
      ec) {
    co_return finish(protocol::WsError::network("websocket connect: " + ec.message()));
  }
  // 2. Frames are small and latency matters more than packet count.
  error_code ignored;
  stream.tcp().set_option(asio::ip::tcp::no_delay(true), ignored);

  // 3. TLS with the host as server name.
  if (target.tls) {
    if (!options.tls_context) {
      co_return finish(protocol::WsError::invalid("websocket tls: no TLS configuration"));
    }
    auto& tls = stream.make_tls(*options.tls_context);
    if (auto r = prepare_tls_stream(tls, host); !r) co_return finish(r.error());
    if (auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client,
                                                 asio::as_tuple(asio::use_awaitable));
        ec) {
      co_return finish(protocol::WsError::network("websocket tls: " + tls_handshake_text(tls, ec)));
    }
  }

  // 4-6. A fresh key and the request.
  std::array<std::uint8_t, protocol::ws_key_bytes> key_bytes{};
  if (auto r = options.random(key_bytes); !r) co_return finish(r.error());
  const std::string key = protocol::ws_base64(key_bytes);
  const std::string request = protocol::build_upgrade_request(
      protocol::ws_host_value(target.host, target.port, target.tls), path, key);
  if (auto [ec, n] = co_await stream.write_all(asio::buffer(request)); ec) {
    co_return finish(protocol::WsError::network("websocket: " + ec.message()));
  }

  // 7. The head.
  auto head = co_await read_response_head(stream);
  if (!head) co_return finish(std::move(head).error());
  // 8-9. Status and accept value.
  if (auto r = protocol::check_upgrade_response(*head, key); !r) co_return finish(r.error());
  if (attempt->timed_out)
    co_return finish(protocol::WsError::network("websocket connect: deadline passed"));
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
    co_return std::unexpected(
        protocol::WsError::network(std::string("websocket connect: ") + e.what()));
  }
}

}  // namespace tressavo::core::ws

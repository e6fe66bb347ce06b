#pragma once
// The one byte stream of a connection, plain TCP or TLS over TCP. Only used on the strand.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <tuple>

#include "tressavo/core/ws/ws_connection.hpp"

namespace tressavo::core::ws {

namespace asio = boost::asio;
using boost::system::error_code;

class WsStream {
 public:
  using Tcp = asio::ip::tcp::socket;
  using Tls = asio::ssl::stream<Tcp>;

  explicit WsStream(const WsConnection::Strand& strand) : tcp_(std::in_place, strand) {}

  Tcp& tcp() { return tls_ ? tls_->next_layer() : *tcp_; }
  Tls* tls() { return tls_ ? &*tls_ : nullptr; }

  Tls& make_tls(asio::ssl::context& context) {
    tls_.emplace(std::move(*tcp_), context);
    tcp_.reset();
    return *tls_;
  }

  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer b) {
    if (tls_) co_return co_await tls_->async_read_some(b, asio::as_tuple(asio::use_awaitable));
    co_return co_await tcp_->async_read_some(b, asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<std::tuple<error_code, std::size_t>> write_all(asio::const_buffer b) {
    if (tls_) co_return co_await asio::async_write(*tls_, b, asio::as_tuple(asio::use_awaitable));
    co_return co_await asio::async_write(*tcp_, b, asio::as_tuple(asio::use_awaitable));
  }

  // Half-closes at the TCP level: the server has our close frame, and waiting for a TLS
  // close_notify exchange would mean waiting for the server.
  void shutdown_send() {
    error_code ignored;
    tcp().shutdown(Tcp::shutdown_send, ignored);
  }

  // Aborts every pending step; the reader then ends without handing anything over.
  void abort() {
    if (closed) return;
    closed = true;
    reader_cancel.emit(asio::cancellation_type::terminal);
    error_code ignored;
    tcp().close(ignored);
  }

  bool closed = false;
  asio::cancellation_signal reader_cancel;

 private:
  std::optional<Tcp> tcp_;
  std::optional<Tls> tls_;
};

// True for an end of stream, including a TLS peer that closed TCP without close_notify.
bool ws_is_eof(const error_code& ec);

}  // namespace tressavo::core::ws

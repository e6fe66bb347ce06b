/*
 * Sends and receives WebSocket frames over one byte stream. A reader coroutine feeds received
 * bytes to a frame parser and awaits the sink with each event, so a slow sink holds back further
 * reads. Sends and the close move to the strand first, where the stream, the writing flag and the
 * shared frame buffer are used. The reader holds the stream and not the connection, so either may
 * end first.
 */
#include "tressavo/core/ws/ws_connection.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

#include "tressavo/common/result.hpp"
#include "ws_stream.hpp"

namespace tressavo::core::ws {

bool ws_is_eof(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

namespace {

// Bytes read ahead of the frame reader; this, not the message size, bounds what one read holds.
constexpr std::size_t read_chunk = 16384;

asio::awaitable<void> run_ws_reader(std::shared_ptr<WsStream> stream, WsSink sink) {
  try {
    protocol::WsFrameReader reader;
    std::vector<std::uint8_t> buf(read_chunk);
    std::size_t begin = 0, end = 0;
    for (;;) {
      while (begin < end) {
        // One read can hold several frames or part of one, so feed() runs until the chunk is used
        // up. It must consume something whenever it gives no event, or this loop would spin.
        auto step = reader.feed(std::span<const std::uint8_t>(buf.data() + begin, end - begin));
        begin += step.consumed;
        if (!step.event) continue;
        if (stream->closed) co_return;
        const bool delivered = co_await sink(std::move(*step.event));
        if (!delivered || reader.finished() || stream->closed) co_return;
      }
      auto [ec, n] = co_await stream->read_some(asio::buffer(buf));
      // Tested before ec: abort() closes the socket, and the read failing from that is not an
      // error to report.
      if (stream->closed) co_return;
      if (ec) {
        protocol::WsError e = ws_is_eof(ec)
                                  ? reader.end_of_stream()
                                  : protocol::WsError::network("websocket: " + ec.message());
        co_await sink(std::unexpected(std::move(e)));
        co_return;
      }
      begin = 0;
      end = n;
    }
  } catch (...) {
    // Cancellation at the close surfaces here; an aborted reader hands nothing over.
  }
}

}  // namespace

WsConnection::WsConnection(Strand strand, std::shared_ptr<WsStream> stream,
                           protocol::RandomSource random)
    : strand_(std::move(strand)), stream_(std::move(stream)), random_(random) {
  frame_buffer_.reserve(protocol::ws_frame_buffer_capacity);
}

WsConnection::~WsConnection() {
  // Dropping the connection without a close still releases the reader and the socket.
  asio::post(strand_, [stream = stream_] { stream->abort(); });
}

// A second call returns at once and drops its sink; the first reader goes on.
void WsConnection::start_reader(WsSink sink) {
  if (reader_started_) return;
  reader_started_ = true;
  // The cancellation slot is connected on the strand, where close() emits on it.
  asio::dispatch(strand_, [strand = strand_, stream = stream_, sink = std::move(sink)]() mutable {
    asio::co_spawn(strand, run_ws_reader(stream, std::move(sink)),
                   asio::bind_cancellation_slot(stream->reader_cancel.slot(), asio::detached));
  });
}

// Must run on the strand. The payload has to stay alive until the frame is encoded, which happens
// after the caller has suspended.
asio::awaitable<common::Result<void, protocol::WsError>> WsConnection::write_frame(
    protocol::WsOpcode opcode, std::span<const std::uint8_t> payload) {
  if (stream_->closed)
    co_return std::unexpected(protocol::WsError::network("websocket: connection closed"));
  // The strand is free while a write is pending, so a second frame could get in and overwrite the
  // buffer being sent. It is refused, not queued.
  if (writing_) {
    co_return std::unexpected(
        protocol::WsError::network("websocket: another frame is being written"));
  }
  // The mask is drawn before writing_ is set, so a failure here does not leave the connection
  // marked busy.
  protocol::WsMask mask{};
  CO_TRY_VOID(random_(mask));
  protocol::encode_ws_frame(frame_buffer_, opcode, payload, mask);
  writing_ = true;
  auto [ec, n] = co_await stream_->write_all(asio::buffer(frame_buffer_));
  writing_ = false;
  if (ec) co_return std::unexpected(protocol::WsError::network("websocket: " + ec.message()));
  if (frame_buffer_.capacity() >= protocol::ws_frame_buffer_reset) {
    frame_buffer_ = {};
    frame_buffer_.reserve(protocol::ws_frame_buffer_capacity);
  }
  co_return common::Result<void, protocol::WsError>{};
}

namespace {

// Spawning, not calling, is what moves f to the strand; an awaitable passed in has not started
// yet, so its first check runs there too.
template <class F>
auto on_strand(const WsConnection::Strand& strand, F&& f) {
  return asio::co_spawn(strand, std::forward<F>(f), asio::use_awaitable);
}

// Network byte order, high byte first: 1000 is 0x03E8 and gives 0x03, 0xE8.
std::array<std::uint8_t, 2> code_bytes(std::uint16_t code) {
  return {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
}

}  // namespace

asio::awaitable<common::Result<void, protocol::WsError>> WsConnection::send_binary(
    std::span<const std::uint8_t> bytes) {
  co_return co_await on_strand(strand_, write_frame(protocol::WsOpcode::Binary, bytes));
}

asio::awaitable<common::Result<void, protocol::WsError>> WsConnection::send_pong(
    std::span<const std::uint8_t> payload) {
  co_return co_await on_strand(strand_, write_frame(protocol::WsOpcode::Pong, payload));
}

asio::awaitable<common::Result<void, protocol::WsError>> WsConnection::send_close(
    std::uint16_t code) {
  co_return co_await on_strand(
      strand_, [this, code]() -> asio::awaitable<common::Result<void, protocol::WsError>> {
        const auto bytes = code_bytes(code);
        auto r = co_await write_frame(protocol::WsOpcode::Close, bytes);
        // Runs even after a failed write. The receiving side stays open, so the reader can still
        // deliver the server's close.
        stream_->shutdown_send();
        co_return r;
      });
}

asio::awaitable<void> WsConnection::close(std::uint16_t code) {
  co_await on_strand(strand_, [this, code]() -> asio::awaitable<void> {
    if (stream_->closed) co_return;
    // Without a code for the wire no close frame goes out and the stream is just aborted.
    if (auto wire = protocol::ws_close_code_to_send(code)) {
      const auto bytes = code_bytes(*wire);
      (void)co_await write_frame(protocol::WsOpcode::Close, bytes);
      stream_->shutdown_send();
    }
    stream_->abort();
  });
}

}  // namespace tressavo::core::ws

/*
 * Sends binary messages over a WebSocket connection with a time limit on each: a timer is started
 * beside the send and closes the connection if the limit passes first.
 */
#include "tressavo/core/engine/ws_session_writer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace tressavo::core::engine {

WsSessionWriter::WsSessionWriter(std::shared_ptr<ws::WsConnection> connection,
                                 std::shared_ptr<runtime::Clock> clock, runtime::Duration limit)
    : connection_(std::move(connection)), clock_(std::move(clock)), limit_(limit) {}

boost::asio::awaitable<bool> WsSessionWriter::write_binary(std::span<const std::uint8_t> bytes) {
  auto connection = connection_;
  auto on_deadline = [connection] {
    boost::asio::co_spawn(connection->strand(), connection->close(protocol::ws_close_abnormal),
                          boost::asio::detached);
  };
  auto timer = clock_->start_timer(connection->strand(), clock_->now() + limit_, on_deadline);
  auto written = co_await connection->send_binary(bytes);
  // Cancelled after a failed send as well as a good one, so the deadline does not close the
  // connection later.
  timer->cancel();
  co_return written.has_value();
}

}  // namespace tressavo::core::engine

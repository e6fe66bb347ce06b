#pragma once
// The live connection as the flush's writer, with a deadline on every write: a peer that stops
// reading fills the socket buffers and would otherwise hold the session task (and with it the
// tick and Stop) forever. When the deadline passes the connection is dropped, which fails the
// write; the session then ends as lost (1006) and reconnects with back-off.
#include <memory>

#include "tressavo/core/engine/effect_flush.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "tressavo/core/ws/ws_connection.hpp"

namespace tressavo::core::engine {

inline constexpr runtime::Duration write_deadline = std::chrono::seconds(30);

class WsSessionWriter final : public SessionWriter {
 public:
  WsSessionWriter(std::shared_ptr<ws::WsConnection> connection,
                  std::shared_ptr<runtime::Clock> clock, runtime::Duration limit = write_deadline);
  boost::asio::awaitable<bool> write_binary(std::span<const std::uint8_t> bytes) override;

 private:
  std::shared_ptr<ws::WsConnection> connection_;
  std::shared_ptr<runtime::Clock> clock_;
  runtime::Duration limit_;
};

}  // namespace tressavo::core::engine

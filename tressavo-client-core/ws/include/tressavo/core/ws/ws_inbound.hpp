#pragma once
// The bounded queue between the reader task and the session task: the reader's sink waits
// while the queue is full, so no further frame is read meanwhile.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "tressavo/core/protocol/ws_frame_reader.hpp"
#include "tressavo/core/ws/ws_connection.hpp"

namespace tressavo::core::ws {

inline constexpr std::size_t ws_inbound_capacity = 64;

class WsInbound {
 public:
  explicit WsInbound(boost::asio::any_io_executor executor,
                     std::size_t capacity = ws_inbound_capacity);
  ~WsInbound();  // closes

  WsInbound(const WsInbound&) = delete;
  WsInbound& operator=(const WsInbound&) = delete;

  // The sending end for WsConnection::start_reader.
  WsSink sink() const;

  // The next result, or none once the queue is closed.
  boost::asio::awaitable<std::optional<protocol::WsReadResult>> receive();

  // The receiving end is gone: a waiting and every later send fail (the reader then ends),
  // results not yet received are dropped.
  void close();

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace tressavo::core::ws

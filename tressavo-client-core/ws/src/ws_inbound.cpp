#include "tressavo/core/ws/ws_inbound.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tressavo::core::ws {

namespace asio = boost::asio;

struct WsInbound::Queue {
  Queue(asio::any_io_executor ex, std::size_t capacity) : channel(std::move(ex), capacity) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, protocol::WsReadResult)>
      channel;
};

WsInbound::WsInbound(asio::any_io_executor executor, std::size_t capacity)
    : queue_(std::make_shared<Queue>(std::move(executor), capacity)) {}

WsInbound::~WsInbound() { close(); }

WsSink WsInbound::sink() const {
  return [queue = queue_](protocol::WsReadResult result) -> asio::awaitable<bool> {
    auto [ec] = co_await queue->channel.async_send(boost::system::error_code{}, std::move(result),
                                                   asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  };
}

asio::awaitable<std::optional<protocol::WsReadResult>> WsInbound::receive() {
  auto [ec, result] = co_await queue_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::optional<protocol::WsReadResult>(std::move(result));
}

void WsInbound::close() {
  // A closed channel fails later sends but leaves a waiting one waiting, so the waiting send is
  // failed first. A send that slips in between waits until the connection's close aborts it.
  queue_->channel.cancel();
  queue_->channel.close();
}

}  // namespace tressavo::core::ws

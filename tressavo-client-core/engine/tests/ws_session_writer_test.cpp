#include "tressavo/core/engine/ws_session_writer.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "ws_test_support.hpp"

namespace tressavo::core::engine {
namespace {

using namespace tressavo::core::ws::testing;

struct StalledPeer : ScriptedPeer {};

// The peer upgrades and then reads nothing more. Writes fill the socket buffers until one
// blocks; once the clock passes its deadline that write fails instead of hanging the writer.
TEST_F(StalledPeer, AWriteThatCannotFinishFailsAtItsDeadline) {
  auto clock = std::make_shared<runtime::ManualClock>();
  asio::steady_timer hold(io_, std::chrono::hours(1));
  std::size_t frames = 0;
  bool failed = false;
  run(
      [&](tcp::socket& s) -> asio::awaitable<void> {
        co_await accept_upgrade(s);
        auto [ec] = co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
      },
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect();
        EXPECT_TRUE(conn.has_value());
        if (!conn) {
          hold.cancel();
          co_return;
        }
        WsSessionWriter writer(*conn, clock, std::chrono::seconds(5));
        bool writing = true;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
              std::vector<std::uint8_t> payload(60000, 0x5a);
              while (co_await writer.write_binary(payload)) ++frames;
              failed = true;
              writing = false;
            },
            asio::detached);
        // Time moves one second per round; a write that makes progress finishes within a round.
        for (int round = 0; writing && round < 100000; ++round) {
          for (int k = 0; k < 20 && writing; ++k) {
            co_await asio::post(io_, asio::use_awaitable);
          }
          clock->advance(std::chrono::seconds(1));
        }
        hold.cancel();
      });
  EXPECT_TRUE(failed) << "the stalled write never failed";
  EXPECT_GT(frames, 0u);
}

}  // namespace
}  // namespace tressavo::core::engine

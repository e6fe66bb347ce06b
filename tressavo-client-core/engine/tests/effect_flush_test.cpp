/*
 * Sends lists of effects through send_client_ops and checks what reaches the session writer, what
 * reaches the host and which close code comes back. flush() runs the coroutine to its end on a
 * private io_context, so each test reads like a plain call. FakeWriter stands for the connection
 * and RecordingHost for the application.
 */
#include "tressavo/core/engine/effect_flush.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "engine_fixture.hpp"

namespace tressavo::core::engine {
namespace {

namespace asio = boost::asio;

using testing::RecordingHost;

// Records what was written; fails every write from the n-th on.
struct FakeWriter : SessionWriter {
  std::vector<std::vector<std::uint8_t>> written;
  std::size_t fail_from = SIZE_MAX;
  asio::awaitable<bool> write_binary(std::span<const std::uint8_t> bytes) override {
    // The limit counts successful writes: 0 fails the first one, SIZE_MAX none. A failed write is
    // not recorded, so the size stays put and later writes fail too.
    if (written.size() >= fail_from) co_return false;
    // Copied because a span does not own its bytes.
    written.emplace_back(bytes.begin(), bytes.end());
    co_return true;
  }
};

struct FlushTest : ::testing::Test {
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  Engine engine{[this] {
    EngineConfig c;
    c.state = std::make_shared<RuntimeState>();
    c.host = host;
    c.endpoint = *parse_server_endpoint("https://chat.example.com");
    return c;
  }()};
  FakeWriter writer;

  std::optional<std::uint16_t> flush(Effects effects) {
    asio::io_context io;
    std::optional<std::uint16_t> result;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto r = co_await send_client_ops(engine, effects, writer);
          result = r;
          done = true;
        },
        asio::detached);
    // Returns once the coroutine has no work left, so the locals it captured by reference are
    // still alive throughout.
    io.run();
    // asio::detached discards an exception from the coroutine; this flag is what reveals that it
    // did not reach its end.
    EXPECT_TRUE(done);
    return result;
  }
};

Effect ping(std::uint32_t r) {
  return Effect{Effect::Op{protocol::ClientOp{protocol::ClientOp::Ping{}}, r}};
}

TEST_F(FlushTest, OperationsAfterACloseAreNotWritten) {
  // Only the first ping is written: the close stands between the two, and its code 4009 is
  // returned.
  auto close = flush({ping(1), Effect{Effect::Close{4009}}, ping(2)});
  EXPECT_EQ(close, 4009);
  EXPECT_EQ(writer.written.size(), 1u);
}

TEST_F(FlushTest, CloseCodesByWhatEndedTheSession) {
  struct Case {
    const char* name;
    Effects effects;
    std::size_t fail_from;
    std::optional<std::uint16_t> close;
    std::size_t written;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing closes", {ping(1), ping(2)}, SIZE_MAX, std::nullopt, 2});
  // With fail_from 0 the first ping already fails, so nothing is recorded and the result is 1006,
  // the WebSocket code for an abnormal closure.
  cases.push_back({"a failed write is a lost connection", {ping(1), ping(2)}, 0, 1006, 0});
  // The notice precedes the ping, so the ping must not go out on a session that is about to move.
  cases.push_back(
      {"a server move",
       {Effect{Effect::Notice{SessionNotice{SessionNotice::Moved{"https://eu.example.com"}}}},
        ping(1)},
       SIZE_MAX,
       4004,
       0});
  cases.push_back({"another notice",
                   {Effect{Effect::Notice{SessionNotice{SessionNotice::SessionExpired{}}}}},
                   SIZE_MAX,
                   1000,
                   0});
  cases.push_back({"the last close request wins",
                   {Effect{Effect::Close{4009}}, Effect{Effect::Close{1008}}},
                   SIZE_MAX,
                   1008,
                   0});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writer and engine are shared by the cases; a new writer drops the bytes and the failure
    // limit of the previous one.
    writer = FakeWriter{};
    writer.fail_from = c.fail_from;
    EXPECT_EQ(flush(std::move(c.effects)), c.close);
    EXPECT_EQ(writer.written.size(), c.written);
  }
}

TEST_F(FlushTest, OtherEffectsGoToDispatchInOrder) {
  flush({Effect{Effect::Emit{CoreEvent(model::EventKind::SavedChanged)}}, ping(1),
         Effect{Effect::EmitAlert{CoreEvent(model::EventKind::Notify)}}});
  // The ping between the two events goes to the writer and leaves no gap or entry in the host's
  // list.
  ASSERT_EQ(host->events.size(), 2u);
  EXPECT_EQ(std::get<RuntimeEvent::Emit>(host->events[0].value).event.type(), "savedChanged");
  EXPECT_EQ(std::get<RuntimeEvent::EmitAlert>(host->events[1].value).event.type(), "notify");
  EXPECT_EQ(writer.written.size(), 1u);
}

}  // namespace
}  // namespace tressavo::core::engine

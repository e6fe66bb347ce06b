// An account runtime as the program runs it: the session task on a strand of a pool of several
// threads, callers on the other threads of the pool, and the window's thread reading the shared
// state and the store and sending its typing signal without waiting, all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "account_fixture.hpp"
#include "tressavo/core/engine/runtime_calls.hpp"

namespace tressavo::core::engine {
namespace {

using namespace testing;
namespace asio = boost::asio;

class RuntimeThreadsTest : public AccountTest {
 protected:
  asio::thread_pool pool{4};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<SessionMailbox> mailbox = std::make_shared<SessionMailbox>(clock);
};

TEST_F(RuntimeThreadsTest, CallersOnThePoolAndTheWindowThreadShareTheRuntime) {
  constexpr int callers = 4, sends = 8;
  sign_in();
  SessionOptions o;
  o.clock = clock;
  o.mailbox = mailbox;
  RuntimeCommands commands = mailbox->command_sender();
  auto ended = asio::co_spawn(asio::make_strand(pool), run_session(std::move(engine), std::move(o)),
                              asio::use_future);

  // Each caller puts its own channel, then sends into it, from whichever pool thread runs it.
  std::vector<std::future<int>> sent;
  for (int k = 0; k < callers; ++k) {
    const Uuid c = channel_id(static_cast<std::uint8_t>(k + 1));
    sent.push_back(asio::co_spawn(
        pool,
        [commands, c]() -> asio::awaitable<int> {
          auto put = co_await runtime_put_channel(commands, server_channel(c), model::Membership{});
          if (!put) co_return -1;
          int ok = 0;
          for (int i = 0; i < sends; ++i) {
            Draft draft{"message " + std::to_string(i), {}, {}, {}, {}};
            auto r = co_await runtime_send_draft(commands, std::move(draft), c);
            if (r) ++ok;
          }
          co_return ok;
        },
        asio::use_future));
  }

  // Meanwhile the window's thread reads what the page shows and signals typing.
  std::atomic<bool> stop_reading{false};
  std::thread window([&] {
    while (!stop_reading.load()) {
      const auto seen =
          state->with_read([](const RuntimeStateData& d) { return d.channels.size(); });
      EXPECT_LE(seen, static_cast<std::size_t>(callers));
      EXPECT_TRUE(store->outbox());
      // A full queue hands the signal back at once instead of holding the window.
      RuntimeCommand typing{RuntimeCommand::Typing{std::nullopt, channel_id(1)}};
      (void)commands.try_send(std::move(typing));
      std::this_thread::yield();
    }
  });

  for (auto& f : sent) EXPECT_EQ(f.get(), sends);
  stop_reading = true;
  window.join();
  asio::co_spawn(pool, stop_account_runtime(commands), asio::use_future).get();
  ended.get();
  pool.join();

  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.channels.size(); }),
            static_cast<std::size_t>(callers));
  auto outbox = store->outbox();
  ASSERT_TRUE(outbox);
  EXPECT_EQ(outbox->size(), static_cast<std::size_t>(callers * sends));
}

}  // namespace
}  // namespace tressavo::core::engine

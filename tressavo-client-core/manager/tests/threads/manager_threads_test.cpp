// The manager as the program runs it: the accounts' runtimes on a pool of several threads, the
// blocking pool beside it, and the window's thread asking for the account list, the views' JSON
// and the snapshots and changing the active account while the runtimes take commands and send
// their events.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "manager_test_support.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/engine/runtime_calls.hpp"
#include "tressavo/core/manager/account_entry.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::manager {
namespace {

namespace asio = boost::asio;
using namespace test_support;
using model::CoreError;

// Events arrive on pool threads while the test's thread reads the count, so both sides take the
// lock.
struct CountingSink : EventSink {
  std::mutex mutex;
  std::size_t events = 0;
  void emit(CoreEvent) override {
    std::lock_guard lock(mutex);
    ++events;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Adding 50 keeps the channel ids apart from the account ids, which are 1 to 3 here.
model::Channel channel_of(std::uint8_t n) {
  model::Channel c;
  c.id = id_of(static_cast<std::uint8_t>(50 + n));
  c.kind = model::ChannelKind::public_;
  c.name = "channel-" + std::to_string(n);
  c.last_seq = 3;
  return c;
}

TEST(ManagerThreads, TheWindowThreadReadsWhileThePoolRunsTheAccounts) {
  constexpr std::uint8_t accounts = 3;
  constexpr int sends = 6;
  testing::TempDir dir;
  auto secrets = std::make_shared<velmora::account::FileSecrets>(dir.path() / "secrets");
  std::vector<AccountRecord> records;
  for (std::uint8_t n = 1; n <= accounts; ++n) {
    records.push_back(record_of(n));
    ASSERT_TRUE(secrets->set(session_secret_key(records.back().id),
                             common::Secret("session-" + std::to_string(n))));
  }
  // The folder and the account file must be in place before the manager is built, since it reads
  // its accounts at that point.
  std::filesystem::create_directories(dir.path() / "accounts");
  std::ofstream(dir.path() / "accounts.json") << serialize_accounts(records);

  asio::thread_pool pool(4), blocking(2);
  auto sink = std::make_shared<CountingSink>();
  CoreRuntime rt;
  rt.executor = pool.get_executor();
  rt.blocking = blocking.get_executor();
  rt.clock = std::make_shared<runtime::ManualClock>();
  // Built on the pool, as the program builds it, so the caller stays out of its context.
  std::promise<common::Result<std::shared_ptr<Manager>, CoreError>> built;
  asio::post(pool, [&] {
    built.set_value(bootstrap_core(idle_config(dir.path(), secrets), sink, std::nullopt, rt));
  });
  // Blocks until the pool has finished building, which also keeps the locals captured by reference
  // valid for the posted job.
  auto started = built.get_future().get();
  ASSERT_TRUE(started) << started.error().text();
  std::shared_ptr<Manager> manager = *started;

  // Each account's runtime takes a channel and messages from callers on the pool.
  std::vector<std::future<int>> sent;
  for (std::uint8_t n = 1; n <= accounts; ++n) {
    // The lambda itself is handed to co_spawn, not the awaitable it returns: manager and n live in
    // the lambda object, which must last as long as the coroutine.
    sent.push_back(asio::co_spawn(
        pool,
        [manager, n]() -> asio::awaitable<int> {
          auto handle = manager->find_account_runtime(id_of(n));
          // The negative results cannot be mistaken for a number of sends, so a failure below
          // shows which step went wrong: -1 for no runtime, -2 for a refused channel.
          if (!handle) co_return -1;
          const auto channel = channel_of(n);
          // The channel has to be known to the runtime before messages are sent to it.
          auto put =
              co_await engine::runtime_put_channel(handle->commands, channel, model::Membership{});
          if (!put) co_return -2;
          int ok = 0;
          for (int i = 0; i < sends; ++i) {
            engine::Draft draft{"message " + std::to_string(i), {}, {}, {}, {}};
            auto r =
                co_await engine::runtime_send_draft(handle->commands, std::move(draft), channel.id);
            if (r) ++ok;
            (void)manager->set_last_used(id_of(n), common::Timestamp{1'700'000'000'000'000 + i});
          }
          co_return ok;
        },
        asio::use_future));
  }

  // Atomic because the test's thread sets it while the window thread polls it.
  std::atomic<bool> stop_reading{false};
  std::thread window([&] {
    std::uint8_t turn = 0;
    while (!stop_reading.load()) {
      EXPECT_EQ(manager->account_list().size(), accounts);
      EXPECT_FALSE(manager->accounts_view_json().empty());
      for (const auto& s : manager->account_snapshots()) {
        (void)s.state->with_read(
            [](const engine::RuntimeStateData& d) { return d.channels.size(); });
      }
      // The ids go round 1, 2, 3, 1 and so on. When turn wraps from 255 to 0 the remainder still
      // lies between 0 and 2, so the id always names a saved account.
      manager->set_active_account(id_of(static_cast<std::uint8_t>(1 + turn++ % accounts)));
      // Alternates between two different offsets, as turn has just been raised: 60 when odd, -120
      // when even.
      manager->set_utc_offset_minutes(turn % 2 ? 60 : -120);
      (void)manager->utc_offset_minutes();
      manager->rank_runtimes();
      std::this_thread::yield();
    }
  });

  // Waiting for all senders before the reader is told to stop lets the reads overlap with the
  // sends.
  for (auto& f : sent) EXPECT_EQ(f.get(), sends);
  stop_reading = true;
  window.join();
  // get() waits until the runtimes have stopped, so the outboxes are counted after the last
  // command.
  asio::co_spawn(pool, manager->stop_runtimes(), asio::use_future).get();

  // Every message is in its account's outbox, none lost and none twice.
  const auto snapshots = manager->account_snapshots();
  ASSERT_EQ(snapshots.size(), accounts);
  for (const auto& s : snapshots) {
    auto outbox = s.store->outbox();
    ASSERT_TRUE(outbox);
    EXPECT_EQ(outbox->size(), static_cast<std::size_t>(sends)) << common::to_string(s.id);
  }
  EXPECT_GT(sink->count(), 0u);
  // join() waits for outstanding work, so the runtimes are stopped and this reference to the
  // manager is dropped first. The blocking pool is joined last because work still on the main pool
  // may hand jobs to it.
  manager.reset();
  pool.join();
  blocking.join();
}

}  // namespace
}  // namespace tressavo::core::manager

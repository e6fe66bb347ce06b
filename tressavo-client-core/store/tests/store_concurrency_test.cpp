// A writer task and reader tasks on one store at once: reads never wait on a half-applied
// batch and never see one.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "store_fixture.hpp"

namespace tressavo::core::store {
namespace {

using namespace testing;

constexpr int kBatches = 40;
constexpr int kPerBatch = 25;

void run_writer_and_readers(SqliteStore& store) {
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::atomic<int> reads{0};
  std::thread writer([&] {
    for (int b = 0; b < kBatches; ++b) {
      std::vector<StoreWrite> batch;
      for (int i = 0; i < kPerBatch; ++i) {
        batch.push_back(StoreWrite::PutMessage{
            msg(1, static_cast<std::uint64_t>(b * kPerBatch + i + 1), "word")});
      }
      EXPECT_TRUE(store.write_batch(batch).has_value());
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        auto page = store.message_page(channel_id(1), {PageAnchor::Latest{}}, 10'000);
        auto hits = store.search_messages("word", 10'000);
        ASSERT_TRUE(page.has_value() && hits.has_value());
        if (page->size() % kPerBatch != 0 || hits->size() % kPerBatch != 0) ++partial;
        ++reads;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(partial.load(), 0);
  EXPECT_EQ(store.message_page(channel_id(1), {PageAnchor::Latest{}}, 10'000)->size(),
            static_cast<std::size_t>(kBatches * kPerBatch));
}

TEST(StoreConcurrency, FileStoreReadersSeeWholeBatchesOnly) {
  TempDir dir;
  auto store = open_store_file(dir.path() / "c.sqlite");
  ASSERT_TRUE(store.has_value());
  run_writer_and_readers(*store);
}

TEST(StoreConcurrency, MemoryStoreSharesOneLockWithoutDeadlock) {
  auto store = open_store_memory();
  ASSERT_TRUE(store.has_value());
  run_writer_and_readers(*store);
  // prune reads and then writes through the one shared connection.
  EXPECT_TRUE(store->prune({0}, {0}).has_value());
}

// Another connection to the file holds the write lock when a batch starts. The batch must wait
// for it through the busy handler, whatever its first statement reads; a batch that read
// first and then met the lock would fail at once with "database is locked". The store's own
// busy timeout is swapped for a handler that lets the other writer commit on its first call,
// so the wait is decided by the handler and not by a clock.
TEST(StoreConcurrency, ABatchWaitsForAnotherWriterWhateverItsFirstStep) {
  struct Case {
    const char* name;
    StoreWrite write;
  };
  const Case cases[] = {
      {"put", StoreWrite::PutMessage{msg(1, 1, "again")}},
      {"edit", StoreWrite::EditMessage{channel_id(1), 1, "edited", {}, Timestamp{2'000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.path() / "busy.sqlite";
    auto store = open_store_file(path);
    ASSERT_TRUE(store.has_value());
    std::vector<StoreWrite> first = {StoreWrite::PutMessage{msg(1, 1, "one")}};
    ASSERT_TRUE(store->write_batch(first));

    auto other = Connection::open(path.string(), OPEN_FLAGS_WRITER, {});
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE((*other)->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE((*other)->exec("INSERT INTO meta (k, v) VALUES ('other', x'00')"));

    struct Waiter {
      Connection* other;
      int calls = 0;
    } waiter{other->get()};
    auto on_busy = [](void* p, int) -> int {
      auto* w = static_cast<Waiter*>(p);
      if (w->calls++ == 0) (void)w->other->exec("COMMIT");
      return w->calls < 100 ? 1 : 0;
    };
    sqlite3_busy_handler(store->writer_connection()->conn->raw(), on_busy, &waiter);

    std::vector<StoreWrite> batch = {c.write};
    auto r = store->write_batch(batch);
    EXPECT_TRUE(r.has_value()) << r.error();
    EXPECT_GE(waiter.calls, 1);
    EXPECT_FALSE((*other)->in_transaction());
    auto meta =
        store->writer_connection()->conn->prepare("SELECT count(*) FROM meta WHERE k = 'other'");
    ASSERT_TRUE(*meta->step());
    EXPECT_EQ(meta->column_int(0), 1);
  }
}

}  // namespace
}  // namespace tressavo::core::store

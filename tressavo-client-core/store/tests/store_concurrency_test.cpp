// A writer task and reader tasks on one store at once: reads never wait on a half-applied
// batch and never see one.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace tressavo::core::store

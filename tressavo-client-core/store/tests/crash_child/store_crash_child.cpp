// Writes batches to a store until it is killed. Each batch is one write_batch of a run of
// messages (with their full-text rows) and one outbox entry, all naming the batch; after each
// commit the batch number is written to stdout, so the parent knows which batches must survive a
// kill.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tressavo/core/store/sqlite_store.hpp"

using namespace tressavo::core::store;

namespace {

// The number of message rows of batch b; the parent checks against the same rule.
int batch_size(long b) { return 1 + static_cast<int>(b % 7) * 5; }

Result<void> write_batch(SqliteStore& store, long b) {
  tressavo::common::Uuid channel;
  channel.bytes[0] = static_cast<std::uint8_t>(b % 3);
  std::vector<StoreWrite> writes;
  for (int i = 0; i < batch_size(b); ++i) {
    tressavo::core::model::Message m;
    m.channel = channel;
    m.seq = static_cast<std::uint64_t>(b) * 1000 + static_cast<std::uint64_t>(i);
    m.body = "batch" + std::to_string(b) + " row " + std::to_string(i);
    m.created_at = {b};
    writes.push_back(StoreWrite::PutMessage{std::move(m)});
  }
  OutboxRow row;
  row.id.bytes[0] = 0xb0;
  for (int k = 0; k < 8; ++k) row.id.bytes[8 + k] = static_cast<std::uint8_t>(b >> (8 * k));
  row.channel = channel;
  row.payload = {OutboxDelete{static_cast<std::uint64_t>(b)}};
  writes.push_back(StoreWrite::PutOutbox{row});
  return store.write_batch(writes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto store = open_store_file(argv[1]);
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().text().c_str());
    return 3;
  }
  for (long b = std::atol(argv[2]);; ++b) {
    if (auto r = write_batch(*store, b); !r) {
      std::fprintf(stderr, "batch %ld: %s\n", b, r.error().text().c_str());
      return 4;
    }
    std::string line = std::to_string(b) + "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 5;
  }
}

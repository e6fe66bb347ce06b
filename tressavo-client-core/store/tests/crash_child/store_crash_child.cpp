// Writes batches to a store until it is killed. Each batch is a run of message rows with their
// full-text rows and one outbox row, all naming the batch; after each commit the batch number
// is written to stdout, so the parent knows which batches must survive a kill.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tressavo/core/store/message_rows.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

using namespace tressavo::core::store;

namespace {

// The number of message rows of batch b; the parent checks against the same rule.
int batch_size(long b) { return 1 + static_cast<int>(b % 7) * 5; }

Result<void> write_batch(SqliteStore& store, long b) {
  return store.write([&](Connection& c) -> Result<void> {
    tressavo::common::Uuid channel;
    channel.bytes[0] = static_cast<std::uint8_t>(b % 3);
    for (int i = 0; i < batch_size(b); ++i) {
      std::string data = std::to_string(b) + ":" + std::to_string(i);
      auto rid = TRY(upsert_message_row(
          c, {channel, static_cast<std::uint64_t>(b) * 1000 + i, std::nullopt, {b}},
          Bytes(data.begin(), data.end())));
      std::string text = "batch" + std::to_string(b) + " row " + std::to_string(i);
      TRY_VOID(write_index_text(c, rid, std::string_view(text)));
    }
    auto st = TRY(c.cached("INSERT INTO outbox (id, data) VALUES (?1, ?2)"));
    std::string id = "batch-" + std::to_string(b);
    TRY_VOID(st.bind_blob(1, Bytes(id.begin(), id.end())));
    TRY_VOID(st.bind_blob(2, Bytes{1}));
    return st.run();
  });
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

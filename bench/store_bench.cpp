// Store figures against plain SQL on the same schema, measured in the same run:
//   WriteBatch/Store   one write_batch of 10,000 PutMessage writes (encoding, row upsert,
//                      markup plain text, full-text row, commit);
//   WriteBatch/Raw     the same encoded rows and texts with two plain prepared INSERTs each;
//   Page/Store|Raw     a 200-message page of one channel;
//   Search/Store|Raw   a two-word prefix search over 100,000 messages.
// The ratio of each pair is what counts; absolute times on these machines are noise.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/store/message_rows.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace {

using namespace tressavo::core::store;
using tressavo::common::Uuid;

constexpr int kBatch = 10'000;
// Loaded in steps of kBatch, so it should stay a multiple of it: a remainder would still be
// written as a whole batch and overshoot the count.
constexpr int kCorpus = 100'000;

// body_of takes its indexes modulo 20, the length of this table, so a word added or removed means
// changing those numbers too. "server" is the one entry that starts with "ser", which the search
// figures rely on.
const char* const kWords[] = {"release", "deploy", "meeting", "lunch",   "review",
                              "budget",  "design", "server",  "client",  "window",
                              "thread",  "answer", "coffee",  "rollout", "metrics",
                              "alert",   "cache",  "index",   "query",   "ticket"};

// The three words are the base-20 digits of i, lowest first, so a word combination returns after
// 8,000 messages and the item number keeps the bodies distinct. For i = 27 the indexes are 7, 1
// and 0: "**server** the deploy of release `item 27` see _notes_", which the search for "deploy
// ser" matches.
std::string body_of(int i) {
  std::string s = "**" + std::string(kWords[i % 20]) + "** the " + kWords[(i / 20) % 20] + " of " +
                  kWords[(i / 400) % 20] + " `item " + std::to_string(i) + "` see _notes_";
  return s;
}

// Spreads messages over four channels in turn, so the corpus holds 25,000 in each.
Uuid channel_of(int i) {
  Uuid u;
  u.bytes[0] = static_cast<std::uint8_t>(i % 4);
  return u;
}

// Owns a folder of its own for database files and removes it with everything inside, so a store
// opened in it should be closed first.
class TempFile {
 public:
  TempFile() {
    std::string t = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the mutable local string.
    dir_ = ::mkdtemp(t.data());
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

tressavo::core::model::Message message_of(int i) {
  tressavo::core::model::Message m;
  m.channel = channel_of(i);
  // The sequence number is i itself, not a count per channel, so neighbours within a channel lie 4
  // apart: channel 1 holds 1, 5, 9 and so on.
  m.seq = static_cast<std::uint64_t>(i);
  m.id.bytes[0] = static_cast<std::uint8_t>(i);
  m.author_id.bytes[1] = 7;
  m.body = body_of(i);
  m.created_at = {1'700'000'000'000'000 + i};
  return m;
}

// The writes are built before the clock runs: the figure is the store's, not the caller's.
std::vector<StoreWrite> batch_of(int base, int n) {
  std::vector<StoreWrite> writes;
  writes.reserve(static_cast<std::size_t>(n));
  for (int i = base; i < base + n; ++i) writes.push_back(StoreWrite::PutMessage{message_of(i)});
  return writes;
}

// The reference stores the very bytes the store writes, so both write the same rows.
struct RawRows {
  std::vector<Bytes> rows;
  std::vector<std::string> bodies;
};
// Encoding happens here, ahead of the timed part, so the raw figure covers the inserts alone while
// the store's own figure includes its encoding.
RawRows raw_rows_of(int base, int n) {
  RawRows r;
  for (int i = base; i < base + n; ++i) {
    r.rows.push_back(tressavo::core::wire::encode_msgpack(message_of(i)));
    r.bodies.push_back(body_of(i));
  }
  return r;
}

// Channel, seq and created_at are worked out again from base + k, by the same formulas as
// message_of, so base must be the one given to raw_rows_of.
Result<void> raw_write(SqliteStore& store, const RawRows& data, int base) {
  return store.write([&](Connection& c) -> Result<void> {
    auto ins =
        TRY(c.prepare("INSERT INTO messages (channel, seq, thread_root, created_at, data) VALUES "
                      "(?1, ?2, NULL, ?3, ?4)"));
    auto fts = TRY(c.prepare("INSERT INTO fts (rowid, text) VALUES (?1, ?2)"));
    for (std::size_t k = 0; k < data.rows.size(); ++k) {
      int i = base + static_cast<int>(k);
      Uuid ch = channel_of(i);
      TRY_VOID(ins.bind_blob(1, ch.bytes));
      TRY_VOID(ins.bind_int(2, i));
      TRY_VOID(ins.bind_int(3, 1'700'000'000'000'000 + i));
      TRY_VOID(ins.bind_blob(4, data.rows[k]));
      TRY_VOID(ins.run());
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so both
      // statements are reset before the next row.
      ins.reset();
      // Read before the full-text insert runs, since that insert changes the connection's last
      // rowid. It gives both rows one key, which raw_search joins on.
      TRY_VOID(fts.bind_int(1, c.last_insert_rowid()));
      TRY_VOID(fts.bind_text(2, data.bodies[k]));
      TRY_VOID(fts.run());
      fts.reset();
    }
    return {};
  });
}

Result<std::vector<Bytes>> raw_page(Connection& c, const Uuid& channel, std::int64_t limit) {
  auto st = TRY(
      c.cached("SELECT data FROM messages WHERE channel = ?1 AND thread_root IS NULL AND seq < ?2 "
               "ORDER BY seq DESC LIMIT ?3"));
  TRY_VOID(st.bind_blob(1, channel.bytes));
  // An upper bound above every stored seq makes this the latest page.
  TRY_VOID(st.bind_int(2, SQL_INT_MAX));
  TRY_VOID(st.bind_int(3, limit));
  std::vector<Bytes> rows;
  while (TRY(st.step())) rows.push_back(TRY(st.column_blob(0)));
  return rows;
}

// The reference decodes its rows with the same record reader, so both sides do the same work
// after the SQL.
std::vector<tressavo::core::model::Message> decode_all(const std::vector<Bytes>& rows) {
  // A row that fails to decode is left out, so the result can be shorter than the input.
  std::vector<tressavo::core::model::Message> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    auto m = tressavo::core::wire::decode_msgpack<tressavo::core::model::Message>(r);
    if (m) out.push_back(std::move(*m));
  }
  return out;
}

Result<std::vector<Bytes>> raw_search(Connection& c, const char* query) {
  auto st =
      TRY(c.cached("SELECT m.data FROM fts JOIN messages m ON m.rid = fts.rowid WHERE fts MATCH ?1 "
                   "ORDER BY fts.rowid DESC LIMIT ?2"));
  TRY_VOID(st.bind_text(1, query));
  TRY_VOID(st.bind_int(2, 50));
  std::vector<Bytes> rows;
  while (TRY(st.step())) rows.push_back(TRY(st.column_blob(0)));
  return rows;
}

// A fresh file store per round, opened and dropped outside the timing.
template <class Prepare, class Write>
void run_write(benchmark::State& state, Prepare prepare, Write write) {
  std::int64_t rounds = 0;
  std::optional<SqliteStore> store;
  std::optional<TempFile> dir;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous round's store is closed before its folder is deleted, and both are gone before
    // the new folder is made.
    store.reset();
    dir.reset();
    dir.emplace();
    auto opened = open_store_file(dir->path("w.sqlite"));
    if (!opened) {
      state.SkipWithError("open failed");
      return;
    }
    store.emplace(std::move(*opened));
    auto input = prepare();
    state.ResumeTiming();
    if (!write(*store, input)) {
      state.SkipWithError("write failed");
      return;
    }
    ++rounds;
  }
  store.reset();
  dir.reset();
  // Counts messages, not rounds: 3 finished rounds report 30,000 items.
  state.SetItemsProcessed(rounds * kBatch);
}

void BM_WriteBatch_Store(benchmark::State& state) {
  run_write(
      state, [] { return batch_of(0, kBatch); },
      [](SqliteStore& s, const std::vector<StoreWrite>& w) { return s.write_batch(w); });
}
void BM_WriteBatch_Raw(benchmark::State& state) {
  run_write(
      state, [] { return raw_rows_of(0, kBatch); },
      [](SqliteStore& s, const RawRows& r) { return raw_write(s, r, 0); });
}
BENCHMARK(BM_WriteBatch_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBatch_Raw)->Unit(benchmark::kMillisecond);

// One corpus of 100,000 messages for the read figures.
struct Corpus {
  // Declared before the store because members are destroyed in reverse order: the store closes
  // first, then the folder goes.
  TempFile dir;
  std::optional<SqliteStore> store;
  Corpus() {
    auto s = open_store_file(dir.path("r.sqlite"));
    store.emplace(std::move(*s));
    for (int base = 0; base < kCorpus; base += kBatch)
      (void)store->write_batch(batch_of(base, kBatch));
  }
};

// Built on the first call and shared by the four read benchmarks. Each calls it before its loop,
// so the loading stays out of the timing, and repeated runs of a benchmark function don't load it
// again.
Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_Page_Store(benchmark::State& state) {
  auto& s = *corpus().store;
  for (auto _ : state) {
    auto rows = s.message_page(channel_of(1), {PageAnchor::Latest{}}, 200);
    benchmark::DoNotOptimize(rows);
  }
}
void BM_Page_Raw(benchmark::State& state) {
  auto& s = *corpus().store;
  for (auto _ : state) {
    auto rows = s.read([](Connection& c) { return raw_page(c, channel_of(1), 200); });
    // raw_page returns the newest first, here seq 99997 down to 99201 in steps of 4; reversing
    // puts the page in ascending order.
    std::reverse(rows->begin(), rows->end());
    auto messages = decode_all(*rows);
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_Page_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_Raw)->Unit(benchmark::kMicrosecond);

void BM_Search_Store(benchmark::State& state) {
  auto& s = *corpus().store;
  for (auto _ : state) {
    auto rows = s.search_messages("deploy ser", 50);
    benchmark::DoNotOptimize(rows);
  }
}
void BM_Search_Raw(benchmark::State& state) {
  auto& s = *corpus().store;
  for (auto _ : state) {
    // The same search spelled out in full-text syntax: each word quoted, with a star for prefix
    // matching, and both required.
    auto rows = s.read([](Connection& c) { return raw_search(c, "\"deploy\"* \"ser\"*"); });
    auto messages = decode_all(*rows);
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_Search_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search_Raw)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which has to be global.
BENCHMARK_MAIN();

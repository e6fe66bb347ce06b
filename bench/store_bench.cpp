// Store figures against plain SQL on the same schema, measured in the same run:
//   WriteBatch/Store   10,000 messages in one transaction through the store's write path
//                      (row upsert returning rid, markup plain text, full-text row);
//   WriteBatch/Raw     the same rows and texts with two plain prepared INSERTs each;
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

#include "tressavo/common/markdown.hpp"
#include "tressavo/core/store/message_rows.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace {

using namespace tressavo::core::store;
using tressavo::common::Uuid;

constexpr int kBatch = 10'000;
constexpr int kCorpus = 100'000;

const char* const kWords[] = {"release", "deploy", "meeting", "lunch",   "review",
                              "budget",  "design", "server",  "client",  "window",
                              "thread",  "answer", "coffee",  "rollout", "metrics",
                              "alert",   "cache",  "index",   "query",   "ticket"};

std::string body_of(int i) {
  std::string s = "**" + std::string(kWords[i % 20]) + "** the " + kWords[(i / 20) % 20] + " of " +
                  kWords[(i / 400) % 20] + " `item " + std::to_string(i) + "` see _notes_";
  return s;
}

Uuid channel_of(int i) {
  Uuid u;
  u.bytes[0] = static_cast<std::uint8_t>(i % 4);
  return u;
}

// A row the size of a stored message record.
Bytes row_of(int i, const std::string& body) {
  Bytes b(120 + body.size(), static_cast<std::uint8_t>(i));
  std::copy(body.begin(), body.end(), b.begin() + 120);
  return b;
}

class TempFile {
 public:
  TempFile() {
    std::string t = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

Result<void> store_write(SqliteStore& store, int base, int n) {
  return store.write([&](Connection& c) -> Result<void> {
    for (int i = base; i < base + n; ++i) {
      std::string body = body_of(i);
      Bytes row = row_of(i, body);
      auto rid = TRY(upsert_message_row(
          c, {channel_of(i), static_cast<std::uint64_t>(i), std::nullopt, {i}}, row));
      auto doc = tressavo::common::markdown::parse_markdown(body);
      std::string text = tressavo::common::markdown::markdown_plain_text(doc);
      TRY_VOID(write_index_text(c, rid, std::string_view(text)));
    }
    return {};
  });
}

Result<void> raw_write(SqliteStore& store, int base, int n) {
  return store.write([&](Connection& c) -> Result<void> {
    auto ins =
        TRY(c.prepare("INSERT INTO messages (channel, seq, thread_root, created_at, data) VALUES "
                      "(?1, ?2, NULL, ?3, ?4)"));
    auto fts = TRY(c.prepare("INSERT INTO fts (rowid, text) VALUES (?1, ?2)"));
    for (int i = base; i < base + n; ++i) {
      std::string body = body_of(i);
      Bytes row = row_of(i, body);
      Uuid ch = channel_of(i);
      TRY_VOID(ins.bind_blob(1, ch.bytes));
      TRY_VOID(ins.bind_int(2, i));
      TRY_VOID(ins.bind_int(3, i));
      TRY_VOID(ins.bind_blob(4, row));
      TRY_VOID(ins.run());
      ins.reset();
      std::int64_t rid = c.last_insert_rowid();
      TRY_VOID(fts.bind_int(1, rid));
      TRY_VOID(fts.bind_text(2, body));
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
  TRY_VOID(st.bind_int(2, SQL_INT_MAX));
  TRY_VOID(st.bind_int(3, limit));
  std::vector<Bytes> rows;
  while (TRY(st.step())) rows.push_back(TRY(st.column_blob(0)));
  return rows;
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

template <class Write>
void run_write(benchmark::State& state, Write write) {
  std::int64_t rounds = 0;
  std::optional<SqliteStore> store;
  std::optional<TempFile> dir;
  for (auto _ : state) {
    state.PauseTiming();
    store.reset();
    dir.reset();
    dir.emplace();
    auto opened = open_store_file(dir->path("w.sqlite"));
    if (!opened) {
      state.SkipWithError("open failed");
      return;
    }
    store.emplace(std::move(*opened));
    state.ResumeTiming();
    if (!write(*store, 0, kBatch)) {
      state.SkipWithError("write failed");
      return;
    }
    ++rounds;
  }
  store.reset();
  dir.reset();
  state.SetItemsProcessed(rounds * kBatch);
}

void BM_WriteBatch_Store(benchmark::State& state) { run_write(state, store_write); }
void BM_WriteBatch_Raw(benchmark::State& state) { run_write(state, raw_write); }
BENCHMARK(BM_WriteBatch_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBatch_Raw)->Unit(benchmark::kMillisecond);

// One corpus of 100,000 messages for the read figures.
struct Corpus {
  TempFile dir;
  std::optional<SqliteStore> store;
  Corpus() {
    auto s = open_store_file(dir.path("r.sqlite"));
    store.emplace(std::move(*s));
    for (int base = 0; base < kCorpus; base += kBatch) (void)store_write(*store, base, kBatch);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_Page_Store(benchmark::State& state) {
  auto& s = *corpus().store;
  for (auto _ : state) {
    auto rows = s.read([](Connection& c) {
      return message_page_rows(c, channel_of(1), {PageAnchor::Latest{}}, 200);
    });
    benchmark::DoNotOptimize(rows);
  }
}
void BM_Page_Raw(benchmark::State& state) {
  auto& s = *corpus().store;
  for (auto _ : state) {
    auto rows = s.read([](Connection& c) { return raw_page(c, channel_of(1), 200); });
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Page_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_Raw)->Unit(benchmark::kMicrosecond);

void BM_Search_Store(benchmark::State& state) {
  auto& s = *corpus().store;
  for (auto _ : state) {
    auto rows = s.read([](Connection& c) { return search_message_rows(c, "deploy ser", 50); });
    benchmark::DoNotOptimize(rows);
  }
}
void BM_Search_Raw(benchmark::State& state) {
  auto& s = *corpus().store;
  for (auto _ : state) {
    auto rows = s.read([](Connection& c) { return raw_search(c, "\"deploy\"* \"ser\"*"); });
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Search_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search_Raw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

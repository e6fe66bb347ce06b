// Core start with twenty stored accounts of 10,000 messages each (40 channels per account, as a
// real server's channel records: members, names, topics, counters).
//   ours:      bootstrap_core (both files, every store opened, each account's state loaded, its
//              engine and idle session task started) and then the account list with its unread
//              badges and total;
//   reference: sqlite3_open_v2 of the same twenty files and a read of every channel row.
// Runs alternate, eleven of each, so that the medians hold on a busy machine; the medians and
// their ratio are printed (target at most 2), then the resident memory of the core with the
// twenty accounts open and idle.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <vector>

#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/account_entry.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "velmora/account/oauth_client.hpp"
#include "velmora/account/secret_store.hpp"

namespace asio = boost::asio;
using namespace tressavo::core;
using namespace tressavo::core::manager;
using tressavo::common::Uuid;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int accounts = 20;
constexpr int messages = 10'000;
constexpr int channels = 40;
constexpr int runs = 11;

struct NullSink : EventSink {
  void emit(CoreEvent) override {}
};

long resident_kib() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

Uuid uuid(std::uint8_t a, std::uint16_t b) {
  Uuid u;
  u.bytes[0] = 0x01;
  u.bytes[6] = 0x70;
  u.bytes[1] = a;
  u.bytes[14] = static_cast<std::uint8_t>(b >> 8);
  u.bytes[15] = static_cast<std::uint8_t>(b);
  return u;
}

AccountRecord record_of(int n) {
  AccountRecord r;
  r.id = uuid(1, static_cast<std::uint16_t>(n));
  r.email = "user" + std::to_string(n) + "@example.test";
  r.display_name = "User " + std::to_string(n);
  r.company_name = "Example " + std::to_string(n);
  r.company_id = uuid(2, static_cast<std::uint16_t>(n));
  r.company_color = std::string(account_color(static_cast<std::uint32_t>(n)));
  r.environment.issuer = "https://idp.example.test";
  r.environment.tressavo = "https://chat" + std::to_string(n) + ".example.test";
  r.user_id = uuid(3, static_cast<std::uint16_t>(n));
  r.device_id = uuid(4, static_cast<std::uint16_t>(n));
  r.sub = "sub-" + std::to_string(n);
  r.position = static_cast<std::uint32_t>(n);
  r.last_used = tressavo::common::Timestamp{1'700'000'000'000'000 + n};
  return r;
}

bool fill_store(const std::filesystem::path& path, int account) {
  auto s = store::open_store_file(path);
  if (!s) return false;
  std::vector<store::StoreWrite> writes;
  for (int c = 0; c < channels; ++c) {
    store::ChannelRecord ch;
    ch.id = uuid(5, static_cast<std::uint16_t>(account * 100 + c));
    ch.name = "channel-" + std::to_string(c);
    ch.topic = "What channel " + std::to_string(c) + " is about";
    for (int m = 0; m < 12; ++m) ch.members.push_back(uuid(6, static_cast<std::uint16_t>(m)));
    ch.member_count = 12;
    ch.last_seq = messages / channels;
    ch.last_read_seq = c % 3 == 0 ? ch.last_seq - 2 : ch.last_seq;
    ch.mention_count = c % 7 == 0 ? 1 : 0;
    writes.push_back(store::StoreWrite::PutChannel{ch});
  }
  for (int i = 0; i < messages; ++i) {
    model::Message m;
    m.channel = uuid(5, static_cast<std::uint16_t>(account * 100 + i % channels));
    m.seq = static_cast<std::uint64_t>(i / channels + 1);
    m.id = uuid(7, static_cast<std::uint16_t>(i));
    m.id.bytes[2] = static_cast<std::uint8_t>(account);
    m.author_id = uuid(6, static_cast<std::uint16_t>(i % 12));
    m.body = "message " + std::to_string(i) + " about the **release** of `build " +
             std::to_string(i % 97) + "`, see the _notes_ in the channel";
    m.created_at = {1'700'000'000'000'000 + i * 1'000'000LL};
    writes.push_back(store::StoreWrite::PutMessage{std::move(m)});
  }
  return s->write_batch(writes).has_value();
}

// The reference: each file opened and its channel rows read, nothing decoded.
std::size_t raw_read(const std::vector<std::filesystem::path>& files) {
  std::size_t bytes = 0;
  for (const auto& f : files) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 0;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM channels", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  return bytes;
}

void stop(asio::thread_pool& pool, const std::shared_ptr<Manager>& m) {
  std::promise<void> done;
  asio::co_spawn(
      pool,
      [&]() -> asio::awaitable<void> {
        co_await m->stop_runtimes();
        done.set_value();
      },
      [](std::exception_ptr) {});
  done.get_future().wait();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/start-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  auto secrets = std::make_shared<velmora::account::FileSecrets>(dir / "secrets");
  std::vector<AccountRecord> records;
  std::vector<std::filesystem::path> files;
  std::filesystem::create_directories(dir / "accounts");
  for (int n = 0; n < accounts; ++n) {
    records.push_back(record_of(n));
    files.push_back(store::account_db_path(dir, records.back().id));
    if (!fill_store(files.back(), n)) {
      std::fprintf(stderr, "could not build the stores\n");
      return 1;
    }
    (void)secrets->set(session_secret_key(records.back().id),
                       tressavo::common::Secret("session-" + std::to_string(n)));
  }
  std::ofstream(dir / "accounts.json") << serialize_accounts(records);

  asio::thread_pool pool(2);
  CoreConfig config;
  config.data_dir = dir;
  config.secrets = secrets;
  // Idle runtimes: the figure is the start, not twenty connection attempts to nowhere.
  config.background = false;
  CoreRuntime rt;
  rt.executor = pool.get_executor();

  std::vector<double> ours, reference, trust;
  std::size_t sink = 0;
  const long rss_before = resident_kib();
  long rss_open = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    auto m = bootstrap_core(config, std::make_shared<NullSink>(), std::nullopt, rt);
    if (!m) {
      std::fprintf(stderr, "start failed: %s\n", m.error().text().c_str());
      return 1;
    }
    const auto entries = (*m)->account_list();
    auto t1 = Clock::now();
    sink += entries.size();
    for (const auto& e : entries) sink += e.badge.mentions;
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (r == runs - 1) rss_open = resident_kib();
    stop(pool, *m);
    m->reset();

    // The one fixed cost of the start that is not per account: the HTTP client's TLS
    // configuration (the system trust store is looked up on demand, not loaded here).
    t0 = Clock::now();
    auto http = velmora::account::build_http_client({}, pool.get_executor());
    t1 = Clock::now();
    trust.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

    t0 = Clock::now();
    sink += raw_read(files);
    t1 = Clock::now();
    reference.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  const double a = median(ours), b = median(reference);
  std::printf("core start to account list, 20 accounts x 10,000 messages: %.2f ms (median of %d)\n",
              a, runs);
  std::printf("raw SQLite open + channel rows of the same files:         %.2f ms\n", b);
  std::printf("ratio: %.2f (target <= 2)\n", b > 0 ? a / b : 0.0);
  std::printf("of the core's start, building the HTTP client (its TLS configuration): %.2f ms\n",
              median(trust));
  std::printf(
      "resident memory of the core with the 20 accounts open and idle: %.1f MiB (%.1f MiB "
      "more than before the start)\n",
      static_cast<double>(rss_open) / 1024.0, static_cast<double>(rss_open - rss_before) / 1024.0);
  if (sink == 0) std::printf("(nothing read)\n");
  pool.stop();
  pool.join();
  std::filesystem::remove_all(dir);
  return 0;
}

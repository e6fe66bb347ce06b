// The message page command against its parts, measured in the same run:
//   Window/Command    one message page of 200 messages from one account of 20 (each holding
//                     10,000 messages in a file store): outbox read, the window and its two
//                     probes, the render context from the engine state, cached pictures,
//                     rendering and the page's JSON;
//   Window/Reference  the store's 200-message page read, then rendering those rows with a
//                     ready context and writing their JSON: the views bench's page render.
// The rows reach the stores as a server sends them: JSON text in the server's field order,
// read by the message reader. The ratio counts, and the command's 99th percentile, since it
// runs on the window's thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/render.hpp"
#include "tressavo/core/views/state_views.hpp"
#include "tressavo/core/views/window_views.hpp"

namespace {

using namespace tressavo::core;
using tressavo::common::Timestamp;
using tressavo::common::Uuid;

constexpr int kAccounts = 20;
constexpr int kPerAccount = 10'000;
constexpr int kChannels = 10;  // per account
constexpr int kMeasured = 7;   // the account the page is read from
const Timestamp kNow{1'790'000'100'000'000};

Uuid uuid(std::uint32_t a, std::uint8_t kind, std::uint8_t account = 0) {
  Uuid u;
  u.bytes[0] = kind;
  u.bytes[1] = account;
  u.bytes[2] = static_cast<std::uint8_t>(a >> 16);
  u.bytes[3] = static_cast<std::uint8_t>(a >> 8);
  u.bytes[4] = static_cast<std::uint8_t>(a);
  u.bytes[6] = 0x70;
  u.bytes[8] = 0x80;
  return u;
}

const char* const kWords[] = {"release", "deploy", "meeting", "lunch",   "review",
                              "budget",  "design", "server",  "client",  "window",
                              "thread",  "answer", "coffee",  "rollout", "metrics",
                              "alert",   "cache",  "index",   "query",   "ticket"};

// One chat message as the server writes it: plain lines, mentions, links, code, lists, quotes,
// reactions, files and link previews, authors in runs so that some rows group.
// `n` numbers the message in its account, `i` its shape: the channel's own running number, so
// that every channel holds every shape.
std::string server_message(const Uuid& channel, std::uint64_t seq, int n, int i) {
  model::Message m;
  m.channel = channel;
  m.seq = seq;
  m.id = uuid(static_cast<std::uint32_t>(n), 0xAA, channel.bytes[1]);
  m.author_id = uuid(static_cast<std::uint32_t>((i / 3) % 6), 0x10);
  m.author_name = "Person " + std::to_string((i / 3) % 6);
  m.created_at = {1'790'000'000'000'000 + std::int64_t{i} * 45'000'000};
  const std::string w1 = kWords[i % 20], w2 = kWords[(i * 7) % 20];
  switch (i % 8) {
    case 0:
      m.body = "Morning all, the " + w1 + " for " + w2 + " is ready for a look";
      break;
    case 1:
      m.body = "<@" + to_string(uuid(static_cast<std::uint32_t>(i % 6), 0x10)) +
               "> can you check the **" + w1 + "** numbers before <#" + to_string(channel) +
               "> sync?";
      break;
    case 2:
      m.body = "See https://wiki.example.com/" + w1 + "/" + w2 +
               " and [the doc](https://docs.example.com/x)";
      break;
    case 3:
      m.body = "Run `make " + w1 + "` then:\n```cpp\nint main() { return run(\"" + w2 +
               "\", 42); }\n```";
      break;
    case 4:
      m.body = "- " + w1 + " done\n- " + w2 + " _in progress_\n- ~~old item~~";
      break;
    case 5:
      m.body = "> " + w1 + " is failing again\nI think it is the " + w2 + " cache 🙂";
      break;
    case 6:
      m.body = "<!here> " + w1 + " starts in 5 minutes";
      break;
    default:
      m.body = "ok 👍";
      break;
  }
  if (i % 4 == 0) m.reactions.push_back({"+1", 3, {uuid(1, 0x10), uuid(2, 0x10), uuid(3, 0x10)}});
  if (i % 10 == 0) m.reactions.push_back({"tada", 1, {uuid(4, 0x10)}});
  if (i % 25 == 0)
    m.attachments.push_back({model::DriveFile{
        "https://drive.example.com", uuid(i, 0xD0), uuid(i, 0xD1), "report-" + w1 + ".pdf", 123456,
        "application/pdf", std::nullopt, true, std::nullopt}});
  if (i % 8 == 2)
    m.attachments.push_back(
        {model::LinkPreview{"https://wiki.example.com/" + w1, "The " + w1 + " page",
                            "All about " + w2, "Wiki", "https://wiki.example.com/" + w1 + ".png"}});
  if (i % 12 == 0) {
    m.reply_count = 4;
    m.last_reply_at = m.created_at;
  }
  return wire::encode_json_text(m);
}

model::User person(std::uint32_t k) {
  model::User u;
  u.id = uuid(k, 0x10);
  u.display_name = "Person " + std::to_string(k);
  u.email = "p" + std::to_string(k) + "@example.com";
  return u;
}

struct Account {
  Uuid id;
  std::unique_ptr<store::SqliteStore> store;
  engine::RuntimeState state;
};

struct World {
  std::filesystem::path dir;
  std::vector<std::unique_ptr<Account>> accounts;
  Uuid channel;  // the measured channel of the measured account
  views::RenderContext reference_context;

  World() {
    std::string t = (std::filesystem::temp_directory_path() / "window-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    for (int a = 0; a < kAccounts; ++a) accounts.push_back(make_account(a));
    channel = uuid(3, 0xC0, kMeasured);
    // The reference renders with what the command's context holds for this channel.
    const Account& acc = *accounts[kMeasured];
    std::vector<Uuid> ids;
    for (std::uint32_t k = 0; k < 6; ++k) ids.push_back(uuid(k, 0x10));
    reference_context = views::build_render_context_locked(acc.state, channel, ids, kNow);
    for (const char* w : kWords)
      reference_context.pictures.emplace(std::string("https://wiki.example.com/") + w + ".png",
                                         "data:image/png;base64,iVBORw0KGgo=");
  }
  ~World() { std::filesystem::remove_all(dir); }

  std::unique_ptr<Account> make_account(int a) {
    auto acc = std::make_unique<Account>();
    acc->id = uuid(static_cast<std::uint32_t>(a), 0xAC);
    auto opened = store::open_store_file(dir / ("account-" + std::to_string(a) + ".db"));
    if (!opened) std::abort();
    acc->store = std::make_unique<store::SqliteStore>(std::move(*opened));
    const auto account_byte = static_cast<std::uint8_t>(a);
    std::vector<store::StoreWrite> writes;
    std::vector<store::ChannelRecord> channels;
    for (int c = 0; c < kChannels; ++c) {
      store::ChannelRecord r;
      r.id = uuid(static_cast<std::uint32_t>(c), 0xC0, account_byte);
      r.name = std::string(kWords[c]) + "-team";
      r.known = true;
      r.last_seq = kPerAccount / kChannels;
      r.last_read_seq = r.last_seq - 30;
      r.seqs.applied = r.last_seq;
      r.seqs.floor = 1;
      channels.push_back(r);
      writes.push_back(store::StoreWrite::PutChannel{r});
    }
    std::vector<model::User> people;
    for (std::uint32_t k = 0; k < 6; ++k) people.push_back(person(k));
    writes.push_back(store::StoreWrite::PutUsers{people});
    for (int i = 0; i < kPerAccount; ++i) {
      const int c = i % kChannels;
      const std::string text = server_message(
          channels[c].id, static_cast<std::uint64_t>(i / kChannels + 1), i, i / kChannels);
      auto m = wire::decode_json_text<model::Message>(text);
      if (!m) std::abort();
      writes.push_back(store::StoreWrite::PutMessage{std::move(*m)});
    }
    // A few unsent messages, one of them in the measured channel.
    for (int k = 0; k < 3; ++k) {
      store::OutboxRow row;
      row.id = uuid(static_cast<std::uint32_t>(k), 0x0B, account_byte);
      row.channel = channels[static_cast<std::size_t>(k + 3)].id;
      row.payload = {store::OutboxSend{"on its **way** " + std::to_string(k), std::nullopt, {}}};
      row.created_at = kNow;
      writes.push_back(store::StoreWrite::PutOutbox{row});
    }
    if (!acc->store->write_batch(writes)) std::abort();
    // Half the link-preview pictures are cached.
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
    for (int w = 0; w < 20; w += 2)
      (void)acc->store->put_image(
          std::string("picture:https://wiki.example.com/") + kWords[w] + ".png", "image/png", png,
          64 << 20);
    acc->state.with_write([&](engine::RuntimeStateData& d) {
      model::Me me;
      me.user = person(0);
      me.company.name = "Company " + std::to_string(a);
      d.me = me;
      d.connection = engine::ConnectionState::Online;
      for (const auto& u : people) d.users.emplace(u.id, u);
      for (const auto& r : channels) d.channels.emplace(r.id, r);
      for (std::uint32_t k = 0; k < 6; ++k)
        d.avatars.emplace(uuid(k, 0x10), "data:image/png;base64,iVBORw0KGgo=");
    });
    return acc;
  }
};

World& world() {
  static World w;
  return w;
}

std::vector<double> command_micros;

void BM_Window_Command(benchmark::State& state) {
  World& w = world();
  Account& acc = *w.accounts[kMeasured];
  command_micros.clear();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto built = views::build_message_page(acc.state, *acc.store, acc.id, w.channel,
                                           {views::WindowAnchor::Kind::latest, 0}, 200, kNow);
    if (!built) std::abort();
    wire::JsonTextWriter out;
    views::write_message_page(built->page, out);
    benchmark::DoNotOptimize(out.text().data());
    bytes = out.text().size();
    command_micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  state.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Window_Reference(benchmark::State& state) {
  World& w = world();
  Account& acc = *w.accounts[kMeasured];
  for (auto _ : state) {
    auto rows =
        acc.store->message_page(w.channel, store::PageAnchor{store::PageAnchor::Latest{}}, 200);
    if (!rows || rows->size() != 200) std::abort();
    std::vector<views::MessageView> rendered;
    rendered.reserve(rows->size());
    for (std::size_t k = 0; k < rows->size(); ++k)
      rendered.push_back(
          views::render_message(w.reference_context, (*rows)[k], k ? &(*rows)[k - 1] : nullptr));
    wire::JsonTextWriter out;
    out.map(1);
    views::write_message_views("messages", rendered, out);
    out.end_map();
    benchmark::DoNotOptimize(out.text().data());
  }
  state.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Window_Command)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Window_Reference)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  world();  // built once, outside the measured runs
  RatioReporter pages("pages_per_second");
  benchmark::RunSpecifiedBenchmarks(&pages, "BM_Window.*");
  benchmark::Shutdown();
  auto& p = pages.rates;
  if (p["BM_Window_Command"] > 0 && p["BM_Window_Reference"] > 0) {
    std::printf(
        "message page: command %.0f us, store page + render + JSON %.0f us, ratio %.2f (target "
        "<= 1.3)\n",
        1e6 / p["BM_Window_Command"], 1e6 / p["BM_Window_Reference"],
        p["BM_Window_Reference"] / p["BM_Window_Command"]);
  }
  if (!command_micros.empty()) {
    std::vector<double> sorted = command_micros;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t at = std::min(sorted.size() - 1, sorted.size() * 99 / 100);
    std::printf("message page command p99: %.0f us over %zu calls (one 60 Hz frame: 16667 us)\n",
                sorted[at], sorted.size());
  }
  return 0;
}

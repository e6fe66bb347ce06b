// Idle cost of live accounts. Twenty session tasks, each welcomed by the Node test server, run
// on a two-thread pool for a fixed span with nothing happening; the reference is twenty bare
// steady_timers ticking once a second on the same pool for the same span. The span is
// TRESSAVO_IDLE_SPAN_S seconds (default 20). Target: the accounts cost at most twice the bare tick.
// Under `valgrind --tool=callgrind` each phase is dumped on its own ("bare timers", "idle
// accounts"), which gives instruction counts that do not swing with the machine's load.
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define IDLE_PHASE_BEGIN() CALLGRIND_ZERO_STATS
#define IDLE_PHASE_END(name) CALLGRIND_DUMP_STATS_AT(name)
#else
#define IDLE_PHASE_BEGIN()
#define IDLE_PHASE_END(name)
#endif

#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "velmora/account/http_client.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tressavo::core::engine;
using nlohmann::json;

namespace {

constexpr int accounts = 20;

struct NullHost : RuntimeHost {
  void on_event(RuntimeEvent) override {}
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times the process's threads went to sleep: each is a wake-up to pay for, which the machine's
// load does not change the way it changes CPU time.
long sleeps() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

long resident_kib() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Twenty timers that re-arm once a second until the span ends.
void tick(asio::steady_timer& t, std::chrono::steady_clock::time_point until) {
  t.expires_after(1s);
  t.async_wait([&t, until](const boost::system::error_code& ec) {
    if (!ec && std::chrono::steady_clock::now() < until) tick(t, until);
  });
}

}  // namespace

int main() {
  const char* span_env = std::getenv("TRESSAVO_IDLE_SPAN_S");
  const auto span = std::chrono::seconds(span_env ? std::atoi(span_env) : 20);
  if (auto why = tressavo::testing::node_unavailable(); !why.empty()) {
    std::printf("idle_bench skipped: %s\n", why.c_str());
    return 0;
  }
  tressavo::testing::PeerProcess server(std::vector<std::string>{
      "node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(), "--port", "0",
      "--script-port", "0", "--seed", "small", "--quiet"});
  const auto ready = server.read_json_line();
  if (!ready || !ready->value("ready", false)) {
    std::fprintf(stderr, "the test server did not start\n");
    return 1;
  }
  const std::string script = ready->at("script").get<std::string>();
  const std::string base = ready->at("base").get<std::string>();
  const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));

  asio::thread_pool pool(2);

  // Reference: bare timers on the pool.
  double bare;
  long bare_sleeps;
  {
    std::vector<std::unique_ptr<asio::steady_timer>> timers;
    const auto until = std::chrono::steady_clock::now() + span;
    const double before = cpu_seconds();
    const long sleeps_before = sleeps();
    IDLE_PHASE_BEGIN();
    for (int i = 0; i < accounts; ++i) {
      timers.push_back(std::make_unique<asio::steady_timer>(pool));
      tick(*timers.back(), until);
    }
    std::this_thread::sleep_for(span + 1500ms);
    IDLE_PHASE_END("bare timers");
    bare = cpu_seconds() - before;
    bare_sleeps = sleeps() - sleeps_before;
  }

  // Sessions minted on the scripting port.
  auto http = velmora::account::build_http_client({}, pool.get_executor());
  if (!http) return 1;
  std::vector<json> sessions;
  for (int i = 0; i < accounts; ++i) {
    std::promise<std::optional<json>> done;
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          velmora::account::HttpRequest request;
          request.method = "POST";
          request.url = script + "/model/sessions";
          request.header("Content-Type", "application/json");
          request.body = json{{"user", "alice@example.test"}}.dump();
          auto reply = co_await velmora::account::fetch(*http, std::move(request), 1 << 20);
          std::optional<json> out;
          if (reply && reply->status == 200) out = json::parse(reply->body, nullptr, false);
          done.set_value(out);
        },
        asio::detached);
    auto s = done.get_future().get();
    if (!s || s->is_discarded()) {
      std::fprintf(stderr, "no session from the test server\n");
      return 1;
    }
    sessions.push_back(*s);
  }

  const long rss_before = resident_kib();
  auto clock = tressavo::core::runtime::system_clock();
  std::vector<std::shared_ptr<RuntimeState>> states;
  std::vector<std::shared_ptr<SessionMailbox>> mailboxes;
  std::vector<SessionMailbox::CommandSender> senders;
  for (int i = 0; i < accounts; ++i) {
    EngineConfig c;
    c.account_id.bytes[15] = static_cast<std::uint8_t>(i + 1);
    c.device_id = *tressavo::common::Uuid::parse(sessions[i].value("device_id", ""));
    c.client_version = "1.0";
    c.endpoint = ServerEndpoint{base, "127.0.0.1", port, false, ""};
    c.state = states.emplace_back(std::make_shared<RuntimeState>());
    c.host = std::make_shared<NullHost>();
    // The engine writes what the session brings (channel rows, meta) to its store.
    auto memory = tressavo::core::store::open_store_memory();
    if (!memory) return 1;
    c.store = std::make_shared<tressavo::core::store::SqliteStore>(std::move(*memory));
    auto engine = std::make_unique<Engine>(std::move(c));
    engine->session.active = true;
    SessionOptions o;
    o.clock = clock;
    o.mailbox = mailboxes.emplace_back(std::make_shared<SessionMailbox>(clock));
    o.session_token = tressavo::common::Secret(sessions[i].at("session").get<std::string>());
    senders.push_back(o.mailbox->command_sender());
    // One strand per account, as the runtime runs it.
    asio::co_spawn(asio::make_strand(pool), run_session(std::move(engine), o), asio::detached);
  }
  const auto connected = [&] {
    for (auto& s : states) {
      const auto c = s->with_read([](const RuntimeStateData& d) { return d.connection; });
      if (c != ConnectionState::Syncing && c != ConnectionState::Online) return false;
    }
    return true;
  };
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!connected()) {
    if (std::chrono::steady_clock::now() > give_up) {
      std::fprintf(stderr, "not every account was welcomed\n");
      return 1;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(2s);  // the welcome's follow-up frames settle
  const long rss_connected = resident_kib();
  const double before = cpu_seconds();
  const long sleeps_before = sleeps();
  IDLE_PHASE_BEGIN();
  std::this_thread::sleep_for(span);
  IDLE_PHASE_END("idle accounts");
  const double live = cpu_seconds() - before;
  const long live_sleeps = sleeps() - sleeps_before;

  const double minutes = std::chrono::duration<double>(span).count() / 60.0;
  const double per_account = live / accounts / minutes * 1000.0;
  const double per_timer = bare / accounts / minutes * 1000.0;
  std::printf("idle live account: %.2f ms CPU per account per minute\n", per_account);
  std::printf("bare 1 s timer:    %.2f ms CPU per timer per minute\n", per_timer);
  std::printf("ratio: %.2f (target <= 2)\n", per_timer > 0 ? per_account / per_timer : 0.0);
  std::printf("thread sleeps per minute: %.0f per account, %.0f per bare timer\n",
              static_cast<double>(live_sleeps) / accounts / minutes,
              static_cast<double>(bare_sleeps) / accounts / minutes);
  std::printf("resident memory per idle live account: %.1f KiB\n",
              static_cast<double>(rss_connected - rss_before) / accounts);

  for (auto& s : senders) {
    auto [tx, rx] = tressavo::core::runtime::make_oneshot<tressavo::core::runtime::Done>();
    RuntimeCommand stop{RuntimeCommand::Stop{std::move(tx)}};
    (void)s.try_send(std::move(stop));
  }
  senders.clear();
  std::this_thread::sleep_for(300ms);
  pool.stop();
  pool.join();
  server.stop();
  return 0;
}

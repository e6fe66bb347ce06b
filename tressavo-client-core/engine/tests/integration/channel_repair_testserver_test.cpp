// The channel stream against the Node test chat server (demo organisation): a channel with a
// small hole is repaired by "channel.events_since" pages, one that misses more than the replay
// limit by a REST page whose first attempt is rate limited and waited out; and a fetch result
// of an earlier connection is dropped. Skipped when node or the server's packages are missing.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "testserver_harness.hpp"
#include "tressavo/core/engine/fetch_task.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

struct EventTypeHost : RuntimeHost {
  std::vector<std::string> types;
  void on_event(RuntimeEvent e) override {
    if (const auto* emit = std::get_if<RuntimeEvent::Emit>(&e.value))
      types.emplace_back(emit->event.type());
  }
};

// Takes the place of the REST session's sleep: the wait is noted and the coroutine ends at once,
// so a rate limit costs no real time. Both arguments are copied into the coroutine's frame, but
// the vector behind the pointer has to outlive it.
asio::awaitable<void> record_wait(std::vector<std::chrono::milliseconds>* waits,
                                  std::chrono::milliseconds wait) {
  waits->push_back(wait);
  co_return;
}

class ChannelRepairAgainstTestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start(0, "demo"));
    script_url = server.script;
    base = server.base;
    port = server.port;
    auto client = velmora::account::build_http_client({}, io.get_executor());
    ASSERT_TRUE(client.has_value());
    http.emplace(*client);
    auto s = store::open_store_memory();
    ASSERT_TRUE(s.has_value());
    db = std::make_shared<store::SqliteStore>(std::move(*s));
  }
  // GoogleTest calls TearDown after a skipped or failed SetUp too, so both lines have to cope with
  // a client that was never built and a server that was never started.
  void TearDown() override {
    http.reset();
    server.stop();
  }

  bool run_until(const std::function<bool()>& pred) { return testserver::run_until(io, pred); }

  // A failed call gives a null json instead of an error. contains() on null is false, so a test
  // that checks for its key first stops with a clear failure, while at() would throw.
  json script(std::string method, std::string path, std::optional<json> body = {}) {
    return testserver::call_now(io, *http, std::move(method), script_url + path, std::move(body))
        .value_or(json());
  }

  // Two channels of the session's user with long histories, most events first.
  std::vector<json> long_channels(const std::string& user_id) {
    std::vector<json> out;
    const json model = script("GET", "/model");
    for (const auto& c : model.at("channels")) {
      const auto& members = c.at("members");
      if (std::find(members.begin(), members.end(), user_id) == members.end()) continue;
      // Above 1100 events, last_seq - 300 cannot wrap below zero, and a channel held up to 1
      // misses more than a thousand.
      if (c.at("last_seq").get<std::uint64_t>() > 1100) out.push_back(c);
    }
    std::sort(out.begin(), out.end(), [](const json& a, const json& b) {
      return a.at("last_seq").get<std::uint64_t>() > b.at("last_seq").get<std::uint64_t>();
    });
    return out;
  }

  // A channel record as a previous run left it: known, opened, held up to `applied`.
  void hold(const Uuid& id, std::uint64_t applied, std::int64_t opened) {
    // Writes the sequence record but no messages. The store's latest_message therefore stays empty
    // until a repair adds some, and the tests use that to tell whether anything was stored.
    store::ChannelRecord r;
    r.id = id;
    r.known = true;
    r.kind = model::ChannelKind::public_;
    r.seqs = store::ChannelSeqs{applied, applied, {}, 1};
    r.last_seq = applied;
    r.last_read_seq = applied;
    r.last_opened = common::Timestamp{opened};
    state->with_write([&](RuntimeStateData& d) { d.channels[id] = r; });
    const store::StoreWrite w{store::StoreWrite::PutChannel{r}};
    ASSERT_TRUE(db->write_batch(std::span<const store::StoreWrite>(&w, 1)));
  }

  store::ChannelSeqs seqs(const Uuid& id) {
    return state->with_read([&](const RuntimeStateData& d) {
      auto it = d.channels.find(id);
      return it == d.channels.end() ? store::ChannelSeqs{} : it->second.seqs;
    });
  }

  rest::RestSession rest(const std::string& token) {
    rest::RestSession s{base, common::Secret(token), *http};
    // The lambda is no coroutine itself; it hands its values to record_wait as arguments, so the
    // coroutine does not depend on the lambda staying alive. It does keep a pointer to the
    // fixture, which must outlive the session.
    s.sleep = [this](std::chrono::milliseconds wait) { return record_wait(&waits, wait); };
    return s;
  }

  // Declared first and so destroyed last: the HTTP client, built on its executor, is gone before
  // the loop is.
  asio::io_context io;
  testserver::Server server;
  std::string script_url;
  std::string base;
  std::uint16_t port = 0;
  std::optional<velmora::account::HttpClient> http;
  std::shared_ptr<store::Store> db;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<SessionMailbox> mailbox = std::make_shared<SessionMailbox>(clock);
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::shared_ptr<EventTypeHost> host = std::make_shared<EventTypeHost>();
  std::vector<std::chrono::milliseconds> waits;
};

TEST_F(ChannelRepairAgainstTestServer, HolesAreRepairedByEventsSinceOrByAPage) {
  const json created = script("POST", "/model/sessions", json{{"user", "ada@velmora.test"}});
  ASSERT_TRUE(created.contains("session"));
  const std::string token = created.at("session").get<std::string>();
  const auto channels = long_channels(created.at("user_id").get<std::string>());
  ASSERT_GE(channels.size(), 2u);
  const Uuid small_hole = *Uuid::parse(channels[0].at("id").get<std::string>());
  const Uuid large_hole = *Uuid::parse(channels[1].at("id").get<std::string>());
  const std::uint64_t small_last = channels[0].at("last_seq").get<std::uint64_t>();
  hold(small_hole, small_last - 300, 2000);  // 300 missing: replayed, in pages of events
  hold(large_hole, 1, 1000);                 // more than the replay limit: the latest page
  // The page's first attempt is rate limited.
  script("POST", "/rest/next",
         json{{"kind", "rate_limited"},
              {"retry_after_ms", 40},
              {"path_prefix", "/api/v1/channels/" + common::to_string(large_hole) + "/messages"}});

  auto c = testserver::engine_config(port, testserver::device_of(created), state, host, db);
  auto permits = std::make_shared<runtime::AsyncSemaphore>(fetch_permits);
  // The spawner sends into the same mailbox that the session reads, which is how a fetched page
  // gets back to it. rest(token) brings the recording sleep along.
  c.spawn_fetch =
      make_fetch_spawner(io.get_executor(), rest(token), permits, mailbox->fetch_sender());
  testserver::RunningSession session(io, std::move(c),
                                     testserver::session_options(clock, mailbox, token));

  // small_last was read before the session began, so later events may take applied beyond it;
  // hence >= and not ==.
  ASSERT_TRUE(run_until([&] {
    const auto s = seqs(small_hole);
    return s.applied >= small_last && s.gaps.empty() && s.local == s.applied;
  }));
  // Replayed messages are stored.
  auto latest = db->latest_message(small_hole);
  // The outer value tells whether the store call worked, the inner one whether there is a message.
  ASSERT_TRUE(latest && *latest);
  // hold stored no messages, so this one must have come from the replay. For a last_seq of 1500
  // the channel is held up to 1200, and the newest message must lie above 1200.
  EXPECT_GT((*latest)->seq, small_last - 300);

  ASSERT_TRUE(run_until([&] { return seqs(large_hole).applied > 1; }));
  const auto s = seqs(large_hole);
  EXPECT_GT(s.floor, 1u);  // history before the page is not held
  EXPECT_EQ(s.local, s.applied);
  auto page_top = db->latest_message(large_hole);
  ASSERT_TRUE(page_top && *page_top);
  EXPECT_EQ((*page_top)->seq, s.applied);
  // One wait of 40 ms shows that the channel went through REST, met the scripted 429 once and
  // needed no further wait.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{40ms}));

  // Stopping takes further turns of the loop, so the test runs it until the session has ended
  // before the fixture is taken down.
  ASSERT_TRUE(session.request_stop());
  ASSERT_TRUE(run_until([&] { return session.ended(); }));
}

TEST_F(ChannelRepairAgainstTestServer, AFetchResultOfAnEarlierConnectionIsDropped) {
  const json created = script("POST", "/model/sessions", json{{"user", "ada@velmora.test"}});
  ASSERT_TRUE(created.contains("session"));
  const std::string token = created.at("session").get<std::string>();
  const auto channels = long_channels(created.at("user_id").get<std::string>());
  ASSERT_FALSE(channels.empty());
  const Uuid channel = *Uuid::parse(channels[0].at("id").get<std::string>());
  hold(channel, 1, 1000);

  Engine engine(testserver::engine_config(testserver::device_of(created), state, host, db));
  const FetchRequest request{FetchRequest::Latest{channel}};
  engine.request_fetch(request);
  // Empties the effects of the first request; they are not carried out, since the test runs the
  // task itself below. The check for no effects after the drop would otherwise see them.
  engine.take_effects();
  // The generation at the time of the request is stamped on the result, to be set against the
  // engine's own when the result is applied.
  const std::uint64_t started = engine.session.generation->load();

  // The real task fetches the page and hands it to the mailbox.
  auto permits = std::make_shared<runtime::AsyncSemaphore>(fetch_permits);
  bool sent = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await run_fetch_task(rest(token), request, permits, mailbox->fetch_sender(), started);
        sent = true;
      },
      asio::detached);
  ASSERT_TRUE(run_until([&] { return sent; }));
  std::optional<FetchResult> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto item = co_await mailbox->receive(runtime::Selection{
            .commands = false, .fetches = true, .inbound = false, .deadline = std::nullopt});
        if (auto* f = std::get_if<FetchResult>(&item)) result = std::move(*f);
      },
      asio::detached);
  ASSERT_TRUE(run_until([&] { return result.has_value(); }));
  // A real page has arrived, so what happens next is due to the change of connection and not to a
  // failed fetch.
  ASSERT_TRUE(std::holds_alternative<FetchOutcome::Messages>(result->outcome.value));

  // A new connection began meanwhile, with nothing pending yet, as every new one does.
  engine.session.generation->fetch_add(1);
  engine.queue.pending_fetches.clear();
  // The result carries the generation in started while the engine is now at started + 1, so it is
  // dropped whole: no effects, sequences still at 1 and no message stored.
  apply_fetch_results(engine, std::move(*result), clock->now());
  EXPECT_TRUE(engine.take_effects().empty());
  EXPECT_EQ(seqs(channel), (store::ChannelSeqs{1, 1, {}, 1}));
  auto stored = db->latest_message(channel);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value());
  // The request may be made again.
  engine.request_fetch(request);
  // One effect means that the dropped result left nothing behind that would hold up a new request
  // for the same channel.
  EXPECT_EQ(engine.take_effects().size(), 1u);
}

}  // namespace
}  // namespace tressavo::core::engine

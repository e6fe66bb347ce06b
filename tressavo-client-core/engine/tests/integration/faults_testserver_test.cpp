// No message lost or duplicated while the connection breaks: the session task over a store file
// runs against the Node test chat server, which cuts the connection at random frames (fixed
// seed) while other users post into three channels and the client sends through its outbox.
// Once the cuts stop and the client has caught up, the store is compared with the server's own
// record of each channel. Skipped when node or the server's packages are missing.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testserver_harness.hpp"
#include "tressavo/core/engine/fetch_task.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using store::OutboxStatus;

// Traffic of the run: other users' posts, the client's sends among them, and the chance that
// a frame cuts the connection.
constexpr int server_posts = 2000;
constexpr int client_send_every = 7;  // about 285 sends
constexpr double drop_probability = 0.02;
constexpr int drop_seed = 17;

class FaultsAgainstTestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start(0));
    script_url = server.script;
    base = server.base;
    port = server.port;
    auto client = velmora::account::build_http_client({}, io.get_executor());
    ASSERT_TRUE(client.has_value());
    http.emplace(*client);
    auto opened = store::open_store_file(dir.path() / "account.db");
    ASSERT_TRUE(opened.has_value());
    db = std::make_shared<store::SqliteStore>(std::move(*opened));
  }
  void TearDown() override {
    http.reset();
    server.stop();
  }

  // Runs the loop until pred holds. The manual clock follows real time, and jumps to the next
  // deadline while the client is offline, so that reconnect back-offs cost no real time.
  bool run_until(const std::function<bool()>& pred, std::chrono::seconds limit = 40s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    auto last = std::chrono::steady_clock::now();
    while (!pred()) {
      const auto real = std::chrono::steady_clock::now();
      if (real > give_up) return false;
      io.run_for(2ms);
      io.restart();
      const auto after = std::chrono::steady_clock::now();
      clock->advance(std::chrono::duration_cast<runtime::Duration>(after - last));
      last = after;
      if (auto d = clock->next_deadline();
          d && connection() == ConnectionState::Offline && *d > clock->now())
        clock->advance(*d - clock->now());
    }
    return true;
  }

  asio::awaitable<std::optional<json>> call(std::string method, std::string path,
                                            std::optional<json> body = {}) {
    return testserver::call(*http, std::move(method), script_url + path, std::move(body));
  }

  // A script call made from the test body, outside the traffic coroutine.
  json script(std::string method, std::string path, std::optional<json> body = {}) {
    std::optional<json> out;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          out = co_await call(method, path, body);
          done = true;
        },
        asio::detached);
    EXPECT_TRUE(run_until([&] { return done; })) << method << " " << path;
    return out.value_or(json());
  }

  ConnectionState connection() const {
    return state->with_read([](const RuntimeStateData& d) { return d.connection; });
  }

  store::ChannelSeqs seqs(const Uuid& id) const {
    return state->with_read([&](const RuntimeStateData& d) {
      auto it = d.channels.find(id);
      return it == d.channels.end() ? store::ChannelSeqs{} : it->second.seqs;
    });
  }

  // Where the client stands against the records, for a failure message.
  std::string behind(const std::map<Uuid, json>& records) const {
    std::string out = "connection " + std::to_string(static_cast<int>(connection()));
    for (const auto& [id, record] : records) {
      const auto s = seqs(id);
      out += "; server " + std::to_string(record.at("last_seq").get<std::uint64_t>()) +
             " applied " + std::to_string(s.applied) + " local " + std::to_string(s.local) +
             " gaps";
      for (const auto& g : s.gaps)
        out += " " + std::to_string(g.first) + "-" + std::to_string(g.last);
    }
    return out;
  }

  bool outbox_acked(std::size_t expected) {
    auto rows = db->outbox();
    if (!rows || rows->size() != expected) return false;
    for (const auto& r : *rows)
      if (r.status != OutboxStatus::Acked) return false;
    return true;
  }

  // Every top-level message the store holds for the channel, in sequence order.
  std::vector<model::Message> stored(const Uuid& channel) {
    std::vector<model::Message> out;
    std::uint64_t after = 0;
    for (;;) {
      auto page =
          db->message_page(channel, store::PageAnchor{store::PageAnchor::After{after}}, 500);
      EXPECT_TRUE(page.has_value());
      if (!page || page->empty()) return out;
      after = page->back().seq;
      out.insert(out.end(), page->begin(), page->end());
    }
  }

  asio::io_context io;
  testserver::Server server;
  std::string script_url;
  std::string base;
  std::uint16_t port = 0;
  std::optional<velmora::account::HttpClient> http;
  tressavo::testing::TempDir dir;
  std::shared_ptr<store::Store> db;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<SessionMailbox> mailbox = std::make_shared<SessionMailbox>(clock);
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
};

TEST_F(FaultsAgainstTestServer, NoMessageIsLostOrDuplicatedWhileTheConnectionBreaks) {
  const auto started = std::chrono::steady_clock::now();
  // The client's own sends are paced by the server's announced rate; this run sends faster.
  script("POST", "/model/limits", json{{"send_per_sec", 1000}, {"send_burst", 1000}});
  const json created = script("POST", "/model/sessions", json{{"user", "alice@example.test"}});
  ASSERT_TRUE(created.contains("session"));
  const std::string token = created.at("session").get<std::string>();

  // general (alice, bob, carol), random (alice, bob) and the dm of alice and bob.
  struct Target {
    Uuid id;
    std::vector<std::string> authors;
  };
  std::vector<Target> targets;
  const json model = script("GET", "/model");
  for (const auto& c : model.at("channels")) {
    const std::string name = c.value("name", "");
    const std::string kind = c.value("kind", "");
    const Uuid id = *Uuid::parse(c.at("id").get<std::string>());
    if (name == "general")
      targets.push_back({id, {"bob@example.test", "carol@example.test"}});
    else if (name == "random" || kind == "dm")
      targets.push_back({id, {"bob@example.test"}});
  }
  ASSERT_EQ(targets.size(), 3u);

  auto c = testserver::engine_config(port, testserver::device_of(created), state,
                                     std::make_shared<testserver::NullHost>(), db);
  auto permits = std::make_shared<runtime::AsyncSemaphore>(fetch_permits);
  c.spawn_fetch =
      make_fetch_spawner(io.get_executor(), rest::RestSession{base, common::Secret(token), *http},
                         permits, mailbox->fetch_sender());
  c.meta = *db->load_meta();
  auto o = testserver::session_options(clock, mailbox, token);
  o.reconnect_base = 10ms;
  o.random = [] { return std::uint64_t{0}; };
  testserver::RunningSession session(io, std::move(c), std::move(o));
  ASSERT_TRUE(run_until([&] { return connection() == ConnectionState::Online; }));
  // The user has looked at each channel: a session start catches up the recently opened
  // channels (one never opened is caught up when it is opened).
  for (const auto& t : targets) {
    RuntimeCommand open{RuntimeCommand::OpenChannel{t.id}};
    ASSERT_TRUE(session.commands.try_send(std::move(open)).has_value());
  }
  ASSERT_TRUE(run_until([&] {
    return state->with_read([&](const RuntimeStateData& d) {
      return std::all_of(targets.begin(), targets.end(), [&](const Target& t) {
        auto it = d.channels.find(t.id);
        return it != d.channels.end() && it->second.last_opened.has_value();
      });
    });
  }));

  // The traffic, with the cuts on.
  script("POST", "/faults/random-drop",
         json{{"seed", drop_seed}, {"probability", drop_probability}});
  int sends = 0;
  bool posted = false;
  bool post_failed = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < server_posts; ++i) {
          const auto& t = targets[static_cast<std::size_t>(i) % targets.size()];
          const json body = {
              {"channel", common::to_string(t.id)},
              {"author", t.authors[static_cast<std::size_t>(i / 3) % t.authors.size()]},
              {"body", "server " + std::to_string(i)}};
          if (!co_await call("POST", "/model/messages", body)) post_failed = true;
          if (i % client_send_every == 0) {
            const auto& to =
                targets[static_cast<std::size_t>(i / client_send_every) % targets.size()];
            RuntimeCommand send{RuntimeCommand::Send{
                Draft{"client " + std::to_string(sends), {}, {}, {}, {}}, to.id, std::nullopt}};
            if (session.commands.try_send(std::move(send))) ++sends;
          }
        }
        posted = true;
      },
      asio::detached);
  ASSERT_TRUE(run_until([&] { return posted; }));
  EXPECT_FALSE(post_failed);
  const json cuts = script("DELETE", "/faults/random-drop");
  const auto traffic_done = std::chrono::steady_clock::now();
  ASSERT_TRUE(cuts.contains("drops"));
  // The seed cuts the traffic many times; a run without cuts proves nothing.
  EXPECT_GE(cuts.at("drops").size(), 5u);

  // Caught up: every send acknowledged, then every channel applied to the server's last
  // sequence number without a hole, on a live connection.
  ASSERT_TRUE(run_until([&] { return outbox_acked(static_cast<std::size_t>(sends)); }))
      << "the outbox was not acknowledged";
  std::map<Uuid, json> records;
  for (const auto& t : targets)
    records[t.id] = script("GET", "/model/channels/" + common::to_string(t.id) + "/record");
  ASSERT_TRUE(run_until([&] {
    if (connection() != ConnectionState::Online) return false;
    for (const auto& [id, record] : records) {
      const auto s = seqs(id);
      if (s.applied < record.at("last_seq").get<std::uint64_t>() || !s.gaps.empty() ||
          s.local != s.applied)
        return false;
    }
    return true;
  })) << "the client did not catch up: "
      << behind(records);
  const auto caught_up = std::chrono::steady_clock::now();

  // The server's record against the store, channel by channel.
  std::set<std::string> sent_ids;
  for (const auto& r : *db->outbox()) {
    EXPECT_EQ(r.status, OutboxStatus::Acked);
    EXPECT_TRUE(r.acked_seq.has_value());
    sent_ids.insert(common::to_string(r.id));
  }
  EXPECT_EQ(sent_ids.size(), static_cast<std::size_t>(sends));
  std::map<std::string, int> delivered;  // client message id → messages on the server
  std::size_t server_messages = 0;
  for (const auto& [id, record] : records) {
    const auto floor = seqs(id).floor;
    std::map<std::uint64_t, json> expected;
    for (const auto& m : record.at("messages")) {
      if (m.contains("client_msg_id") && m["client_msg_id"].is_string())
        ++delivered[m["client_msg_id"].get<std::string>()];
      if (m.contains("thread_root_seq") && !m["thread_root_seq"].is_null()) continue;
      const auto seq = m.at("seq").get<std::uint64_t>();
      if (seq >= floor) expected[seq] = m;
    }
    const auto held = stored(id);
    std::set<std::string> bodies;
    for (const auto& m : held) {
      EXPECT_TRUE(bodies.insert(m.body).second) << "stored twice: " << m.body;
      auto it = expected.find(m.seq);
      if (it == expected.end()) {
        ADD_FAILURE() << "not on the server: seq " << m.seq << " " << m.body;
        continue;
      }
      EXPECT_EQ(m.body, it->second.at("body").get<std::string>()) << "seq " << m.seq;
      const auto& cmid = it->second.at("client_msg_id");
      if (cmid.is_string()) {
        ASSERT_TRUE(m.client_msg_id.has_value()) << "seq " << m.seq;
        EXPECT_EQ(common::to_string(*m.client_msg_id), cmid.get<std::string>());
      }
    }
    EXPECT_EQ(held.size(), expected.size()) << "channel " << common::to_string(id);
    for (const auto& [seq, m] : expected) {
      const bool found = std::any_of(held.begin(), held.end(),
                                     [&](const model::Message& h) { return h.seq == seq; });
      EXPECT_TRUE(found) << "missing: seq " << seq << " " << m.at("body").get<std::string>();
    }
    server_messages += expected.size();
  }
  for (const auto& id : sent_ids) EXPECT_EQ(delivered[id], 1) << "client message " << id;
  EXPECT_EQ(delivered.size(), sent_ids.size());
  EXPECT_GE(server_messages, static_cast<std::size_t>(server_posts + sends));

  ASSERT_TRUE(session.request_stop());
  ASSERT_TRUE(run_until([&] { return session.ended(); }));
  const auto ms = [](auto d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << "faults: " << cuts.at("drops").size() << " cuts, " << sends << " sends, "
            << server_posts << " posts; traffic " << ms(traffic_done - started) << " ms, caught up "
            << ms(caught_up - traffic_done) << " ms\n";
}

}  // namespace
}  // namespace tressavo::core::engine

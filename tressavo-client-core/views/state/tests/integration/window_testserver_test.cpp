// The message page against a real account runtime and the Node test chat server (demo
// organisation): a page below what the store holds asks for older history, the asked-for
// LoadOlder goes to the running session, which fetches the page from the server, and the same
// page asked again shows those messages. Skipped when node or the server's packages are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "../../../../engine/tests/integration/testserver_harness.hpp"
#include "tressavo/core/engine/fetch_task.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/views/window_views.hpp"

namespace tressavo::core::views {
namespace {

namespace testserver = engine::testserver;
using nlohmann::json;

class WindowAgainstTestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start(0, "demo"));
    auto client = velmora::account::build_http_client({}, io.get_executor());
    ASSERT_TRUE(client.has_value());
    http.emplace(*client);
    db = std::make_shared<store::SqliteStore>(std::move(*store::open_store_memory()));
  }
  void TearDown() override {
    http.reset();
    server.stop();
  }

  json script(std::string method, std::string path, std::optional<json> body = {}) {
    return testserver::call_now(io, *http, std::move(method), server.script + path, std::move(body))
        .value_or(json());
  }

  store::ChannelRecord record(const Uuid& id) {
    return state->with_read([&](const engine::RuntimeStateData& d) {
      auto it = d.channels.find(id);
      return it == d.channels.end() ? store::ChannelRecord{} : it->second;
    });
  }

  boost::asio::io_context io;
  testserver::Server server;
  std::optional<velmora::account::HttpClient> http;
  std::shared_ptr<store::SqliteStore> db;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<engine::SessionMailbox> mailbox = std::make_shared<engine::SessionMailbox>(clock);
  std::shared_ptr<engine::RuntimeState> state = std::make_shared<engine::RuntimeState>();
};

TEST_F(WindowAgainstTestServer, OlderHistoryAskedForArrivesInTheNextPage) {
  const json created = script("POST", "/model/sessions", json{{"user", "ada@velmora.test"}});
  ASSERT_TRUE(created.contains("session"));
  const std::string token = created.at("session").get<std::string>();
  const std::string me = created.at("user_id").get<std::string>();
  // The longest channel of the user: far more history than one page.
  std::optional<json> longest;
  const json model = script("GET", "/model");
  for (const auto& c : model.at("channels")) {
    const auto& members = c.at("members");
    if (std::find(members.begin(), members.end(), me) == members.end()) continue;
    if (!longest || c.at("last_seq") > longest->at("last_seq")) longest = c;
  }
  ASSERT_TRUE(longest);
  ASSERT_GT(longest->at("last_seq").get<std::uint64_t>(), 1100u) << longest->dump().substr(0, 300);
  const Uuid channel = *Uuid::parse(longest->at("id").get<std::string>());
  // Known and opened in an earlier run and held up to 1: the session fetches the newest page
  // only.
  store::ChannelRecord held;
  held.id = channel;
  held.known = true;
  held.last_opened = common::Timestamp{1000};
  held.seqs = store::ChannelSeqs{1, 1, {}, 1};
  held.last_seq = 1;
  held.last_read_seq = 1;
  state->with_write([&](engine::RuntimeStateData& d) { d.channels[channel] = held; });
  ASSERT_TRUE(db->write_batch(std::vector<store::StoreWrite>{store::StoreWrite::PutChannel{held}}));

  auto config = testserver::engine_config(server.port, testserver::device_of(created), state,
                                          std::make_shared<testserver::NullHost>(), db);
  config.spawn_fetch = engine::make_fetch_spawner(
      io.get_executor(), rest::RestSession{server.base, common::Secret(token), *http},
      std::make_shared<runtime::AsyncSemaphore>(engine::fetch_permits), mailbox->fetch_sender());
  testserver::RunningSession session(io, std::move(config),
                                     testserver::session_options(clock, mailbox, token));
  ASSERT_TRUE(testserver::run_until(io, [&] { return record(channel).seqs.floor > 1; }));
  const std::uint64_t floor = record(channel).seqs.floor;

  // The newest page holds thread replies too, so its top-level window may be short: then it
  // asks for what is older than its first message.
  auto newest = build_message_page(*state, *db, Uuid{}, channel, {WindowAnchor::Kind::latest, 0},
                                   50, clock->wall_now());
  ASSERT_TRUE(newest) << newest.error().text();
  ASSERT_FALSE(newest->page.messages.empty());
  EXPECT_TRUE(newest->page.has_more_before);
  EXPECT_FALSE(newest->page.has_more_after);
  if (newest->page.messages.size() < 50)
    EXPECT_EQ(newest->asks.load_older_before, newest->page.messages.front().seq);
  else
    EXPECT_FALSE(newest->asks.load_older_before);

  // Below the floor nothing is stored: the page is empty, loading, and asks for what is older.
  const WindowAnchor below{WindowAnchor::Kind::before, floor};
  auto empty = build_message_page(*state, *db, Uuid{}, channel, below, 50, clock->wall_now());
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->page.messages.empty());
  EXPECT_TRUE(empty->page.has_more_before);
  EXPECT_TRUE(empty->page.loading);
  ASSERT_EQ(empty->asks.load_older_before, std::optional<std::uint64_t>(floor));

  ASSERT_TRUE(session.commands
                  .try_send(engine::RuntimeCommand{
                      engine::RuntimeCommand::LoadOlder{channel, *empty->asks.load_older_before}})
                  .has_value());
  ASSERT_TRUE(testserver::run_until(io, [&] { return record(channel).seqs.floor < floor; }));

  auto filled = build_message_page(*state, *db, Uuid{}, channel, below, 50, clock->wall_now());
  ASSERT_TRUE(filled) << filled.error().text();
  ASSERT_FALSE(filled->page.messages.empty());
  EXPECT_LT(filled->page.messages.back().seq.value_or(floor), floor);
  EXPECT_GE(filled->page.messages.front().seq.value_or(0), record(channel).seqs.floor);
  EXPECT_TRUE(filled->page.has_more_after);
  // Not the newest window: loading only while it asks for still older history.
  EXPECT_EQ(filled->page.loading, filled->asks.load_older_before.has_value());

  ASSERT_TRUE(session.request_stop());
  ASSERT_TRUE(testserver::run_until(io, [&] { return session.ended(); }));
}

}  // namespace
}  // namespace tressavo::core::views

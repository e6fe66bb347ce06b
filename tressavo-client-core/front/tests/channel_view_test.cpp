// The channel view through the front against the Node test chat server on loopback: a core
// started from a saved account with a session minted on the server's scripting port connects,
// syncs, and answers the view of the seeded channels; opening a channel tells the runtime and
// fetches the channel's bots, which resets the page's timeline when they changed.
#include "tressavo/core/front/channel_view.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tressavo/core/front/front.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::front::channel_view_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Kept : EventSink {
  std::mutex mutex;
  std::vector<Event> events;
  void on_event(Event e) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::size_t count(EventKind kind, const std::string& needle) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const Event& e : events)
      if (e.kind == kind && e.json.find(needle) != std::string::npos) ++n;
    return n;
  }
};

// Polls `pred` every 20 ms for at most 20 s.
bool eventually(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A JSON request to the server; none unless it answers 200 with JSON.
std::optional<json> request(const std::string& method, const std::string& url,
                            std::optional<json> body, const std::string& bearer = "") {
  boost::asio::io_context io;
  auto client = velmora::account::build_http_client({}, io.get_executor());
  if (!client) return std::nullopt;
  std::optional<json> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        velmora::account::HttpRequest r;
        r.method = method;
        r.url = url;
        if (!bearer.empty()) r.header("Authorization", "Bearer " + bearer);
        if (body) {
          r.header("Content-Type", "application/json");
          r.body = body->dump();
        }
        auto reply = co_await velmora::account::fetch(*client, std::move(r), 1 << 20);
        if (reply && reply->status == 200) out = json::parse(reply->body, nullptr, false);
      },
      boost::asio::detached);
  io.run_for(10s);
  return out;
}

class ChannelViewFront : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    server.emplace(std::vector<std::string>{
        "node", (testing::testserver_dir() / "src" / "main.js").string(), "--port", "0",
        "--script-port", "0", "--seed", "small", "--quiet"});
    ASSERT_TRUE(server->started());
    const auto ready = server->read_json_line();
    ASSERT_TRUE(ready && ready->value("ready", false));
    script = ready->at("script").get<std::string>();
    base = ready->at("base").get<std::string>();

    const auto session =
        request("POST", script + "/model/sessions", json{{"user", "alice@example.test"}});
    ASSERT_TRUE(session);
    token = session->at("session").get<std::string>();

    manager::AccountRecord r;
    r.id = account;
    r.email = "alice@example.test";
    r.display_name = "Alice Example";
    r.company_name = "Tressavo Test";
    r.company_id = *Uuid::parse(session->at("company").at("id").get<std::string>());
    r.company_color = "#2563EB";
    r.environment.issuer = "https://idp.example.test";
    r.environment.tressavo = base;
    r.user_id = *Uuid::parse(session->at("user_id").get<std::string>());
    r.device_id = *Uuid::parse(session->at("device_id").get<std::string>());
    r.sub = "alice";
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data / "accounts");
    std::ofstream(data / "accounts.json") << manager::serialize_accounts({r});
    velmora::account::FileSecrets secrets(data / "secrets");
    ASSERT_TRUE(secrets.set(manager::session_secret_key(account), common::Secret(token)));

    Config c;
    c.data_dir = data;
    c.server_url = "https://chat.example.test";
    c.secret_store = SecretStoreKind::Files;
    c.device_label = "velmora Tressavo (Linux)";
    auto started = Core::start(std::move(c), sink);
    ASSERT_TRUE(started) << started.error().detail;
    core = *started;

    // The channel list arrives with the first sync.
    ASSERT_TRUE(eventually([&] {
      auto sidebar = core->sidebar_json(account);
      if (!sidebar) return false;
      const json s = json::parse(*sidebar);
      for (const auto& section : s.at("sections"))
        for (const auto& item : section.at("items"))
          if (item.at("label") == "general")
            general = *Uuid::parse(item.at("channelId").get<std::string>());
      return general.has_value();
    }));
  }

  void TearDown() override {
    if (core) core->stop();
  }

  // core_channel's answer, waited for.
  Result<std::string> open(const Uuid& channel) { return open(account, channel); }
  Result<std::string> open(const Uuid& in_account, const Uuid& channel) {
    auto answered = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answered->get_future();
    open_channel(*core, in_account, channel,
                 [answered](Result<std::string> r) { answered->set_value(std::move(r)); });
    if (future.wait_for(20s) != std::future_status::ready)
      return std::unexpected(Error{"TIMEOUT", "", {}, ""});
    return future.get();
  }

  testing::TempDir dir;
  std::optional<testing::PeerProcess> server;
  std::string script, base, token;
  const Uuid account = *Uuid::parse("0190a3b4-5c6d-7e8f-9012-3456789abc01");
  std::shared_ptr<Kept> sink = std::make_shared<Kept>();
  std::shared_ptr<Core> core;
  std::optional<Uuid> general;
};

TEST_F(ChannelViewFront, AnswersTheSyncedChannelAndItsErrors) {
  const auto text = channel_view_json(*core, account, *general);
  ASSERT_TRUE(text) << text.error().detail;
  json v = json::parse(*text);
  EXPECT_EQ(v.at("accountId"), to_string(account));
  EXPECT_EQ(v.at("channelId"), to_string(*general));
  EXPECT_EQ(v.at("kind"), "public");
  EXPECT_EQ(v.at("label"), "general");
  EXPECT_EQ(v.at("topic"), "Everything");
  EXPECT_EQ(v.at("memberCount"), 3);
  EXPECT_EQ(v.at("role"), "manager");
  EXPECT_EQ(v.at("canManage"), true);
  EXPECT_EQ(v.at("canRing"), false);
  EXPECT_EQ(v.at("canCreateProject"), false);
  EXPECT_LE(v.at("readThroughSeq").get<std::uint64_t>(), v.at("lastSeq").get<std::uint64_t>());
  EXPECT_EQ(v.contains("guestProject"), false);

  // Public channels keep only their member count; the members are the conversations'.
  EXPECT_TRUE(v.at("members").empty());
  EXPECT_FALSE(v.contains("presence"));

  struct Case {
    const char* what;
    Uuid account, channel;
    std::string code, message;
  };
  const Uuid nowhere = *Uuid::parse("0190a3b4-5c6d-7e8f-9012-3456789abcff");
  for (const Case& c : {
           Case{"unknown account", nowhere, *general, "NOT_FOUND", "unknown account"},
           Case{"unknown channel", account, nowhere, "VALIDATION_ERROR",
                "invalid: unknown channel"},
       }) {
    SCOPED_TRACE(c.what);
    const auto sync = channel_view_json(*core, c.account, c.channel);
    ASSERT_FALSE(sync);
    EXPECT_EQ(sync.error().code, c.code);
    EXPECT_EQ(sync.error().message, c.message);
    // core_channel answers the same error, and starts nothing.
    const auto task = open(c.account, c.channel);
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().code, c.code);
    EXPECT_EQ(task.error().message, c.message);
  }
}

TEST_F(ChannelViewFront, OpeningTellsTheRuntimeAndResetsTheTimelineWhenTheBotsChanged) {
  const auto bot = request("POST", base + "/api/v1/bots",
                           json{{"name", "CI Bot"}, {"channels", {to_string(*general)}}}, token);
  ASSERT_TRUE(bot);
  const std::string reset = R"("channelId":")" + to_string(*general) + "\"";

  const auto answer = open(*general);
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(json::parse(*answer).at("label"), "general");
  // The runtime takes the channel as the open one, and the new bot list resets the timeline.
  EXPECT_TRUE(eventually([&] {
    const json s = json::parse(*core->sidebar_json(account));
    for (const auto& section : s.at("sections"))
      for (const auto& item : section.at("items"))
        if (item.at("label") == "general" && item.at("selected") == true) return true;
    return false;
  }));
  // The bots are asked for once the runtime has the channel open.
  const std::string bots_path = "/api/v1/channels/" + to_string(*general) + "/bots";
  EXPECT_TRUE(eventually([&] {
    const auto seen =
        request("GET", script + "/requests?method=GET&path_prefix=" + bots_path, std::nullopt);
    return seen && seen->at("requests").size() == 1;
  }));
  // The runtime resets the open channel's timeline for its own reasons too (a history page, the
  // groups): at least the one for the bots comes.
  EXPECT_TRUE(eventually([&] { return sink->count(EventKind::TimelineReset, reset) >= 1; }));

  // After the core stopped, the task still answers, once.
  core->stop();
  int answers = 0;
  std::optional<Error> error;
  open_channel(*core, account, *general, [&](Result<std::string> r) {
    ++answers;
    if (!r) error = r.error();
  });
  EXPECT_EQ(answers, 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "the core did not start");
}

}  // namespace
}  // namespace tressavo::core::front::channel_view_test

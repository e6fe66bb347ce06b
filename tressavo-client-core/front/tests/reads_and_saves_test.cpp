// The front's local reads and saves over a started core: answers as the page receives them,
// and the two saves run on the core's own pools against the test chat server.
#include "tressavo/core/front/reads_and_saves.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "chat_server.hpp"
#include "tressavo/core/front/front.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::front {
namespace {

namespace fs = std::filesystem;

// These tests look only at the answers of the calls, so events are dropped.
struct QuietSink : EventSink {
  void on_event(Event) override {}
};

// The first byte is fixed and the last is `n`, so a record's ids can be rebuilt anywhere in a test
// from their number.
Uuid reads_id(std::uint8_t n) {
  Uuid u;
  u.bytes[0] = 0x02;
  u.bytes[15] = n;
  return u;
}

// A file that cannot be opened gives an empty string, which the JSON parse in the caller then
// refuses.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for a save's one answer (the test thread is no core thread).
struct Answer {
  // Must stay declared before `future`, whose initialiser takes it from this promise.
  std::promise<Result<std::string>> promise;
  std::future<Result<std::string>> future = promise.get_future();
  // The callback holds a pointer to this Answer, so the Answer has to outlive the save. A second
  // call would throw, because a promise takes one value.
  SaveDone done() {
    return [this](Result<std::string> r) { promise.set_value(std::move(r)); };
  }
  // Takes the value out of the future, so it can be called once per Answer.
  Result<std::string> get() {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }
};

class FrontReads : public ::testing::Test {
 protected:
  // All ids follow from `n`: account 1 has user 101 and device 151, while company 200 is shared.
  // Keep `n` below 50, or the user ids run into the device ids, which start at 150.
  manager::AccountRecord saved(std::uint8_t n, std::optional<std::string> server) {
    manager::AccountRecord r;
    r.id = reads_id(n);
    r.email = "user" + std::to_string(n) + "@example.test";
    r.display_name = "User";
    r.company_name = "Example";
    r.company_id = reads_id(200);
    r.company_color = "#2563EB";
    r.environment.issuer = "https://idp.example.test";
    r.environment.tressavo = std::move(server);
    r.user_id = reads_id(static_cast<std::uint8_t>(100 + n));
    r.device_id = reads_id(static_cast<std::uint8_t>(150 + n));
    r.sub = "sub-" + std::to_string(n);
    r.position = n;
    return r;
  }
  // The accounts file has to be complete before Core::start; the temporary stream is closed at the
  // end of its statement. A test that needs a session stores the secret before calling this.
  std::shared_ptr<Core> start(const std::vector<manager::AccountRecord>& records) {
    fs::create_directories(dir.path() / "data" / "accounts");
    std::ofstream(dir.path() / "data" / "accounts.json") << manager::serialize_accounts(records);
    Config c;
    c.data_dir = dir.path() / "data";
    c.server_url = "https://chat.example.test";
    c.secret_store = SecretStoreKind::Files;
    c.device_label = "velmora Tressavo (Linux)";
    c.background = false;
    auto core = Core::start(std::move(c), std::make_shared<QuietSink>());
    EXPECT_TRUE(core) << (core ? "" : core.error().detail);
    // An ASSERT cannot be used in a function that returns a value, so a failed start gives null
    // and the caller asserts on it.
    return core ? *core : nullptr;
  }

  testing::TempDir dir;
};

TEST_F(FrontReads, LocalAnswersAsThePageReadsThem) {
  // One server has a path and the other a port, so the links below must be matched against the
  // whole base address, not just the host.
  auto core = start({saved(1, "https://chat.example.test/team"), saved(2, "http://127.0.0.1:9")});
  ASSERT_TRUE(core);
  const Uuid channel = *common::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
  const std::string link = "https://chat.example.test/team/m/" + to_string(channel) + "/42";
  // The answer is JSON text, hence the quotes around the link.
  EXPECT_EQ(message_link_json(*core, reads_id(1), channel, 42), "\"" + link + "\"");
  // Only accounts 1 and 2 were saved, so 9 is unknown.
  EXPECT_EQ(message_link_json(*core, reads_id(9), channel, 42).error().code, "NOT_FOUND");
  // Spaces around the link and the fragment after it are ignored. The base with `/team` picks
  // account 1.
  EXPECT_EQ(resolve_link_json(*core, "  " + link + "#top"),
            R"({"accountId":")" + to_string(reads_id(1)) + R"(","channelId":")" +
                to_string(channel) + R"(","seq":42})");
  // The same channel id without its dashes, and with a slash at the end, still resolves; the
  // answer writes the id with dashes again.
  EXPECT_EQ(resolve_link_json(*core, "http://127.0.0.1:9/m/0f0e0d0c0b0a49088706050403020100/7/"),
            R"({"accountId":")" + to_string(reads_id(2)) + R"(","channelId":")" +
                to_string(channel) + R"(","seq":7})");
  // A link that belongs to no saved account is a JSON null, not an error, so the caller can tell
  // it from a failure.
  EXPECT_EQ(resolve_link_json(*core, "https://elsewhere.test/m/x/1"), "null");
  // Nothing was ever synced into this data directory, so the local search answers with an empty
  // list.
  EXPECT_EQ(search_json(*core, "report"),
            R"({"query":"report","source":"local","hits":[],"hasMore":false})");
  const auto source = message_source_json(*core, reads_id(1), channel, 5, std::nullopt);
  ASSERT_FALSE(source);
  EXPECT_EQ(error_json(source.error()),
            R"({"code":"VALIDATION_ERROR","message":"invalid: message not local"})");
  // Both kinds of slash cut folders off, leaving `report`, a tab and `.pdf`; the tab is then
  // dropped.
  EXPECT_EQ(suggested_download_name("a\\b/report\t.pdf"), "report.pdf");
}

TEST_F(FrontReads, SavesRunOnTheCoresPools) {
  if (auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
  rest::testing::ChatServer server;
  boost::asio::io_context io;
  auto http = velmora::account::build_http_client(velmora::account::HttpConfig::defaults(),
                                                  io.get_executor());
  // Runs one scripted call to its end on the test's own io_context and returns the JSON.
  auto call = [&](std::string method, std::string path, std::optional<nlohmann::json> body = {}) {
    return rest::testing::run(io, rest::testing::script_call(*http, server.script_url + path,
                                                             std::move(method), std::move(body)));
  };
  const nlohmann::json model = call("GET", "/model");
  std::string alice, general;
  for (const auto& u : model.at("users"))
    if (u.at("email") == "alice@example.test") alice = u.at("id");
  // The number of messages the server holds for the channel; the exported file must contain as
  // many.
  std::size_t stored = 0;
  for (const auto& c : model.at("channels"))
    if (c.value("name", "") == "general") {
      general = c.at("id");
      stored = c.at("messages");
    }
  const std::string session =
      call("POST", "/model/sessions", nlohmann::json{{"user", alice}}).at("session");

  auto record = saved(1, server.base);
  // The user must be the one the session was made for; the record's other ids can stay invented.
  record.user_id = *common::Uuid::parse(alice);
  velmora::account::FileSecrets secrets(dir.path() / "data" / "secrets");
  // Stored under the key made from the record's id, and before the start, so that the core finds
  // the session for this account.
  ASSERT_TRUE(secrets.set(manager::session_secret_key(record.id), common::Secret(session)));
  auto core = start({record});
  ASSERT_TRUE(core);
  const Uuid channel = *common::Uuid::parse(general);
  auto runtime = core->manager()->find_account_runtime(record.id);
  ASSERT_TRUE(runtime);
  // Puts the channel into the runtime's state by hand, so the export does not depend on how far a
  // sync has come. `insert_or_assign` also covers a channel that is already there.
  runtime->state->with_write([&](engine::RuntimeStateData& d) {
    store::ChannelRecord c;
    c.id = channel;
    c.kind = model::ChannelKind::public_;
    c.name = "general";
    c.known = true;
    c.guest_project = reads_id(77);
    d.channels.insert_or_assign(c.id, c);
  });

  const fs::path target = dir.path() / "conversation.json";
  Answer exported;
  export_channel(*core, record.id, channel, target, exported.done());
  // The answer has to be waited for before the file is read, because the save runs on other
  // threads.
  ASSERT_EQ(exported.get(), "true");
  EXPECT_EQ(nlohmann::json::parse(file_text(target)).at("messages").size(), stored);

  // A channel the account does not know is refused, and no file is left at the target.
  Answer missing;
  export_channel(*core, record.id, reads_id(99), dir.path() / "none.json", missing.done());
  const auto refused = missing.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_json(refused.error()),
            R"({"code":"VALIDATION_ERROR","message":"invalid: unknown channel"})");
  EXPECT_FALSE(fs::exists(dir.path() / "none.json"));

  Answer nowhere;
  // The name has no folder part, so the save is refused for its target path, whatever the server
  // would have answered.
  FileToDownload file{record.id, channel, server.base + "/drive", reads_id(1), reads_id(2), 10, {}};
  download_file(*core, file, "relative.bin", nowhere.done());
  EXPECT_EQ(error_json(nowhere.get().error()),
            R"({"code":"INTERNAL","message":"missing parent directory"})");
  // Stopped here because the Answers, declared after the core, are destroyed before it, and a
  // callback still running would write into them.
  core->stop();
}

}  // namespace
}  // namespace tressavo::core::front

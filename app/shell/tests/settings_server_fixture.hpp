#pragma once
// The account-settings commands' fixture: the test chat server on loopback, a real core over a
// temporary data folder holding one signed-in account (alice of the "small" seed, her session
// minted on the scripting port), and the program's dispatcher over the shell's bodies, with the
// main thread played by the test's own queue. Every log record is kept, to look for secrets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "states_only_app.hpp"
#include "tressavo/app/commands/dispatcher.hpp"
#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/app/shell/setup.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::app::shell::settings_testing {

using namespace std::chrono_literals;
using nlohmann::json;

// A plain HTTP/1.0 exchange with the scripting port (loopback, the connection closed by the
// server after the reply): the reply's JSON body, or null when anything failed.
inline json script_exchange(std::uint16_t port, const std::string& method, const std::string& path,
                            const std::optional<json>& body = std::nullopt) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  const std::string text = body ? body->dump() : "";
  std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (body) request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  for (std::size_t sent = 0; sent < request.size();) {
    const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return nullptr;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return nullptr;
  return json::parse(reply.substr(head_end + 4), nullptr, false);
}

// Every log record's message and fields, as one text each.
struct KeptLog {
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void sink(common::LogLevel, std::string_view message,
                   std::span<const common::LogField> fields) {
    std::string line(message);
    for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
    std::lock_guard lock(mutex());
    lines().push_back(std::move(line));
  }
  static std::vector<std::string> all() {
    std::lock_guard lock(mutex());
    return lines();
  }
};

// The main loop: answers are posted here from the core's threads and run by the test.
class MainQueue final : public commands::Executor {
 public:
  void post(std::move_only_function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ready_.notify_all();
  }
  // Runs posted work until `done` holds or the limit passes; whether it holds.
  template <class Pred>
  bool run_until(Pred done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_until(lock, until, [&] { return !queue_.empty(); })) return done();
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
};

// Task bodies run where they are posted: they only start the core's work and return.
class InlinePool final : public commands::Executor {
 public:
  void post(std::move_only_function<void()> work) override { work(); }
};

struct Answer {
  std::optional<std::string> resolved;
  std::optional<std::string> rejected;
  int answers = 0;
};

class KeptReply final : public platform::IpcReply {
 public:
  explicit KeptReply(std::shared_ptr<Answer> a) : answer_(std::move(a)) {}
  void resolve(std::string json) override {
    answer_->resolved = std::move(json);
    ++answer_->answers;
  }
  void reject(std::string json) override {
    answer_->rejected = std::move(json);
    ++answer_->answers;
  }

 private:
  std::shared_ptr<Answer> answer_;
};


struct KeptEvents final : core::front::EventSink {
  std::mutex mutex;
  std::vector<core::front::Event> events;
  void on_event(core::front::Event e) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.json);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
};

// One server, one core and one account for the whole suite.
class SettingsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_suite(std::nullopt); }

  // `before_core`: a scripted reply queued on the server before the core starts.
  static void start_suite(const std::optional<json>& before_core) {
    if (!tressavo::testing::node_unavailable().empty()) return;
    common::set_log_sink(&KeptLog::sink);
    peer_ = new tressavo::testing::PeerProcess(
        {"node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(), "--port", "0",
         "--script-port", "0", "--seed", "small", "--quiet"});
    const auto ready = peer_->read_json_line();
    if (!ready) return;
    base_ = ready->at("base").get<std::string>();
    const std::string script = ready->at("script").get<std::string>();
    script_port_ = static_cast<std::uint16_t>(std::stoi(script.substr(script.rfind(':') + 1)));

    const json model = script_exchange(script_port_, "GET", "/model");
    json alice;
    for (const auto& u : model.at("users"))
      if (u.at("email") == "alice@example.test") alice = u;
    for (const auto& c : model.at("channels"))
      if (c.value("name", "") == "general")
        general_ = *common::Uuid::parse(c.at("id").get<std::string>());
    const json session =
        script_exchange(script_port_, "POST", "/model/sessions", json{{"user", alice.at("id")}});

    dir_ = new tressavo::testing::TempDir();
    const auto data = dir_->path() / "data";
    core::manager::AccountRecord r;
    r.id = *common::Uuid::parse("0190a000-0000-7000-8000-00000000a11c");
    r.email = "alice@example.test";
    r.display_name = alice.at("display_name").get<std::string>();
    r.company_name = model.at("company").at("name").get<std::string>();
    r.company_id = *common::Uuid::parse(model.at("company").at("id").get<std::string>());
    r.company_color = "#2563EB";
    r.environment.issuer = "https://idp.example.test";
    r.environment.tressavo = base_;
    r.user_id = *common::Uuid::parse(alice.at("id").get<std::string>());
    r.device_id = *common::Uuid::parse(session.at("device_id").get<std::string>());
    r.sub = "sub-alice";
    account_ = r.id;
    std::filesystem::create_directories(data / "accounts");
    std::ofstream(data / "accounts.json") << core::manager::serialize_accounts({r});
    velmora::account::FileSecrets secrets(data / "secrets");
    (void)secrets.set(core::manager::session_secret_key(r.id),
                      common::Secret(session.at("session").get<std::string>()));

    if (before_core) script_exchange(script_port_, "POST", "/rest/next", *before_core);

    core::front::Config c;
    c.data_dir = data;
    c.server_url = "https://chat.example.test";
    c.secret_store = core::front::SecretStoreKind::Files;
    c.device_label = "velmora Tressavo (Linux)";
    events_ = std::make_shared<KeptEvents>();
    auto started = core::front::Core::start(c, events_);
    if (!started) return;
    core_ = new std::shared_ptr<core::front::Core>(*started);
    app_ = new test_support::StatesOnlyApp();
    auto holder = std::make_shared<Core>();
    holder->manager = *core_;
    app_->manage(holder);
  }

  static void TearDownTestSuite() {
    delete app_;
    if (core_) (*core_)->stop();
    delete core_;
    delete dir_;
    delete peer_;
    app_ = nullptr;
    core_ = nullptr;
    dir_ = nullptr;
    peer_ = nullptr;
  }

  void SetUp() override {
    if (const auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(core_ && app_) << "the core did not start against the test server";
    held_.bind(*app_);
    // The account's runtime is online before any command runs.
    ASSERT_TRUE(wait_for([] {
      for (const auto& a : (*core_)->accounts().accounts)
        if (a.id == account_ && a.connection == core::front::ConnectionState::Online) return true;
      return false;
    })) << (*core_)->accounts_json();
    script("DELETE", "/rest/next");
    script("DELETE", "/requests");
    events_->clear();
  }

  template <class Pred>
  static bool wait_for(Pred done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  static json script(const std::string& method, const std::string& path,
                     const std::optional<json>& body = std::nullopt) {
    return script_exchange(script_port_, method, path, body);
  }

  // The requests the server received since the last clear, for `method` under `path_prefix`.
  static std::vector<json> requests(const std::string& method, const std::string& path_prefix) {
    const json r =
        script("GET", "/requests?method=" + method + "&path_prefix=/api/v1" + path_prefix);
    return r.at("requests").get<std::vector<json>>();
  }

  static std::optional<std::string> header(const json& request, std::string_view name) {
    for (const auto& h : request.at("headers")) {
      std::string n = h.at(0).get<std::string>();
      for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (n == name) return h.at(1).get<std::string>();
    }
    return std::nullopt;
  }

  // One page request through the dispatcher, waited for until answered.
  Answer call(const std::string& command, const json& payload) {
    return call_text(command, payload.dump());
  }
  Answer call_text(const std::string& command, std::string payload) {
    auto answer = std::make_shared<Answer>();
    platform::IpcRequest request{command, std::move(payload), std::make_unique<KeptReply>(answer),
                                 app_};
    EXPECT_TRUE(handler_.call(request, {"app://main/index.html", true})) << command;
    EXPECT_TRUE(main_.run_until([&] { return answer->answers > 0; })) << command << " unanswered";
    EXPECT_EQ(answer->answers, 1) << command;
    return *answer;
  }

  static std::string account_text() { return common::to_string(account_); }

  HeldCore held_;
  ShellBodies bodies_{held_};
  MainQueue main_;
  InlinePool pool_;
  commands::InvokeHandler handler_{bodies_, held_, main_, pool_,
                                   commands::InvokeOptions{"app://main", nullptr, {}}};

  static inline tressavo::testing::PeerProcess* peer_ = nullptr;
  static inline tressavo::testing::TempDir* dir_ = nullptr;
  static inline std::shared_ptr<core::front::Core>* core_ = nullptr;
  static inline test_support::StatesOnlyApp* app_ = nullptr;
  static inline std::shared_ptr<KeptEvents> events_;
  static inline std::string base_;
  static inline std::uint16_t script_port_ = 0;
  static inline common::Uuid account_;
  static inline common::Uuid general_;
};

// The same, but the server holds back its first answer about the signed-in user (as a slow
// server does right after a sign-in): the account is online before it knows its own record.
class SettingsServerOwnRecordHeld : public SettingsServer {
 protected:
  static void SetUpTestSuite() {
    start_suite(json{{"kind", "stall"}, {"method", "GET"}, {"path_prefix", "/api/v1/me"}});
  }
  void SetUp() override {
    if (const auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    // Asked for at the welcome; held once it has arrived, before SetUp clears the records.
    ASSERT_TRUE(wait_for([] { return !requests("GET", "/me").empty(); }));
    SettingsServer::SetUp();
  }
};

// The same, but the server fails its first answer about the signed-in user (as one does while
// it recovers from an outage); nothing else about the account changes afterwards.
class SettingsServerOwnRecordFails : public SettingsServer {
 protected:
  static void SetUpTestSuite() {
    start_suite(json{{"kind", "error"},
                     {"status", 503},
                     {"code", "UPSTREAM_UNAVAILABLE"},
                     {"method", "GET"},
                     {"path_prefix", "/api/v1/me"}});
  }
  void SetUp() override {
    if (const auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    // Asked for at the welcome and failed, before SetUp clears the records.
    ASSERT_TRUE(wait_for([] { return !requests("GET", "/me").empty(); }));
    SettingsServer::SetUp();
  }
};

}  // namespace tressavo::app::shell::settings_testing

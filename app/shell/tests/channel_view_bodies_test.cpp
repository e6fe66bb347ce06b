// The channel view and guest context commands through the program's dispatcher and bodies over
// a real core in a temporary data folder: decode, body, and the answer text or error object the
// page receives; the invitation link comes from the core holder only when asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <typeindex>

#include "tressavo/app/shell/command_bodies.hpp"
#include "states_only_app.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::app::shell::channel_view_bodies_test {
namespace {

using test_support::StatesOnlyApp;

using namespace std::chrono_literals;

// Jobs from any thread, run by the test's thread as the main loop would.
class LockedQueue final : public commands::Executor {
 public:
  // Safe to call from inside a running job, because run_one has released the mutex by the time it
  // runs the job.
  void post(std::move_only_function<void()> work) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(work));
  }
  // Takes the oldest job, so jobs run in the order they were posted, and returns false at once
  // when none is waiting.
  bool run_one() {
    std::move_only_function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return false;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock: the mutex is not recursive, so a job that posts to this same queue
    // would otherwise lock it a second time on one thread.
    job();
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> jobs_;
};

// What the page would have received. The count is kept beside the texts so that a second answer
// shows up instead of silently overwriting the first.
struct Answer {
  std::optional<std::string> resolved, rejected;
  int count = 0;
};

// The request owns its reply through a unique_ptr, so the test cannot rely on reading the reply
// object later; the shared Answer stays readable after the reply is gone.
class KeptReply final : public platform::IpcReply {
 public:
  explicit KeptReply(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void resolve(std::string json) override {
    answer_->resolved = std::move(json);
    ++answer_->count;
  }
  void reject(std::string json) override {
    answer_->rejected = std::move(json);
    ++answer_->count;
  }

 private:
  std::shared_ptr<Answer> answer_;
};


const char* const ACCOUNT = "0190a3b4-5c6d-7e8f-9012-3456789abc01";
const char* const CHANNEL = "0190a3b4-5c6d-7e8f-9012-3456789abc02";

class ChannelViewBodies : public ::testing::Test {
 protected:
  ChannelViewBodies()
      : handler(
            bodies, held, main, pool,
            commands::InvokeOptions{"app://main",
                                    [](const platform::IpcRequest&) {
                                      // The request is not looked at, so every command sent here
                                      // has the same source.
                                      return commands::RequestSource{"app://main/index.html", true};
                                    },
                                    {}}) {}

  void SetUp() override {
    holder = std::make_shared<Core>();
    // The holder has to be managed by the app before held is bound to it. At this point it has no
    // manager, which is the state the tests use for a core that did not start.
    app.manage(holder);
    held.bind(app);
  }
  void TearDown() override {
    // The manager is null when a test ends before start_core has stored one.
    if (holder->manager) holder->manager->stop();
  }

  // A core over a data folder holding one saved account that has no session yet.
  void start_core() {
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data / "accounts");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the core starts over the folder.
    std::ofstream(data / "accounts.json")
        << R"([{"id":")" << ACCOUNT << R"(",)"
        << R"("email":"alice@example.test","display_name":"Alice","company_name":"Kestrel",)"
        << R"("company_id":"0190a3b4-5c6d-7e8f-9012-3456789abc0c","company_color":"#2563EB",)"
        << R"("company_logo":null,"environment":{"issuer":"https://idp.example.test",)"
        << R"("tressavo":"http://127.0.0.1:9"},"user_id":"0190a3b4-5c6d-7e8f-9012-3456789abc0d",)"
        << R"("device_id":"0190a3b4-5c6d-7e8f-9012-3456789abc0e","sub":"alice","position":0,)"
        << R"("last_used":null}])";
    core::front::Config c;
    c.data_dir = data;
    c.server_url = "https://chat.example.test";
    c.secret_store = core::front::SecretStoreKind::Files;
    c.background = false;
    auto started = core::front::Core::start(std::move(c), nullptr);
    ASSERT_TRUE(started) << started.error().detail;
    // The manager is stored under the holder's mutex, and only after a successful start; a failed
    // start leaves the function above with the holder unchanged.
    std::lock_guard lock(holder->mutex);
    holder->manager = *started;
  }

  // Sends one request and runs the pool and the main queue until it is answered (at most 10 s).
  std::shared_ptr<Answer> send(std::string command, std::string payload) {
    auto answer = std::make_shared<Answer>();
    platform::IpcRequest req;
    req.command = std::move(command);
    req.payload = std::move(payload);
    req.reply = std::make_unique<KeptReply>(answer);
    req.app = &app;
    EXPECT_TRUE(handler.call(req));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (answer->count == 0 && std::chrono::steady_clock::now() < until) {
      // The pool goes first, and a main job runs only when the pool had none; the sleep happens
      // only when both are empty. Each pass runs at most one job, so the loop ends right after the
      // job that answers.
      if (!pool.run_one() && !main.run_one()) std::this_thread::sleep_for(2ms);
    }
    // Zero here means the ten seconds ran out, and two means one job answered twice.
    EXPECT_EQ(answer->count, 1);
    return answer;
  }

  testing::TempDir dir;
  StatesOnlyApp app;
  std::shared_ptr<Core> holder;
  HeldCore held;
  ShellBodies bodies{held};
  LockedQueue main, pool;
  // Declared last because its constructor is given the members above; they are therefore built
  // before it and destroyed after it.
  commands::InvokeHandler handler;
};

TEST_F(ChannelViewBodies, ChannelCommandsAnswerTheCoreErrorsAsTheErrorObject) {
  const std::string object = std::string(R"({"args":{"accountId":")") + ACCOUNT +
                             R"(","channelId":")" + CHANNEL + R"("}})";
  // The same arguments by position: the account first, then the channel.
  const std::string array = std::string(R"({"args":[")") + ACCOUNT + R"(",")" + CHANNEL + R"("]})";
  for (const char* command : {"core_channel", "core_channel_info", "core_channel_header"}) {
    SCOPED_TRACE(command);
    // Before the core runs.
    EXPECT_EQ(send(command, object)->rejected,
              R"({"code":"INTERNAL","message":"the core did not start"})");
  }
  start_core();
  for (const char* command : {"core_channel", "core_channel_info", "core_channel_header"}) {
    SCOPED_TRACE(command);
    // The listed account (no session, so no runtime and no channels) and one never added; the
    // object and the array form of the arguments alike.
    const std::string other = "0190a3b4-5c6d-7e8f-9012-3456789abcff";
    struct Case {
      std::string payload, error;
    };
    // A known account gets as far as the channel lookup, while for an unknown account the account
    // error is the one reported.
    const std::string no_channel =
        R"({"code":"VALIDATION_ERROR","message":"invalid: unknown channel"})";
    const std::string no_account = R"({"code":"NOT_FOUND","message":"unknown account"})";
    for (const Case& c :
         {Case{object, no_channel}, Case{array, no_channel},
          Case{R"({"args":[")" + other + R"(",")" + CHANNEL + R"("]})", no_account}}) {
      const auto a = send(command, c.payload);
      EXPECT_FALSE(a->resolved);
      // An empty optional never equals a string, so a missing rejection fails here too.
      EXPECT_EQ(a->rejected, c.error) << c.payload;
    }
    // Failed decoding rejects with a plain JSON string instead of an error object, so the outer
    // quotes are part of the expected text.
    const auto missing = send(command, std::string(R"({"args":{"accountId":")") + ACCOUNT + "\"}}");
    EXPECT_EQ(missing->rejected, "\"invalid args `args` for command `" + std::string(command) +
                                     "`: missing field `channelId`\"");
  }
}

TEST_F(ChannelViewBodies, GuestContextListsTheAccountsAndTakesTheInvitationOnce) {
  EXPECT_EQ(send("core_guest_ui_context", "{}")->rejected,
            R"({"code":"INTERNAL","message":"the core did not start"})");
  start_core();
  {
    std::lock_guard lock(holder->mutex);
    holder->pending_guest_link = "tressavo://guest/accept?code=abc";
  }
  // Compared as text, so key order matters. The server is the saved account's own address, not the
  // server_url given to the core, and the text stops before the value of active_id, which is not
  // checked.
  const std::string accounts =
      std::string(R"({"accounts":[{"access_until":null,"company_name":"Kestrel",)") +
      R"("connection":"signInRequired","email":"alice@example.test","guest":false,"id":")" +
      ACCOUNT + R"(","name":"Alice","server":"http://127.0.0.1:9"}],"active_id":)";
  struct Step {
    const char* payload;
    bool invitation;
  };
  // The order matters: the first three payloads must leave the link in place, because the fourth
  // expects to receive it.
  for (const Step& s :
       {Step{"{}", false}, Step{R"({"consumeInvitation":null})", false},
        Step{R"({"consumeInvitation":false})", false}, Step{R"({"consumeInvitation":true})", true},
        Step{R"({"consumeInvitation":true})", false}}) {
    SCOPED_TRACE(s.payload);
    const auto a = send("core_guest_ui_context", s.payload);
    // Stops the test before the dereference below; on failure the rejection text is printed.
    ASSERT_TRUE(a->resolved) << a->rejected.value_or("");
    // A JSON string holding the reply's text.
    const auto answer = nlohmann::json::parse(*a->resolved);
    ASSERT_TRUE(answer.is_string()) << *a->resolved;
    const std::string text = answer.get<std::string>();
    EXPECT_EQ(text.substr(0, accounts.size()), accounts);
    const std::string tail = s.invitation ? R"(,"invitation":"tressavo://guest/accept?code=abc",)"
                                            R"("pending_login":null})"
                                          : R"(,"pending_login":null})";
    EXPECT_TRUE(text.ends_with(tail)) << text;
  }
}

}  // namespace
}  // namespace tressavo::app::shell::channel_view_bodies_test

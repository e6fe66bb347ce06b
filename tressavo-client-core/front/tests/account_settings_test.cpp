// The account-settings calls of the front over a real core: each answers exactly once, the
// checks that need no account come before the lookup, and a stopped core answers at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "tressavo/core/front/account_settings.hpp"
#include "tressavo/core/front/front.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::front {
namespace {

using namespace std::chrono_literals;

// Core::start takes an event sink; these tests look at answers only, so events are ignored.
struct NoEvents : EventSink {
  void on_event(Event) override {}
};

// Collects the answers a call gives; waits for the first.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  // Gets one entry per answer, so a call that answered twice would show as size 2. Guarded by
  // mutex.
  std::vector<Result<std::string>> got;
  // The callback keeps a bare pointer to this object, which therefore has to outlive the answer.
  TaskDone done() {
    return [this](Result<std::string> r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
      changed.notify_all();
    };
  }
  Result<std::string> first() {
    std::unique_lock lock(mutex);
    // The condition is tested before waiting, so an answer that arrived before first was called is
    // not missed.
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return !got.empty(); })) << "no answer";
    // After a timeout the vector is empty and front would be undefined, so a made-up error is
    // returned that matches none of the expected codes.
    if (got.empty()) return std::unexpected(Error{"NONE", "no answer", {}, {}});
    return got.front();
  }
};

// Test ids told apart by their last byte: 1 is the saved account, 9 stands for one the core does
// not know.
Uuid settings_id(std::uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

class FrontSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // One account without a session secret: known, but asking for a sign-in.
    manager::AccountRecord r;
    r.id = settings_id(1);
    r.email = "user1@example.test";
    r.display_name = "User 1";
    r.company_name = "Example";
    r.company_id = settings_id(200);
    r.company_color = "#2563EB";
    r.environment.issuer = "https://idp.example.test";
    r.environment.tressavo = "http://127.0.0.1:9";
    r.user_id = settings_id(101);
    r.device_id = settings_id(151);
    r.sub = "sub-1";
    // The account reaches the core only through this file, so it must be written before
    // Core::start.
    std::filesystem::create_directories(dir.path() / "data" / "accounts");
    // The stream is a temporary: it is closed at the end of the statement, and the file is
    // complete when the core opens it.
    std::ofstream(dir.path() / "data" / "accounts.json") << manager::serialize_accounts({r});
    Config c;
    c.data_dir = dir.path() / "data";
    c.server_url = "https://chat.example.test";
    c.secret_store = SecretStoreKind::Files;
    c.background = false;
    auto started = Core::start(c, std::make_shared<NoEvents>());
    ASSERT_TRUE(started) << started.error().detail;
    core = *started;
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at its assertion, with core still null. After the
    // stopped-core test this is the second stop, so stop has to bear being repeated.
    if (core) core->stop();
  }

  // Every call of the group, on `account`, each with arguments that pass the local checks.
  std::vector<std::pair<const char*, std::function<void(TaskDone)>>> every_call(Uuid account) {
    // The lambdas hold the core by reference and the account by value, so the list may outlive
    // this function's parameter but not the core.
    Core& c = *core;
    // Two tests loop over this list, so a call added here is at once checked for its account
    // errors and for its answer after a stop.
    return {
        {"set_dnd", [&c, account](TaskDone d) { set_dnd(c, account, std::nullopt, std::move(d)); }},
        {"set_status",
         [&c, account](TaskDone d) {
           set_status(c, account, "lunch", std::nullopt, std::nullopt, std::move(d));
         }},
        {"set_server_prefs",
         [&c, account](TaskDone d) {
           set_server_prefs(c, {account, {}, true, {}}, std::move(d));
         }},
        {"webhooks",
         [&c, account](TaskDone d) { webhooks(c, account, settings_id(9), std::move(d)); }},
        {"create_webhook",
         [&c, account](TaskDone d) {
           create_webhook(c, account, settings_id(9), "x", std::move(d));
         }},
        {"delete_webhook",
         [&c, account](TaskDone d) { delete_webhook(c, account, settings_id(9), std::move(d)); }},
        {"apps", [&c, account](TaskDone d) { apps(c, account, std::move(d)); }},
        {"create_app",
         [&c, account](TaskDone d) { create_app(c, account, "x", std::nullopt, std::move(d)); }},
        {"import_app_manifest",
         [&c, account](TaskDone d) { import_app_manifest(c, account, "{}", std::move(d)); }},
        {"update_app",
         [&c, account](TaskDone d) { update_app(c, account, settings_id(9), {}, std::move(d)); }},
        {"delete_app",
         [&c, account](TaskDone d) { delete_app(c, account, settings_id(9), std::move(d)); }},
    };
  }

  // Declared before core and so destroyed after it: the directory is still there when the fixture
  // lets go of the core.
  testing::TempDir dir;
  std::shared_ptr<Core> core;
};

// Runs the eleven calls twice. Account 9 is not in the file, and account 1 is there without a
// session, so the same arguments must first give NOT_FOUND and then SESSION_EXPIRED.
TEST_F(FrontSettings, EachCallAnswersOnceWithTheAccountsError) {
  struct Case {
    Uuid account;
    const char* code;
    const char* message;
  };
  const Case cases[] = {{settings_id(9), "NOT_FOUND", "unknown account"},
                        {settings_id(1), "SESSION_EXPIRED", "sign in required"}};
  for (const auto& c : cases) {
    for (auto& [name, call] : every_call(c.account)) {
      SCOPED_TRACE(std::string(name) + " " + c.code);
      Answers answers;
      call(answers.done());
      const auto r = answers.first();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().message, c.message);
      // The callback may run on a thread of the core, so the size is read under the lock.
      std::lock_guard lock(answers.mutex);
      EXPECT_EQ(answers.got.size(), 1u);
    }
  }
}

TEST_F(FrontSettings, ChecksThatNeedNoAccountComeFirst) {
  Answers status;
  // 101 characters are one more than allowed. The account is unknown as well, so NOT_FOUND here
  // would mean that the lookup came before the length check.
  set_status(*core, settings_id(9), std::string(101, 'a'), std::nullopt, std::nullopt,
             status.done());
  const auto s = status.first();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, "VALIDATION_ERROR");
  EXPECT_EQ(s.error().message, "invalid: longer than 100");

  Answers update;
  AppSettings settings;
  // The error must name the third entry alone: it differs from the second by its capital letter,
  // so event names are compared with case.
  settings.events = {"message", "reaction_added", "Reaction_added"};
  update_app(*core, settings_id(9), settings_id(8), settings, update.done());
  const auto u = update.first();
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().code, "VALIDATION_ERROR");
  EXPECT_EQ(u.error().message, "invalid: unknown event Reaction_added");
}

TEST_F(FrontSettings, AStoppedCoreAnswersAtOnce) {
  core->stop();
  for (auto& [name, call] : every_call(settings_id(1))) {
    SCOPED_TRACE(name);
    Answers answers;
    call(answers.done());
    // Looks at the answers without waiting. Using first here would also accept an answer that came
    // later from another thread.
    std::lock_guard lock(answers.mutex);
    ASSERT_EQ(answers.got.size(), 1u) << "answered before returning";
    ASSERT_FALSE(answers.got[0]);
    EXPECT_EQ(answers.got[0].error().code, "INTERNAL");
    EXPECT_EQ(answers.got[0].error().message, "the core did not start");
  }
}

}  // namespace
}  // namespace tressavo::core::front

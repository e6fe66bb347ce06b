/*
 * Sets up a manager whose surroundings a test controls: its disk, secrets, clock, event sink and
 * event loop. A test writes its records and fills in the seams, then calls start(), which passes
 * all of these to the manager. Nothing runs on the loop by itself: run() drives it until one task
 * ends, and settle() lets ready work finish after a change such as a clock advance. What the
 * manager emits collects in the recording sink, which tests clear before the step they want to
 * check.
 */
#pragma once
// The manager tests' fixture: the manager over real stores and a file secret store in a
// temporary data folder, with the chat server and the identity provider replaced by the
// manager's seams. Runtimes start idle (background work off), so nothing dials out.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "manager_test_support.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/manager/account_auth.hpp"
#include "tressavo/core/manager/account_entry.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/change_signal.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/pending_sign_in.hpp"
#include "tressavo/core/manager/removal_report.hpp"
#include "tressavo/core/manager/renewal.hpp"
#include "tressavo/core/manager/sign_in_step.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/model/session.hpp"
#include "tressavo/core/rest/session.hpp"
#include "tressavo/core/store/store.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/environment.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/secret_store.hpp"
#include "velmora/account/sign_in.hpp"

namespace tressavo::core::manager::test_support {

// The manager's test files take this namespace whole (using namespace test_support), so a
// helper of another test file of the program must not reuse one of its names.
using namespace std::chrono_literals;
using common::Secret;
using engine::ConnectionState;
using model::CoreError;
using velmora::account::AccountError;

// The methods take the mutex, but events is public: code that reads it directly must lock the
// mutex itself, as the event-picking helpers of the tests do.
struct RecordingSink : EventSink {
  std::mutex mutex;
  std::vector<CoreEvent> events;
  void emit(CoreEvent e) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> types() {
    std::lock_guard lock(mutex);
    std::vector<std::string> t;
    // Each type is copied into a string of its own, so the list stays valid after the lock is
    // released or the sink cleared.
    for (const auto& e : events) t.emplace_back(e.type());
    return t;
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
};

// Files on disk, with switches that make chosen operations fail.
struct FlakySecrets : velmora::account::SecretStore {
  explicit FlakySecrets(std::filesystem::path dir) : files(std::move(dir)) {}
  velmora::account::FileSecrets files;
  bool fail_get = false;
  bool fail_set = false;
  std::string fail_remove_prefix;  // removes of keys starting so fail
  common::Result<std::optional<Secret>, AccountError> get(std::string_view key) override {
    // A failed read is an error, which is not the same as a key that isn't there; that one comes
    // from the files as the store reports it.
    if (fail_get) return std::unexpected(AccountError::secret_store("keyring unavailable"));
    return files.get(key);
  }
  common::Result<void, AccountError> set(std::string_view key, const Secret& value) override {
    if (fail_set) return std::unexpected(AccountError::secret_store("keyring unavailable"));
    return files.set(key, value);
  }
  common::Result<void, AccountError> remove(std::string_view key) override {
    // Every key starts with the empty prefix, so without the first test the default value would
    // make all removals fail.
    if (!fail_remove_prefix.empty() && key.starts_with(fail_remove_prefix))
      return std::unexpected(AccountError::secret_store("keyring unavailable"));
    return files.remove(key);
  }
};

// Device, user and company come from the record, so the session fits the account it is meant for
// and only the token is the test's choice.
inline model::SessionCreated session_for(const AccountRecord& r, std::string token) {
  model::SessionCreated s;
  s.session = common::Secret(std::move(token));
  s.device_id = r.device_id;
  s.user_id = r.user_id;
  s.company.id = r.company_id;
  s.company.name = r.company_name;
  return s;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    secrets = std::make_shared<FlakySecrets>(dir.path() / "secrets");
  }

  // Saves the records as accounts.json, each with a session secret unless listed in `no_session`.
  void save_records(const std::vector<AccountRecord>& records,
                    const std::set<std::uint8_t>& no_session = {}) {
    // Makes the data folder's subfolder before anything is opened, so the stores of the saved
    // accounts have a place to go.
    std::filesystem::create_directories(dir.path() / "accounts");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before start() reads it.
    std::ofstream(dir.path() / "accounts.json") << serialize_accounts(records);
    for (const auto& r : records) {
      // Accounts are named here by the last byte of their id.
      if (no_session.contains(r.id.bytes[15])) continue;
      ASSERT_TRUE(secrets->set(session_secret_key(r.id), common::Secret("session-" + r.email)));
    }
  }

  std::shared_ptr<Manager> start() {
    auto m = bootstrap_on_loop(idle_config(dir.path(), secrets), sink, io, clock, seams);
    // EXPECT_TRUE, as this method returns a value and ASSERT can't be used in it. A failed start
    // gives null, which is why the tests check m right after.
    EXPECT_TRUE(m) << (m ? "" : m.error().text());
    return m ? *m : nullptr;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Stays empty until the task ends. The completion handler takes T by value even when there is
    // an exception, so T needs a default constructor.
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
      // The exception leaves through run_for below and so reaches the test that called run().
      if (e) std::rethrow_exception(e);
      out.emplace(std::move(v));
    });
    // At most 2000 rounds of 5 ms, about ten seconds, so a task that never ends fails the test
    // instead of hanging it.
    for (int i = 0; i < 2000 && !out; ++i) {
      // An io_context that has run out of work stays stopped, and run_for would return at once
      // without this restart.
      io.restart();
      io.run_for(5ms);
    }
    EXPECT_TRUE(out.has_value()) << "the task did not finish";
    if (!out) throw std::runtime_error("task did not finish");
    return std::move(*out);
  }

  void settle() {
    // poll() runs what is ready and never waits. The repeated rounds give work that is queued in
    // between a chance to run too, without real time passing.
    for (int i = 0; i < 20; ++i) {
      io.restart();
      io.poll();
    }
  }

  // The identity provider's refresh, for any account, gives token, valid for an hour.
  void refresh_gives(std::string token) {
    // Must be set before start(), which hands the seams over. The closure keeps this, so the
    // fixture has to outlive any refresh.
    seams.refresh = [this, token = std::move(token)](auto) -> AccountAuth::Refresh {
      return [this,
              token]() -> boost::asio::awaitable<common::Result<engine::AccessToken, CoreError>> {
        // The clock is read at each refresh, so the hour counts from that call and not from the
        // setup.
        co_return engine::AccessToken{common::Secret(token),
                                      common::Timestamp{clock->wall_now().micros + 3'600'000'000}};
      };
    };
  }

  ConnectionState connection(Manager& m, const common::Uuid& id) {
    for (const auto& e : m.account_list())
      if (e.id == id) return e.connection;
    // An unknown account also reads as Idle, so this answer alone doesn't prove that the account
    // is listed.
    return ConnectionState::Idle;
  }

  // Declared first and so destroyed last, after the secrets and the loop that may still use the
  // folder.
  testing::TempDir dir;
  std::shared_ptr<FlakySecrets> secrets;
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  ManagerSeams seams;
};

}  // namespace tressavo::core::manager::test_support

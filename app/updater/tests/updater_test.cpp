/*
 * Runs the updater through the cases in which it must not install: no earlier check, no public
 * key, or settings it refuses at creation. The fixture collects log lines through a global sink
 * and status events through a callback, and the tests compare both in exact order. Coroutines are
 * driven to their end on the fixture's own io_context.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "tressavo/app/updater/updater.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::app::updater {
namespace {

namespace asio = boost::asio;

// Guards the lines while they are written; the tests read them without it, after run() has
// returned.
std::mutex upd_log_mutex;
std::vector<std::string> upd_log_lines;

// Forms one line from level, message and fields, such as "info update status state=checking
// version=None". Levels other than warn are all written as "info".
void upd_capture(common::LogLevel level, std::string_view message,
                 std::span<const common::LogField> fields) {
  std::string line = (level == common::LogLevel::warn ? "warn " : "info ") + std::string(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  std::lock_guard lock(upd_log_mutex);
  upd_log_lines.push_back(line);
}

struct UpdaterUnit : ::testing::Test {
  asio::io_context io;
  std::vector<std::string> events;

  void SetUp() override {
    upd_log_lines.clear();
    common::set_log_sink(&upd_capture);
  }
  void TearDown() override { common::set_log_sink(nullptr); }

  // The callback holds this fixture, so the updater must not send events after the fixture is
  // gone.
  common::Result<std::shared_ptr<Updates>, std::string> make(UpdaterSettings s) {
    auto client = velmora::account::build_http_client({}, io.get_executor());
    EXPECT_TRUE(client.has_value());
    return Updates::create(
        std::move(s), *client, core::runtime::system_clock(),
        [this](const std::string& p) { events.push_back(p); }, nullptr);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // run() returns when no work is left and leaves the context stopped; without restart() a
    // second call would return at once and get() would wait forever. get() also rethrows what the
    // task threw.
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    io.restart();
    return f.get();
  }
};

TEST_F(UpdaterUnit, InstallBeforeAnyCheckAsksForACheckAndChangesNothing) {
  auto updates = make(UpdaterSettings{}).value();
  const auto r = run(shell_install_update(updates));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Check for an update first");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(updates->status(), initial_update_status());
  EXPECT_EQ(shell_update_status(updates.get()), shell_update_status(nullptr));
}

TEST_F(UpdaterUnit, WithoutAPublicKeyEveryCheckFailsVisibly) {
  // The key stays unset: creation still succeeds, and the failure shows only at the check.
  UpdaterSettings s;
  s.endpoint = "http://127.0.0.1:9/tressavo/updates/{{target}}/latest.json";
  auto updates = make(s).value();
  const auto r = run(shell_check_update(updates));
  ASSERT_FALSE(r.has_value());
  // The caller gets this general text; the precise reason appears only in the log line below.
  EXPECT_EQ(r.error(), "Update check failed");
  EXPECT_EQ(events,
            (std::vector<std::string>{
                R"({"state":"checking","currentVersion":"0.1.11","version":null,"notes":null})",
                R"({"state":"error","currentVersion":"0.1.11","version":null,"notes":null})"}));
  EXPECT_EQ(upd_log_lines, (std::vector<std::string>{
                               "info update status state=checking version=None",
                               "warn update check failed error=no update public key is configured",
                               "info update status state=error version=None"}));
  EXPECT_EQ(updates->status().state, "error");
}

TEST_F(UpdaterUnit, RegistrationRefusesAnUnreadableKeyOrVersion) {
  struct Case {
    const char *key, *version, *error;
  };
  // The second row has no key, which creation accepts, so the version's error is the one to
  // appear.
  const Case cases[] = {
      {"RWQnot-a-key", "0.1.11", "update public key: invalid minisign public key"},
      {"", "0.1", "running version: invalid version"},
  };
  for (const auto& c : cases) {
    UpdaterSettings s;
    s.public_key = c.key;
    s.current_version = c.version;
    const auto r = make(s);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace tressavo::app::updater

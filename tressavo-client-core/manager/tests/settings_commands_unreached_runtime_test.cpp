// A settings command whose request the server accepted while the account has no running
// runtime: the change stands on the server, the command succeeds (the runtime catches up from
// the server's events when it next connects) and the gap is logged without any credential.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../rest/tests/chat_server.hpp"
#include "manager_fixture.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/manager/status_commands.hpp"
#include "tressavo/testing/peer_process.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;

struct UnreachedLog {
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
};

TEST_F(ManagerTest, ASettingsChangeTheServerTookSucceedsWithoutARunningRuntime) {
  if (const auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
  rest::testing::ChatServer server;
  auto a = record_of(1);
  a.environment.tressavo = server.base;
  save_records({a}, {1});  // opened without a session: no runtime
  auto m = start();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->find_account_runtime(a.id).error(), CoreError(CoreError::SignInRequired{}));
  // The session arrives afterwards, so the REST road works while no runtime runs.
  ASSERT_TRUE(secrets->set(session_secret_key(a.id), Secret(rest::testing::TEST_TOKEN)));

  common::set_log_sink(&UnreachedLog::sink);
  auto dnd = run(set_dnd_command(m, a.id, common::Timestamp{1'700'000'000'000'000}));
  auto status = run(set_status_command(m, a.id, std::string("away"), std::nullopt, std::nullopt));
  common::set_log_sink(nullptr);
  ASSERT_TRUE(dnd) << dnd.error().text();
  EXPECT_EQ(*dnd, "null");
  ASSERT_TRUE(status) << status.error().text();

  const auto seen =
      run(rest::testing::script_call(m->http(), server.script_url + "/requests", "GET"));
  std::vector<std::string> sent;
  for (const auto& r : seen.at("requests"))
    sent.push_back(r.at("method").get<std::string>() + " " + r.at("path").get<std::string>() + " " +
                   r.at("body_text").get<std::string>());
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(PUT /api/v1/me/dnd {"until":"2023-11-14T22:13:20Z"})",
                      R"(PUT /api/v1/me/status {"text":"away"})",
                  }));

  std::lock_guard lock(UnreachedLog::mutex());
  std::size_t gaps = 0;
  for (const auto& line : UnreachedLog::lines()) {
    EXPECT_EQ(line.find(rest::testing::TEST_TOKEN), std::string::npos) << line;
    if (line.starts_with("changed on the server; the account's runtime was not told")) {
      ++gaps;
      EXPECT_NE(line.find(common::to_string(a.id)), std::string::npos) << line;
    }
  }
  EXPECT_EQ(gaps, 2u);
}

}  // namespace
}  // namespace tressavo::core::manager

// The session task against the Node test chat server: welcomed with a real session, then the
// server goes away and comes back on the same port. Skipped when node or the server's packages
// are missing.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "testserver_harness.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

class SessionAgainstTestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start(0));
    auto http = velmora::account::build_http_client({}, io.get_executor());
    ASSERT_TRUE(http.has_value());
    http_.emplace(*http);
  }

  // A session credential minted on the scripting port.
  std::optional<json> mint(std::string user) {
    return testserver::call_now(io, *http_, "POST", server.script + "/model/sessions",
                                json{{"user", std::move(user)}});
  }
  bool run_until(const std::function<bool()>& pred) { return testserver::run_until(io, pred); }

  ConnectionState connection() const {
    return state->with_read([](const RuntimeStateData& d) { return d.connection; });
  }

  asio::io_context io;
  testserver::Server server;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<SessionMailbox> mailbox = std::make_shared<SessionMailbox>(clock);
  std::shared_ptr<RuntimeState> state = std::make_shared<RuntimeState>();
  std::optional<velmora::account::HttpClient> http_;
};

TEST_F(SessionAgainstTestServer, ReconnectsAfterTheServerRestarts) {
  const auto created = mint("alice@example.test");
  ASSERT_TRUE(created.has_value());
  // The engine writes what the session brings (channel rows, meta) to its store.
  auto memory = store::open_store_memory();
  ASSERT_TRUE(memory.has_value());
  testserver::RunningSession session(
      io,
      testserver::engine_config(server.port, testserver::device_of(*created), state,
                                std::make_shared<testserver::NullHost>(),
                                std::make_shared<store::SqliteStore>(std::move(*memory))),
      testserver::session_options(clock, mailbox, created->at("session").get<std::string>()));

  ASSERT_TRUE(run_until([&] {
    return connection() == ConnectionState::Syncing || connection() == ConnectionState::Online;
  }));
  const auto port = server.port;
  server.process->stop();
  ASSERT_TRUE(run_until([&] { return connection() == ConnectionState::Offline; }));

  testserver::Server again;
  ASSERT_TRUE(again.start(port));
  // The new server does not know the old session: being told so (4001) proves the reconnect.
  ASSERT_TRUE(run_until([&] {
    if (auto d = clock->next_deadline(); d && connection() == ConnectionState::Offline) {
      clock->advance(*d - clock->now());
    }
    return connection() == ConnectionState::SignInRequired;
  }));

  ASSERT_TRUE(session.request_stop());
  ASSERT_TRUE(run_until([&] { return session.ended(); }));
  http_.reset();
  again.process->stop();
}

}  // namespace
}  // namespace tressavo::core::engine

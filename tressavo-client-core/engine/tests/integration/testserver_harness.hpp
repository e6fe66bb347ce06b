#pragma once
// What the engine's integration tests share: the engine configuration of a session with a
// loopback server, the session task started and stopped as the account runtime does, the Node
// test chat server's process, a loop runner with a deadline and JSON calls to the server's
// scripting port.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "velmora/account/http_client.hpp"

namespace tressavo::core::engine::testserver {

struct NullHost : RuntimeHost {
  void on_event(RuntimeEvent) override {}
};

// Account 1, running as client "1.0" on `device`, over the test's state, host and store. It
// dials nowhere: for tests that drive the connection themselves.
inline EngineConfig engine_config(const Uuid& device, std::shared_ptr<RuntimeState> state,
                                  std::shared_ptr<RuntimeHost> host,
                                  std::shared_ptr<store::Store> store = nullptr) {
  EngineConfig c;
  c.account_id.bytes[15] = 1;
  c.device_id = device;
  c.client_version = "1.0";
  c.state = std::move(state);
  c.host = std::move(host);
  c.store = std::move(store);
  return c;
}

// The same account, whose session task dials the loopback server on `port` over plain HTTP
// (the test server's base address is this URL).
inline EngineConfig engine_config(std::uint16_t port, const Uuid& device,
                                  std::shared_ptr<RuntimeState> state,
                                  std::shared_ptr<RuntimeHost> host,
                                  std::shared_ptr<store::Store> store = nullptr) {
  EngineConfig c = engine_config(device, std::move(state), std::move(host), std::move(store));
  c.endpoint =
      ServerEndpoint{"http://127.0.0.1:" + std::to_string(port), "127.0.0.1", port, false, ""};
  return c;
}

// The device a session minted on the scripting port ("/model/sessions") belongs to.
inline Uuid device_of(const nlohmann::json& created) {
  return *Uuid::parse(created.at("device_id").get<std::string>());
}

// The session task's options on the test's clock and mailbox, signed in with `token`; each
// back-off waits its longest.
inline SessionOptions session_options(std::shared_ptr<runtime::Clock> clock,
                                      std::shared_ptr<SessionMailbox> mailbox,
                                      const std::string& token) {
  SessionOptions o;
  o.clock = std::move(clock);
  o.mailbox = std::move(mailbox);
  o.session_token = common::Secret(token);
  o.random = [] { return ~std::uint64_t{0}; };
  return o;
}

// The session task of an active engine on the loop, running until a Stop command ends it.
class RunningSession {
 public:
  RunningSession(boost::asio::io_context& io, EngineConfig config, SessionOptions options)
      : commands(options.mailbox->command_sender()) {
    auto engine = std::make_unique<Engine>(std::move(config));
    engine->session.active = true;
    boost::asio::co_spawn(io, run_session(std::move(engine), std::move(options)),
                          [ended = ended_](std::exception_ptr) { *ended = true; });
  }

  // Sends the Stop command; false when the task's queue refused it.
  bool request_stop() {
    auto [tx, rx] = runtime::make_oneshot<runtime::Done>();
    stopped_.emplace(std::move(rx));
    RuntimeCommand stop{RuntimeCommand::Stop{std::move(tx)}};
    return commands.try_send(std::move(stop)).has_value();
  }
  bool ended() const { return *ended_; }

  SessionMailbox::CommandSender commands;

 private:
  std::shared_ptr<bool> ended_ = std::make_shared<bool>(false);
  std::optional<runtime::OneShotReceiver<runtime::Done>> stopped_;
};

// The test server with its seed organisation ("small" or "demo").
class Server {
 public:
  // Starts the server on port (0: a free one); false when it printed no ready line.
  bool start(std::uint16_t port, const std::string& seed = "small") {
    process.emplace(std::vector<std::string>{
        "node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(), "--port",
        std::to_string(port), "--script-port", "0", "--seed", seed, "--quiet"});
    if (!process->started()) return false;
    const auto ready = process->read_json_line();
    if (!ready || !ready->value("ready", false)) return false;
    script = ready->at("script").get<std::string>();
    base = ready->at("base").get<std::string>();
    this->port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    return true;
  }
  void stop() { process.reset(); }

  std::optional<tressavo::testing::PeerProcess> process;
  std::string script;  // the scripting port's base address
  std::string base;    // the chat server's base address
  std::uint16_t port = 0;
};

// Runs the loop until pred holds; false (and a failure) when the scenario hangs.
inline bool run_until(boost::asio::io_context& io, const std::function<bool()>& pred,
                      std::chrono::milliseconds give_up_after = std::chrono::seconds(30),
                      std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto give_up = std::chrono::steady_clock::now() + give_up_after;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "scenario did not reach its state";
      return false;
    }
    io.run_for(step);
    io.restart();
  }
  return true;
}

// A JSON request; none unless the answer is 200 with a JSON body.
inline boost::asio::awaitable<std::optional<nlohmann::json>> call(
    velmora::account::HttpClient& http, std::string method, std::string url,
    std::optional<nlohmann::json> body = {}) {
  velmora::account::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (body) {
    request.header("Content-Type", "application/json");
    request.body = body->dump();
  }
  auto reply = co_await velmora::account::fetch(http, std::move(request), std::size_t{64} << 20);
  if (!reply || reply->status != 200) co_return std::nullopt;
  auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
  if (parsed.is_discarded()) co_return std::nullopt;
  co_return parsed;
}

// The same call, running the loop until it is answered.
inline std::optional<nlohmann::json> call_now(boost::asio::io_context& io,
                                              velmora::account::HttpClient& http,
                                              std::string method, std::string url,
                                              std::optional<nlohmann::json> body = {}) {
  std::optional<nlohmann::json> out;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out = co_await call(http, std::move(method), std::move(url), std::move(body));
        done = true;
      },
      boost::asio::detached);
  run_until(io, [&] { return done; });
  return out;
}

}  // namespace tressavo::core::engine::testserver

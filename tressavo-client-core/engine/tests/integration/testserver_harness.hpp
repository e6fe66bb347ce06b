#pragma once
// What the engine's tests against the Node test chat server share: the server process, a loop
// runner with a deadline and JSON calls to the server's scripting port.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/testing/peer_process.hpp"
#include "velmora/account/http_client.hpp"

namespace tressavo::core::engine::testserver {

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

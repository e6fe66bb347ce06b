/*
 * Gives each test a new session on a chat server that the whole test program shares. SetUp builds
 * the session and a separate client for the server's script address, then uses that client to drop
 * replies and requests left by earlier tests. A test queues replies with next(), runs calls
 * through run_op() and reads back requests(), while retry waits collect in waits_. Script and
 * session calls run on the same io_.
 */
#pragma once
// A REST session against the shared test chat server, with a wait recorder in place of the
// retry timer and helpers that read back what the server received.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat_server.hpp"
#include "tressavo/core/rest/pipeline.hpp"

namespace tressavo::core::rest::testing {

// Finishes without a timer, so a retry goes on at once. `out` has to outlive the coroutine.
inline asio::awaitable<void> record_wait(std::vector<std::chrono::milliseconds>* out,
                                         std::chrono::milliseconds wait) {
  out->push_back(wait);
  co_return;
}

// Header values of one recorded request by name (ASCII case-insensitive).
inline std::vector<std::string> header_values(const nlohmann::json& request, std::string name) {
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> out;
  for (const auto& pair : request.at("headers")) {
    std::string n = pair.at(0).get<std::string>();
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) out.push_back(pair.at(1).get<std::string>());
  }
  return out;
}

// Gives nullopt for a repeated header as well as a missing one, so comparing the result with a
// value also proves that the header was sent once.
inline std::optional<std::string> header_value(const nlohmann::json& request, std::string name) {
  auto all = header_values(request, std::move(name));
  if (all.size() != 1) return std::nullopt;
  return all.front();
}

class RestServerTest : public ::testing::Test {
 protected:
  static ChatServer& server() {
    static ChatServer* shared = new ChatServer();  // ends with the process (stdin closes)
    return *shared;
  }

  void SetUp() override {
    session_.emplace(make_session(server().base, velmora::account::HttpConfig::defaults()));
    auto script_client = velmora::account::build_http_client(
        velmora::account::HttpConfig::defaults(), io_.get_executor());
    ASSERT_TRUE(script_client);
    script_http_ = std::make_unique<velmora::account::HttpClient>(*script_client);
    // Comes after script_http_ is set, because script() uses it.
    script("DELETE", "/rest/next");
    script("DELETE", "/requests");
  }

  RestSession make_session(const std::string& base, velmora::account::HttpConfig config) {
    auto client = velmora::account::build_http_client(std::move(config), io_.get_executor());
    EXPECT_TRUE(client) << client.error();
    RestSession s{base, common::Secret(TEST_TOKEN), *client};
    // Captures the fixture, so the session must not be used after the test object is gone.
    s.sleep = [this](std::chrono::milliseconds wait) { return record_wait(&waits_, wait); };
    return s;
  }

  nlohmann::json script(std::string method, std::string path,
                        std::optional<nlohmann::json> body = {}) {
    return run(io_, script_call(*script_http_, server().script_url + path, std::move(method),
                                std::move(body)));
  }
  // Queues canned replies for the next requests.
  void next(nlohmann::json replies) { script("POST", "/rest/next", std::move(replies)); }
  nlohmann::json requests() { return script("GET", "/requests?since=0").at("requests"); }

  template <class T>
  T run_op(asio::awaitable<T> op) {
    return run(io_, std::move(op));
  }

  // Declared before the session and the script client, so it is destroyed after them. Both were
  // built on its executor.
  asio::io_context io_;
  std::optional<RestSession> session_;
  RestSession& s() { return *session_; }
  std::unique_ptr<velmora::account::HttpClient> script_http_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace tressavo::core::rest::testing

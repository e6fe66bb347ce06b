#pragma once
// The test chat server on loopback for the REST tests: a peer process with a pipe on its stdin
// (so it ends with the test process), over plain HTTP or over TLS with the shared test CA, plus
// a few helpers for its scripting port.
#include <errno.h>
#include <stdio.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tressavo/core/rest/session.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "tressavo/testing/test_ca.hpp"
#include "velmora/account/http_client.hpp"

namespace tressavo::core::rest::testing {

namespace asio = boost::asio;

// Runs one coroutine to its end on `io`.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// The shared throw-away CA (tressavo::testing::test_ca_dir()). `wrong`: a folder of its own
// holding the "wrong.test" certificate under the names the server loads, made beside that set
// the same race-free way (a private folder renamed into place; the first one wins).
inline std::string test_ca_dir(bool wrong = false) {
  namespace fs = std::filesystem;
  const auto ca = tressavo::testing::test_ca_dir();
  if (!ca) {
    std::fprintf(stderr, "test CA: %s\n", ca.error().c_str());
    std::abort();
  }
  if (!wrong) return ca->string();
  const fs::path dir = ca->parent_path() / (ca->filename().string() + ".wrong-as-server");
  if (fs::exists(dir)) return dir.string();
  tressavo::testing::TempDir staging(ca->parent_path(), ".staging-");
  if (!staging.ok()) std::abort();
  fs::copy_file(*ca / "wrong.pem", staging.path() / "server.pem");
  fs::copy_file(*ca / "wrong-key.pem", staging.path() / "server-key.pem");
  if (::rename(staging.path().c_str(), dir.c_str()) == 0) {
    staging.release();
    return dir.string();
  }
  if ((errno == EEXIST || errno == ENOTEMPTY) && fs::exists(dir)) return dir.string();
  std::abort();
}

inline constexpr const char* TEST_TOKEN = "rest-test-token-7f3a";

class ChatServer {
 public:
  // `tls_dir` empty: plain HTTP.
  explicit ChatServer(const std::string& tls_dir = {}) : peer_(args(tls_dir)) {
    if (!peer_.started()) std::abort();
    const auto ready = peer_.read_json_line();
    if (!ready) throw std::runtime_error("the test chat server sent no ready line");
    base = ready->at("base").get<std::string>();
    script_url = ready->at("script").get<std::string>();
  }
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  // The main port, e.g. "127.0.0.1:4711" or "localhost:4711".
  std::string port() const { return base.substr(base.rfind(':') + 1); }

  std::string base;
  std::string script_url;

 private:
  static std::vector<std::string> args(const std::string& tls_dir) {
    const std::string script = (tressavo::testing::testserver_dir() / "src" / "main.js").string();
    const std::string token = std::string(TEST_TOKEN) + "=alice@example.test";
    std::vector<std::string> a = {"node", script,   "--port", "0",       "--script-port",
                                  "0",    "--seed", "small",  "--quiet", "--issuer-token",
                                  token};
    if (!tls_dir.empty()) {
      a.push_back("--tls-dir");
      a.push_back(tls_dir);
    }
    return a;
  }

  // Ends with the test process: the server exits when its stdin closes.
  tressavo::testing::PeerProcess peer_;
};

// One call on the scripting port; its JSON answer.
inline asio::awaitable<nlohmann::json> script_call(velmora::account::HttpClient http,
                                                   std::string url, std::string method,
                                                   std::optional<nlohmann::json> body = {}) {
  velmora::account::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (body) {
    request.header("Content-Type", "application/json");
    request.body = body->dump();
  }
  auto reply = co_await velmora::account::fetch(http, std::move(request), 64 << 20);
  if (!reply) throw std::runtime_error("script call failed: " + reply.error().text());
  if (reply->body.empty()) co_return nlohmann::json();
  co_return nlohmann::json::parse(reply->body);
}

}  // namespace tressavo::core::rest::testing

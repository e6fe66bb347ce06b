#pragma once
// The test chat server on loopback for the REST tests: started with a pipe on its stdin (so it
// ends with the test process), over plain HTTP or over TLS with a CA made at test time, plus a
// few helpers for its scripting port.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tressavo/core/rest/session.hpp"
#include "velmora/account/http_client.hpp"

extern char** environ;

namespace tressavo::core::test {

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

// The throw-away CA, made once per build folder (in a private folder, then renamed in place).
// `wrong` holds a certificate for "wrong.test" only, under the names the server loads.
inline std::string test_ca_dir(bool wrong = false) {
  namespace fs = std::filesystem;
  const fs::path shared = fs::path(TRESSAVO_BINARY_DIR) / "test-ca" / "core-rest";
  const auto fresh = [&] {
    struct stat st {};
    return ::stat((shared / "wrong" / "server.pem").c_str(), &st) == 0 &&
           std::time(nullptr) - st.st_mtime < 24 * 3600;
  };
  if (!fresh()) {
    fs::create_directories(shared.parent_path());
    std::string tmpl = (shared.parent_path() / "core-rest.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    const std::string cmd =
        std::string(TRESSAVO_SOURCE_DIR) + "/scripts/make-test-ca '" + tmpl + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
    fs::create_directories(fs::path(tmpl) / "wrong");
    fs::copy_file(fs::path(tmpl) / "wrong.pem", fs::path(tmpl) / "wrong" / "server.pem");
    fs::copy_file(fs::path(tmpl) / "wrong-key.pem", fs::path(tmpl) / "wrong" / "server-key.pem");
    std::error_code ec;
    // Only a stale set is removed: a fresh one may be in use by a test running beside us.
    if (!fresh()) fs::remove_all(shared, ec);
    fs::rename(tmpl, shared, ec);
    if (ec) fs::remove_all(tmpl, ec);
  }
  return (wrong ? shared / "wrong" : shared).string();
}

inline constexpr const char* TEST_TOKEN = "rest-test-token-7f3a";

class ChatServer {
 public:
  // `tls_dir` empty: plain HTTP.
  explicit ChatServer(const std::string& tls_dir = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(TRESSAVO_SOURCE_DIR) + "/testserver/src/main.js";
    const std::string token = std::string(TEST_TOKEN) + "=alice@example.test";
    std::vector<std::string> args = {"node", script,   "--port", "0",       "--script-port",
                                     "0",    "--seed", "small",  "--quiet", "--issuer-token",
                                     token};
    if (!tls_dir.empty()) {
      args.push_back("--tls-dir");
      args.push_back(tls_dir);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const auto ready = nlohmann::json::parse(line);
    base = ready.at("base").get<std::string>();
    script_url = ready.at("script").get<std::string>();
  }
  ~ChatServer() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  // The main port, e.g. "127.0.0.1:4711" or "localhost:4711".
  std::string port() const { return base.substr(base.rfind(':') + 1); }

  std::string base;
  std::string script_url;

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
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

}  // namespace tressavo::core::test

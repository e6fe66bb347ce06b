#pragma once
// Starts tests/http_test_server.js on loopback and stops it by closing its stdin.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

extern char** environ;

namespace velmora::account::test {

class TestServer {
 public:
  explicit TestServer(const std::string& cert_dir) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script =
        std::string(TRESSAVO_SOURCE_DIR) + "/velmora-account/http/tests/http_test_server.js";
    const char* argv[] = {"node", script.c_str(), cert_dir.c_str(), nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const auto ports = nlohmann::json::parse(line);
    http_port = ports.at("http");
    https_port = ports.at("https");
    wrong_port = ports.at("wrong");
    silent_port = ports.at("silent");
  }
  ~TestServer() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string http(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(http_port) + target;
  }
  std::string https(const std::string& target, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(https_port) + target;
  }

  int http_port = 0, https_port = 0, wrong_port = 0, silent_port = 0;

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
};

}  // namespace velmora::account::test

#pragma once
// A peer program (mostly Node) run by a test on loopback: stdin and stdout are pipes to the
// test, stderr is the test's. Peers announce themselves with one line on stdout and exit when
// their stdin closes, so a test that dies takes its peers with it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressavo/testing/paths.hpp"

extern char** environ;

namespace tressavo::testing {

// The longest a test waits for a line or an exit before failing instead of hanging.
inline constexpr int peer_guard_ms = 20000;

// "node" is the project's one Node, the one CMake chose, so that no test runs a peer on another.
inline std::optional<std::filesystem::path> find_on_path(std::string_view program) {
#ifdef TRESSAVO_NODE_EXECUTABLE
  if (program == "node") {
    if (::access(TRESSAVO_NODE_EXECUTABLE, X_OK) == 0) return std::filesystem::path(TRESSAVO_NODE_EXECUTABLE);
    return std::nullopt;
  }
#endif
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const auto p = std::filesystem::path(dir) / program;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

inline std::filesystem::path testserver_dir() { return source_dir() / "testserver"; }

// Why Node peers cannot run here ("" when they can): node on PATH and the test server's
// packages installed (`npm ci` in testserver/, which scripts/setup runs).
inline std::string node_unavailable(std::initializer_list<const char*> packages = {
                                        "ws", "@msgpack/msgpack"}) {
  if (!find_on_path("node")) return "node is not installed";
  for (const char* package : packages) {
    if (!std::filesystem::exists(testserver_dir() / "node_modules" / package / "package.json")) {
      return std::string("npm ") + package + " is missing: run npm ci in testserver/";
    }
  }
  return "";
}

// True while a process of that id exists (a zombie included).
inline bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

class PeerProcess {
 public:
  // argv[0] is looked up on PATH. started() tells whether the program could be run.
  explicit PeerProcess(std::vector<std::string> argv) {
    if (argv.empty()) return;
    const auto program = find_on_path(argv[0]);
    if (!program) return;
    // Close-on-exec: a second peer must not inherit this one's stdin, or closing it would not
    // end this peer.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, program->c_str(), &fa, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ < 0) close_pipes();
  }

  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line the peer prints, without its newline; "" when the output ended or nothing
  // came within the guard (a hung peer fails the test instead of hanging it).
  std::string read_line() {
    std::string line;
    if (stdout_ < 0) return line;
    for (;;) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, peer_guard_ms) <= 0) return line;
      char c;
      if (::read(stdout_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  // The next line as JSON; none when it is not.
  std::optional<nlohmann::json> read_json_line() {
    auto parsed = nlohmann::json::parse(read_line(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  // Closes the peer's stdin and reaps it. A peer that has not exited within the guard is
  // killed. Returns the wait status, none when there was no process (or it was stopped).
  std::optional<int> stop() {
    if (pid_ <= 0) return std::nullopt;
    if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
    const pid_t pid = std::exchange(pid_, -1);
    killed_ = !exits_within_guard(pid);
    if (killed_) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_pipes();
    return status;
  }

  // The last stop() had to kill the peer.
  bool killed() const { return killed_; }

 private:
  static bool exits_within_guard(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;  // no pidfd: waitpid blocks instead
    pollfd p{fd, POLLIN, 0};
    const bool exited = ::poll(&p, 1, peer_guard_ms) > 0;
    ::close(fd);
    return exited;
  }

  void close_pipes() {
    if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
    if (stdout_ >= 0) ::close(std::exchange(stdout_, -1));
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  bool killed_ = false;
};

}  // namespace tressavo::testing

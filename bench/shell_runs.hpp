#pragma once
// What the shell's benches share: running a program (ours or a bare WebKitGTK one) with a
// measuring mode and reading its NAME=number lines from standard output, the proportional set
// size of the process tree it started, medians, and running the bench itself under xvfb-run and
// dbus-run-session with HOME and the XDG folders in a temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tressavo::bench {

struct Run {
  std::map<std::string, long long> values;
  long long pss_kb = 0;
  // By the kind of process: "ui" (the program itself), "web", "network", "other".
  std::map<std::string, long long> pss_kb_by_kind;
};

// WebKit names its helper processes' executables; anything else the program started is "other".
inline std::string process_kind(int pid, int root) {
  if (pid == root) return "ui";
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  if (comm.starts_with("WebKitWebProces")) return "web";
  if (comm.starts_with("WebKitNetworkPr")) return "network";
  return "other";
}

inline std::vector<int> children_of(int pid) {
  std::vector<int> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const int p = std::atoi(e->d_name);
    if (p <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    if (ppid == pid) out.push_back(p);
  }
  closedir(d);
  return out;
}

inline void tree(int pid, std::vector<int>& all) {
  all.push_back(pid);
  for (int c : children_of(pid)) tree(c, all);
}

inline long long pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Pss:")) return std::atoll(line.c_str() + 4);
  }
  return 0;
}

// Starts `bin` with TRESSAVO_BENCH=mode and reads NAME=number lines until every name in `want`
// was printed; with `measure_memory` the process tree's PSS is then summed and the program ended.
// `env`: more variables of the program's environment.
using Env = std::vector<std::pair<std::string, std::string>>;
inline std::optional<Run> run_once(const char* bin, const char* mode,
                                   const std::vector<std::string>& want, bool measure_memory,
                                   const Env& env = {}) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    setenv("TRESSAVO_BENCH", mode, 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(bin, bin, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Run run;
  std::string buffer;
  char chunk[256];
  std::size_t seen = 0;
  while (seen < want.size()) {
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(0, eq);
      if (std::find(want.begin(), want.end(), name) == want.end()) continue;
      run.values[name] = std::atoll(line.c_str() + eq + 1);
      seen = run.values.size();
    }
  }
  if (measure_memory && seen == want.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the first screen settle
    std::vector<int> all;
    tree(pid, all);
    for (int p : all) {
      const long long kb = pss_kb(p);
      run.pss_kb += kb;
      run.pss_kb_by_kind[process_kind(p, pid)] += kb;
    }
  }
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  if (seen != want.size()) return std::nullopt;
  return run;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline int reexec_under_display(char** argv) {
  char tmpl[] = "/tmp/tressavo-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  const std::string base(dir);
  for (const char* sub : {"/home", "/cache", "/data", "/config", "/runtime"}) {
    std::string p = base + sub;
    mkdir(p.c_str(), 0700);
  }
  setenv("HOME", (base + "/home").c_str(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // No accessibility bus either. NO_AT_BRIDGE keeps only GTK's bridge out: WebKit's UI process
  // still asks the session bus for the accessibility bus's address, which starts
  // at-spi-bus-launcher and its dbus-daemon, and its web process joins that bus, which starts
  // the registry. An address given in AT_SPI_BUS_ADDRESS is taken without asking (nothing here
  // connects to it) and an empty WEBKIT_A11Y_BUS_ADDRESS gives the web process none. Only the
  // benches' session: a person's desktop keeps accessibility.
  setenv("AT_SPI_BUS_ADDRESS", "disabled:", 1);
  setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // -noreset: Xvfb otherwise resets as each run's program leaves, and the next run's program
  // would meet a server in the middle of its reset.
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1400x1000x24 -nolisten tcp -noreset",
           "dbus-run-session", "--", argv[0], "--inner", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string rm = "rm -rf '" + base + "'";
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", base.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace tressavo::bench

// Start-up of the desktop program with five stored accounts of 10,000 messages each (see
// stored_accounts.hpp) against a bare WebKitGTK program (shell_bare_view):
//   cold:   milliseconds from main to the first usable screen (TRESSAVO_COLD_MS, BARE_COLD_MS);
//   warm:   the re-show after 800 ms hidden to the page's first frame (TRESSAVO_WARM_MS,
//           BARE_WARM_MS);
//   memory: the proportional set size summed over the program and every process it started
//           (the web and network processes), once the first screen is up.
// Runs alternate so that both see the same load; medians and ratios are printed (targets: cold
// at most 1.15x, memory at most 1.2x), each with its parts beneath it: of the cold start, the
// page's own time from its navigation start (TRESSAVO_UI_MS, BARE_UI_MS); of the memory, each
// kind of process. Without a display and a session bus it runs itself under
// xvfb-run and dbus-run-session, with HOME and the XDG folders in a temporary folder; the data
// folder is built there once and every run of the program starts from it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shell_runs.hpp"
#include "stored_accounts.hpp"

int main(int argc, char** argv) {
  using namespace tressavo::bench;
  const bool inner = argc > 1 && std::strcmp(argv[1], "--inner") == 0;
  if (!inner) return reexec_under_display(argv);

  const StoredAccounts shape;
  const char* xdg_data = std::getenv("XDG_DATA_HOME");
  const std::string data_dir = std::string(xdg_data ? xdg_data : "/tmp") + "/tressavo-bench-data";
  if (auto e = fill_data_folder(data_dir, shape, TRESSAVO_SOURCE_DIR, NODE_EXECUTABLE); !e.empty()) {
    std::fprintf(stderr, "shell_start_bench: %s\n", e.c_str());
    return 1;
  }

  struct Figure {
    const char* title;
    const char* mode;
    std::vector<std::string> ours_lines, bare_lines;
    std::string ours_key, bare_key;  // empty: the PSS sum
    int runs;
    double target;
    // A part of the figure printed under it: the page's own time, from its navigation start.
    std::string ours_part, bare_part;
  };
  const Figure figures[] = {
      {"cold start to first screen (ms)",
       "cold",
       {"TRESSAVO_UI_MS", "TRESSAVO_COLD_MS"},
       {"BARE_UI_MS", "BARE_COLD_MS"},
       "TRESSAVO_COLD_MS",
       "BARE_COLD_MS",
       // the page's share swings by a fifth from one minute to the next on a shared machine
       15,
       1.15,
       "TRESSAVO_UI_MS",
       "BARE_UI_MS"},
      {"warm show to first frame (ms)",
       "warm",
       {"TRESSAVO_COLD_MS", "TRESSAVO_WARM_MS"},
       {"BARE_COLD_MS", "BARE_WARM_MS"},
       "TRESSAVO_WARM_MS",
       "BARE_WARM_MS",
       5,
       0,
       "",
       ""},
      {"PSS of UI + web + network processes (MiB)",
       "memory",
       {"TRESSAVO_COLD_MS"},
       {"BARE_COLD_MS"},
       "",
       "",
       3,
       1.2,
       "",
       ""},
  };
  int failures = 0;
  const auto row = [](const std::string& title, double o, double b, const char* target) {
    std::printf("%-44s %10.1f %10.1f %7.2fx %s\n", title.c_str(), o, b, b > 0 ? o / b : 0.0,
                target);
  };
  std::printf("%-44s %10s %10s %8s %s\n", "figure", "ours", "bare", "ratio", "target");
  for (const auto& f : figures) {
    // The figure, then its parts: the page's own time, or each kind of process's PSS.
    std::vector<double> ours, bare;
    std::map<std::string, std::vector<double>> ours_parts, bare_parts;
    const bool memory = f.ours_key.empty();
    const auto keep = [&](const Run& r, const std::string& key, const std::string& part,
                          std::vector<double>& whole,
                          std::map<std::string, std::vector<double>>& parts) {
      whole.push_back(memory ? r.pss_kb / 1024.0 : r.values.at(key));
      if (memory) {
        for (const auto& [kind, kb] : r.pss_kb_by_kind) parts[kind].push_back(kb / 1024.0);
      } else if (!part.empty()) {
        parts["the page, from its navigation start"].push_back(r.values.at(part));
      }
    };
    for (int i = 0; i < f.runs; ++i) {
      if (auto r = run_once(TRESSAVO_BIN, f.mode, f.ours_lines, memory,
                            {{"TRESSAVO_DATA_DIR", data_dir}}))
        keep(*r, f.ours_key, f.ours_part, ours, ours_parts);
      if (auto r = run_once(BARE_BIN, f.mode, f.bare_lines, memory))
        keep(*r, f.bare_key, f.bare_part, bare, bare_parts);
    }
    if (ours.empty() || bare.empty()) {
      std::printf("%-44s no result (ours %zu runs, bare %zu runs)\n", f.title, ours.size(),
                  bare.size());
      ++failures;
      continue;
    }
    const std::string target =
        f.target > 0 ? "<= " + std::to_string(f.target).substr(0, 4) + "x" : "(beside)";
    row(f.title, median(ours), median(bare), target.c_str());
    for (const auto& [part, values] : ours_parts) {
      const auto other = bare_parts.find(part);
      row("  of which " + part, median(values),
          other == bare_parts.end() ? 0.0 : median(other->second), "");
    }
  }
  std::printf(
      "stored accounts: %d signed in, 10,000 messages each (the test server's demo organisation as "
      "its REST JSON);\nevery account's identity provider and chat server at %s, a closed "
      "loopback port: none connects\n",
      shape.accounts, shape.server.c_str());
  std::fflush(stdout);
  return failures ? 1 : 0;
}

// A sync command's round trip, from the page's call to its answer, through the desktop program's
// bridge (the page world's stand-in, the isolated world's forwarding, the script message handler
// with reply) and its dispatcher (source check, argument decoding, the command's body on the main
// thread, the answer's JSON) against, in the same run, a bare WebKitGTK script message handler
// with reply that echoes each message (shell_bare_view, TRESSAVO_BENCH=roundtrip). Both pages run
// the same script (roundtrip_page/rt.js). The measured command is `shell_frame`, whose body does
// nothing outside the warm measuring mode, so the figure is the bridge and the dispatcher; the
// round trip of `core_preferences` (a body that reads the core's preferences and writes their
// JSON) is printed beside it. Runs alternate; medians of the runs' figures and their ratio are
// printed (target at most 1.3x). It runs itself under xvfb-run and dbus-run-session.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell_runs.hpp"

int main(int argc, char** argv) {
  using namespace tressavo::bench;
  const bool inner = argc > 1 && std::strcmp(argv[1], "--inner") == 0;
  if (!inner) return reexec_under_display(argv);

  // An empty data folder: the core starts with no account, in files of its own.
  const char* xdg_data = std::getenv("XDG_DATA_HOME");
  const std::string data_dir = std::string(xdg_data ? xdg_data : "/tmp") + "/tressavo-rt-data";
  ::mkdir(data_dir.c_str(), 0700);

  constexpr int runs = 5;
  std::vector<double> frame, prefs, bare;
  for (int i = 0; i < runs; ++i) {
    if (auto r = run_once(ROUNDTRIP_APP_BIN, "", {"TRESSAVO_RT_NS", "TRESSAVO_CORE_RT_NS"}, false,
                          {{"TRESSAVO_DATA_DIR", data_dir}})) {
      frame.push_back(r->values["TRESSAVO_RT_NS"] / 1000.0);
      prefs.push_back(r->values["TRESSAVO_CORE_RT_NS"] / 1000.0);
    }
    if (auto r = run_once(BARE_BIN, "roundtrip", {"BARE_RT_NS"}, false))
      bare.push_back(r->values["BARE_RT_NS"] / 1000.0);
  }
  if (frame.empty() || bare.empty()) {
    std::printf("sync command round trip: no result (ours %zu runs, bare %zu runs)\n",
                frame.size(), bare.size());
    return 1;
  }
  const double b = median(bare);
  std::printf("%-52s %10s %10s %8s %s\n", "figure (microseconds per call)", "ours", "bare", "ratio",
              "target");
  std::printf("%-52s %10.1f %10.1f %7.2fx %s\n", "shell_frame: page call to answer", median(frame),
              b, median(frame) / b, "<= 1.3x");
  std::printf("%-52s %10.1f %10.1f %7.2fx %s\n", "core_preferences: page call to answer",
              median(prefs), b, median(prefs) / b, "(beside)");
  std::printf("medians of %d runs; each run: the median of 25 batches of 200 calls in a row\n",
              runs);
  std::fflush(stdout);
  return 0;
}

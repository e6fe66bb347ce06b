// The desktop program's start-up, framework, bridge and dispatcher (the program's own, with its
// command bodies and its core) showing the round-trip bench's page (roundtrip_page/) in place of
// the web UI. The page's report arrives as the request "bench_roundtrip", which only this
// program knows: it prints the page's NAME=number lines and ends. TRESSAVO_DATA_DIR names the
// core's data folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/app/shell/start.hpp"

namespace tressavo::app::shell::embedded {
std::span<const platform::WebFile> rtpage_files();
std::string_view rtpage_policy();
std::span<const platform::WebFile> tray_files();
}  // namespace tressavo::app::shell::embedded

namespace {

using namespace tressavo::app;

class ReportingDispatch final : public platform::CommandDispatch {
 public:
  bool call(platform::IpcRequest& request) override {
    if (request.command != "bench_roundtrip") return program_->call(request);
    const auto payload = nlohmann::json::parse(request.payload, nullptr, false);
    const std::string lines = payload.is_object() ? payload.value("lines", "") : "";
    std::fputs(lines.empty() ? "ERROR=no report\n" : lines.c_str(), stdout);
    std::fflush(stdout);
    request.app->exit(0);
    return true;
  }

 private:
  std::shared_ptr<platform::CommandDispatch> program_ = shell::program_dispatch();
};

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  shell::RunOptions options;
  options.args.assign(argv + 1, argv + argc);
  options.dispatch = std::make_shared<ReportingDispatch>();
  options.files = shell::embedded::rtpage_files();
  options.policy = shell::embedded::rtpage_policy();
  for (const auto& f : shell::embedded::tray_files())
    if (f.path == "tray.png") options.tray_png = f.bytes;
  if (const char* dir = std::getenv("TRESSAVO_DATA_DIR")) options.data_dir_override = dir;
  return shell::run(started, std::move(options));
}

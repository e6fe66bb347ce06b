// The desktop program.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/app/shell/desktop_links.hpp"
#include "tressavo/app/shell/start.hpp"

namespace tressavo::app::shell::embedded {
std::span<const platform::WebFile> page_files();
std::string_view page_policy();
std::span<const platform::WebFile> tray_files();
std::string_view tray_policy();
}  // namespace tressavo::app::shell::embedded

int main(int argc, char** argv) {
  using namespace tressavo::app::shell;
  const auto started = std::chrono::steady_clock::now();
  RunOptions options;
  options.args.assign(argv + 1, argv + argc);
  options.dispatch = program_dispatch();
  options.files = embedded::page_files();
  options.policy = embedded::page_policy();
  // A sign-in redirect resumes the browser sign-in of the running core.
  options.extend = [](tressavo::app::platform::Builder& b) {
    install_desktop_links(b, {core_sign_in_completer()});
  };
  for (const auto& f : embedded::tray_files()) {
    if (f.path == "tray.png") options.tray_png = f.bytes;
  }
#ifdef TRESSAVO_TEST_OVERRIDES
  // Test and demo builds only: every address is injectable.
  options.allow_automation = true;
  if (const char* url = std::getenv("TRESSAVO_SERVER_URL")) options.server_url_override = url;
  if (const char* dir = std::getenv("TRESSAVO_DATA_DIR")) options.data_dir_override = dir;
  if (const char* ns = std::getenv("TRESSAVO_NAMESERVERS")) options.nameservers.emplace_back(ns);
  // Lets a test read the page's policy refusals and script errors.
  if (const char* c = std::getenv("TRESSAVO_PAGE_CONSOLE")) options.page_console = std::string_view(c) == "1";
#endif
#ifndef NDEBUG
  options.inspector = true;
#endif
  return run(started, std::move(options));
}

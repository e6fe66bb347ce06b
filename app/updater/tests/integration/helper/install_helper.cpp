// Runs one check and installation against a feed, as the program would, so that a test can
// kill it at any moment:
//   install_helper <endpoint> <release folder> <public key file> <install root> <running version>
//                  [exec]
// Prints the outcome and exits 0 once installed ("restarted" stands in for the restart), or with
// "exec" restarts for real: the process becomes the installed program.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tressavo/app/updater/updater.hpp"

namespace asio = boost::asio;
using namespace tressavo::app::updater;

int main(int argc, char** argv) {
  if (argc != 6 && !(argc == 7 && std::string_view(argv[6]) == "exec")) {
    std::fprintf(stderr, "usage: install_helper endpoint folder key root version\n");
    return 2;
  }
  std::ifstream key_file(argv[3]);
  std::stringstream key;
  key << key_file.rdbuf();
  UpdaterSettings s;
  s.endpoint = argv[1];
  s.release_folder = argv[2];
  s.public_key = key.str();
  s.layout.root = argv[4];
  s.current_version = argv[5];
  asio::io_context io;
  auto client = velmora::account::build_http_client({}, io.get_executor());
  if (!client) return 3;
  Restart restart = [] {
    std::puts("restarted");
    return tressavo::common::Result<void, std::string>{};
  };
  if (argc == 7) {
    std::fflush(stdout);
    restart = restart_current(s.layout, {argv[0], "--updated"});
  }
  auto updates = Updates::create(s, *client, tressavo::core::runtime::system_clock(), nullptr,
                                 std::move(restart));
  if (!updates) {
    std::fprintf(stderr, "%s\n", updates.error().c_str());
    return 3;
  }
  auto done = asio::co_spawn(
      io,
      [u = *updates]() -> asio::awaitable<tressavo::common::Result<void, std::string>> {
        auto checked = co_await u->check_for_update();
        CO_TRY_VOID(checked);
        co_return co_await u->install_update();
      },
      asio::use_future);
  io.run();
  const auto r = done.get();
  if (!r) {
    std::printf("failed: %s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

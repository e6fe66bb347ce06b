#pragma once
// The updater as the running program holds it: its own I/O thread for the feed and the package
// downloads, the registered `Updates`, and its "shell:update" events delivered on the main thread.

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "tressavo/app/platform/app.hpp"
#include "tressavo/app/updater/updater.hpp"

namespace tressavo::app::shell {

class UpdaterService {
 public:
  UpdaterService();
  ~UpdaterService();
  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  std::shared_ptr<updater::Updates> updates;

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Builds the updater with the build's settings, registers it as a state of the app and starts
// its check loop. A failure (an unreadable public key or version, no HTTP client) is the
// set-up's failure. Without a public key every check is refused before anything is fetched.
common::Result<void, std::string> register_updater(platform::App& app,
                                                   updater::UpdaterSettings settings);

}  // namespace tressavo::app::shell

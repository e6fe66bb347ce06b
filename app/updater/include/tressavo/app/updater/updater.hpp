#pragma once
// The shell's updater: at start and every six hours it reads the update feed; a newer release
// from inside the release folder becomes the candidate, which the page may install. Installing
// downloads the package beside the running release, checks its minisign signature (the signed
// version must be the announced one), switches the `current` link and restarts the program.
// Every change of state is published as "shell:update".
//
// One check or installation runs at a time: the gate is only ever tried, never waited for, so
// a second request answers at once. The status and the candidate each have their own lock,
// held only to copy or replace a value.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/app/updater/feed.hpp"
#include "tressavo/app/updater/install.hpp"
#include "tressavo/app/updater/minisign.hpp"
#include "tressavo/app/updater/update_status.hpp"
#include "tressavo/app/updater/updater_settings.hpp"
#include "tressavo/app/updater/version.hpp"
#include "tressavo/core/runtime/async_semaphore.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "velmora/account/http_client.hpp"

namespace tressavo::app::updater {

inline constexpr std::string_view update_event = "shell:update";

// Delivers the "shell:update" payload to the page; the updater ignores whether it arrived. It is
// called on the task that publishes, so the shell hands it to the main thread.
using UpdateEventSink = std::function<void(const std::string& payload)>;
// Starts the newly installed release in place of this process. An error means it could not; a
// value means the restart is under way elsewhere (the install then answers nothing).
using Restart = std::function<common::Result<void, std::string>()>;

// A restart that runs layout.current_program() with these arguments.
Restart restart_current(InstallLayout layout, std::vector<std::string> args);

class Updates : public std::enable_shared_from_this<Updates> {
 public:
  // Fails on a public key or running version that cannot be read.
  static common::Result<std::shared_ptr<Updates>, std::string> create(
      UpdaterSettings settings, velmora::account::HttpClient client,
      std::shared_ptr<core::runtime::Clock> clock, UpdateEventSink sink, Restart restart);

  UpdateStatus status() const;
  std::optional<FeedRelease> candidate() const;

  // The status after the check, or the error text the page shows.
  boost::asio::awaitable<common::Result<UpdateStatus, std::string>> check_for_update();
  // Returns only on failure (success restarts the program), with the text the page shows.
  boost::asio::awaitable<common::Result<void, std::string>> install_update();
  // Forever: a check, then the next one a check interval after this one began.
  boost::asio::awaitable<void> update_check_loop();

  Updates(UpdaterSettings settings, velmora::account::HttpClient client,
          std::shared_ptr<core::runtime::Clock> clock, UpdateEventSink sink, Restart restart,
          std::optional<MinisignKey> key, Version current);

 private:
  void publish(std::string_view state, const FeedRelease* release);
  boost::asio::awaitable<common::Result<std::optional<FeedRelease>, std::string>> read_feed();
  boost::asio::awaitable<common::Result<void, std::string>> download_and_install(
      const FeedRelease& release);

  UpdaterSettings settings_;
  velmora::account::HttpClient client_;
  std::shared_ptr<core::runtime::Clock> clock_;
  UpdateEventSink sink_;
  Restart restart_;
  std::optional<MinisignKey> key_;
  Version current_;

  mutable std::mutex status_mutex_;  // "update status"
  UpdateStatus status_;
  mutable std::mutex candidate_mutex_;  // "update candidate"
  std::optional<FeedRelease> candidate_;
  core::runtime::AsyncSemaphore gate_{1};
};

// Starts update_check_loop on `executor`, not awaited: the set-up hook's step after registering.
void start_update_check_loop(const std::shared_ptr<Updates>& updates,
                             const boost::asio::any_io_executor& executor);

// The command bodies. Answers are JSON texts; failures are the plain texts the page shows
// (the command layer sends them as JSON strings).
boost::asio::awaitable<common::Result<std::string, std::string>> shell_check_update(
    std::shared_ptr<Updates> updates);
boost::asio::awaitable<common::Result<void, std::string>> shell_install_update(
    std::shared_ptr<Updates> updates);
// The current status, or the initial one while no updater is registered.
std::string shell_update_status(const Updates* updates);

}  // namespace tressavo::app::updater

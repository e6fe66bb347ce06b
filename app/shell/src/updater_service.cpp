/*
 * Runs the updater on an I/O thread of its own. register_updater builds the HTTP client on that
 * thread's executor, creates the updates object, stores the service as an application state and
 * only then starts the check loop. Events go back through the main loop to the page.
 */
#include "tressavo/app/shell/updater_service.hpp"

#include "tressavo/app/platform/main_loop.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::app::shell {

// The guard keeps run() from returning while there is no work. The thread uses io_ at once, so io_
// and work_ must be declared before thread_.
UpdaterService::UpdaterService()
    : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

UpdaterService::~UpdaterService() {
  // stop() makes run() return even with work left, and the join must follow because the thread
  // uses io_ until then.
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

common::Result<void, std::string> register_updater(platform::App& app,
                                                   updater::UpdaterSettings settings) {
  auto service = std::make_shared<UpdaterService>();
  auto client = velmora::account::build_http_client({}, service->executor());
  if (!client) return std::unexpected(std::string("the updater has no HTTP client"));
  // The path and layout are read here, before settings is moved into create below.
  std::vector<std::string> argv{settings.layout.current_program().string()};
  for (const auto& a : app.launch_args()) argv.push_back(a);
  auto restart = updater::restart_current(settings.layout, std::move(argv));
  platform::App* target = &app;
  updater::UpdateEventSink sink = [target](const std::string& payload) {
    // Published on the updater's thread; the page hears it on the main thread, or not at all
    // once the loop has ended.
    platform::post_to_main(
        [target, payload] { target->emit_to("main", updater::update_event, payload); });
  };
  auto updates =
      updater::Updates::create(std::move(settings), std::move(*client),
                               core::runtime::system_clock(), std::move(sink), std::move(restart));
  if (!updates) return std::unexpected("the updater cannot start: " + updates.error());
  service->updates = *updates;
  // Comes before the loop starts, so a second registration fails without beginning any checks.
  if (!app.manage(service)) return std::unexpected(std::string("the updater is registered twice"));
  updater::start_update_check_loop(service->updates, service->executor());
  return {};
}

}  // namespace tressavo::app::shell

#pragma once
// Getting work onto GTK's main thread from any thread (the Asio pool, the warm re-show thread).

#include <functional>

namespace tressavo::app::platform {

// Queues `job` on the default main context; jobs run in the order they were posted. False, with
// the job dropped, once the application's main loop has ended.
bool post_to_main(std::function<void()> job);

}  // namespace tressavo::app::platform

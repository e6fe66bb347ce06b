#pragma once
// The fetch task: one REST request of the engine, run on the shared pool under the account's
// fetch permits, its result sent back to the session task.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/rest/session.hpp"
#include "tressavo/core/runtime/async_semaphore.hpp"

namespace tressavo::core::engine {

inline constexpr std::size_t fetch_permits = 4;

using FetchResultSender = SessionMailbox::FetchSender;

// Sends exactly one FetchResult, or nothing when the permits are closed or the session task is
// gone. The permit is held until the result is sent.
boost::asio::awaitable<void> run_fetch_task(RestSession session, FetchRequest request,
                                            std::shared_ptr<runtime::AsyncSemaphore> permits,
                                            FetchResultSender results, std::uint64_t generation);

// The engine's spawner: each request starts a detached run_fetch_task on the executor.
FetchSpawner make_fetch_spawner(boost::asio::any_io_executor executor, RestSession session,
                                std::shared_ptr<runtime::AsyncSemaphore> permits,
                                FetchResultSender results);

}  // namespace tressavo::core::engine

#pragma once
// The fetch task: one REST request of the engine, run on the shared pool under the account's
// fetch permits, its result sent back to the session task.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include "tressavo/common/result.hpp"
#include <memory>
#include <string>
#include <string_view>

#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/rest/session.hpp"
#include "tressavo/core/runtime/async_semaphore.hpp"

namespace tressavo::core::engine {

inline constexpr std::size_t fetch_permits = 4;

using FetchResultSender = SessionMailbox::FetchSender;

// Where an avatar or logo URL is fetched from: a path on the account's server as it is, or an
// absolute URL on the same origin as the base URL (https, plain http only on loopback) reduced to
// its path, so that the request carries the session headers. Any other host is refused
// (Invalid "picture outside the account's server"): a profile must not make the client call
// hosts of its choosing.
common::Result<std::string, model::CoreError> picture_address(std::string_view base_url,
                                                             std::string_view url);

// The REST calls of one request and their outcome; every failure is a Failed outcome.
boost::asio::awaitable<FetchOutcome> perform_fetch(rest::RestSession session, FetchRequest request);

// Sends exactly one FetchResult, or nothing when the permits are closed or the session task is
// gone. The permit is held until the result is sent.
boost::asio::awaitable<void> run_fetch_task(rest::RestSession session, FetchRequest request,
                                            std::shared_ptr<runtime::AsyncSemaphore> permits,
                                            FetchResultSender results, std::uint64_t generation);

// The engine's spawner: each request starts a detached run_fetch_task on the executor, with the
// session's token and client sent to the base URL the engine names.
FetchSpawner make_fetch_spawner(boost::asio::any_io_executor executor, rest::RestSession session,
                                std::shared_ptr<runtime::AsyncSemaphore> permits,
                                FetchResultSender results);

}  // namespace tressavo::core::engine

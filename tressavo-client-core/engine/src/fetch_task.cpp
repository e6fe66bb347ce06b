#include "tressavo/core/engine/fetch_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace tressavo::core::engine {

boost::asio::awaitable<void> run_fetch_task(RestSession, FetchRequest request,
                                            std::shared_ptr<runtime::AsyncSemaphore> permits,
                                            FetchResultSender results, std::uint64_t generation) {
  auto permit = co_await permits->acquire();
  if (!permit) co_return;
  FetchResult result{
      std::move(request), generation,
      FetchOutcome{FetchOutcome::Failed{model::CoreError::invalid("not supported by this build")}}};
  co_await results.send(std::move(result));
}

FetchSpawner make_fetch_spawner(boost::asio::any_io_executor executor, RestSession session,
                                std::shared_ptr<runtime::AsyncSemaphore> permits,
                                FetchResultSender results) {
  return [executor, session = std::move(session), permits = std::move(permits),
          results = std::move(results)](FetchRequest request, std::uint64_t generation) {
    boost::asio::co_spawn(executor,
                          run_fetch_task(session, std::move(request), permits, results, generation),
                          boost::asio::detached);
  };
}

}  // namespace tressavo::core::engine

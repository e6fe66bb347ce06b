#include "tressavo/core/engine/refresh_job.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>

namespace tressavo::core::engine {

namespace asio = boost::asio;

asio::awaitable<void> run_refresh_job(std::shared_ptr<TokenSource> auth,
                                      runtime::OneShotSender<RefreshOutcome> reply) {
  auto outcome = co_await auth->force_access_token_refresh();
  (void)reply.send(std::move(outcome));
}

runtime::OneShotReceiver<RefreshOutcome> spawn_refresh_job(const asio::any_io_executor& ex,
                                                           std::shared_ptr<TokenSource> auth) {
  auto [sender, receiver] = runtime::make_oneshot<RefreshOutcome>();
  // A token source that throws ends the job without an answer: the dropped sender reads as
  // "no value" and the next tick may try again.
  asio::co_spawn(ex, run_refresh_job(std::move(auth), std::move(sender)),
                 [](std::exception_ptr) {});
  return std::move(receiver);
}

TokenRefresh::TokenRefresh() = default;
TokenRefresh::TokenRefresh(TokenRefresh&&) noexcept = default;
TokenRefresh& TokenRefresh::operator=(TokenRefresh&&) noexcept = default;
TokenRefresh::~TokenRefresh() = default;

void TokenRefresh::started(std::unique_ptr<RefreshReply> reply) { reply_ = std::move(reply); }

void TokenRefresh::finished() { reply_.reset(); }

}  // namespace tressavo::core::engine

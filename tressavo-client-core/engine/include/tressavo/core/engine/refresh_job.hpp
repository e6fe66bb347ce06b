#pragma once
// The account's token refresh: a task of its own that asks the token source for a new access
// token and answers through a one-shot, so the session tick only ever looks without waiting.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include "tressavo/common/result.hpp"

#include "tressavo/core/engine/token_refresh.hpp"
#include "tressavo/core/engine/token_source.hpp"
#include "tressavo/core/runtime/oneshot.hpp"

namespace tressavo::core::engine {

using RefreshOutcome = common::Result<AccessToken, model::CoreError>;

// The running job's answer, as TokenRefresh holds it.
struct RefreshReply {
  runtime::OneShotReceiver<RefreshOutcome> receiver;
};

// Asks `auth` for a fresh token and sends the outcome on `reply`; dropped when nobody waits any
// longer. A token source that fails without an answer drops `reply`, which the tick reads as
// "no value".
boost::asio::awaitable<void> run_refresh_job(std::shared_ptr<TokenSource> auth,
                                             runtime::OneShotSender<RefreshOutcome> reply);

// Starts run_refresh_job on `ex`; the returned receiver carries its outcome.
runtime::OneShotReceiver<RefreshOutcome> spawn_refresh_job(const boost::asio::any_io_executor& ex,
                                                           std::shared_ptr<TokenSource> auth);

}  // namespace tressavo::core::engine

#pragma once
// What the core runs on, and the ways to reach a peer that tests replace: handed to the manager
// once, at its construction.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "tressavo/common/result.hpp"
#include "tressavo/core/runtime/clock.hpp"

namespace tressavo::common {
class Secret;
}
namespace tressavo::core::engine {
struct AccessToken;
}
namespace tressavo::core::model {
class CoreError;
struct SessionCreated;
}  // namespace tressavo::core::model
namespace velmora::account {
struct AccountAuth;
struct PollTiming;
}  // namespace velmora::account

namespace tressavo::core::manager {

struct AccountRecord;

struct ManagerSeams {
  // The provider refresh of an account's sign-in state (an AccountAuth::Refresh); empty:
  // velmora's refresh.
  std::function<std::function<
      boost::asio::awaitable<common::Result<engine::AccessToken, model::CoreError>>()>(
      std::shared_ptr<velmora::account::AccountAuth>)>
      refresh;
  // POST /auth/session with a provider access token; empty: the chat server over HTTP.
  std::function<boost::asio::awaitable<common::Result<model::SessionCreated, model::CoreError>>(
      const AccountRecord& record, const common::Secret& access_token)>
      open_session;
  // DELETE /auth/session of a session the renewal made but may not install; empty: HTTP.
  std::function<boost::asio::awaitable<void>(const AccountRecord& record,
                                             const common::Secret& session)>
      delete_session;
  // The waits of the device-code poller; empty: a timer on the core's executor.
  std::function<velmora::account::PollTiming()> device_poll_timing;
};

struct CoreRuntime {
  // The shared pool: session tasks (each on a strand of it), fetches, renewals.
  boost::asio::any_io_executor executor;
  // Where blocking secret-store calls of the asynchronous operations run.
  boost::asio::any_io_executor blocking;
  std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
  ManagerSeams seams;
};

}  // namespace tressavo::core::manager

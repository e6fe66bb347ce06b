#pragma once
// The check every command that reads or writes an account's messages, files or views makes
// first: the account is open and, for a managed guest, still usable at all.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

// A managed guest's session counts only while it is online and signed in as the account's own
// user, with the role guest; anything else asks for a sign-in.
bool guest_session_live(const engine::RuntimeStateData& state, const common::Uuid& user_id);

// CoreError::UnknownAccount when the account is not open or is a managed guest whose lease has
// ended; CoreError::SignInRequired for a managed guest whose session is not live. An ordinary
// account passes whatever its connection.
common::Result<void, model::CoreError> require_live_account(Manager& manager,
                                                            const common::Uuid& account_id);

// After require_live_account, for a command about one channel: an account with a guest lease
// may use only the channels the lease grants, until each grant's end (Invalid
// "guest_access_ended"). An account without a lease passes.
common::Result<void, model::CoreError> check_guest_channel_access(Manager& manager,
                                                                  const common::Uuid& account_id,
                                                                  const common::Uuid& channel);

// How long a guest operation waits for a guest session that is coming up, and how often it looks.
inline constexpr std::chrono::seconds guest_connect_limit{10};
inline constexpr std::chrono::milliseconds guest_connect_poll{50};

// Asks `ready` (for instance: the channel's detail view builds) at once and then every 50 ms on
// the manager's clock, for at most 10 s from now; true once it held, false when time ran out.
boost::asio::awaitable<bool> poll_guest_connection(Manager& manager, std::function<bool()> ready);

}  // namespace tressavo::core::manager

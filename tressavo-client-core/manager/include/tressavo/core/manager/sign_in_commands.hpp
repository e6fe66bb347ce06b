#pragma once
// The page's sign-in conversation over the manager: from the address typed to the browser (or
// to the host the person must accept first), and from the browser to a device code. Each
// answers the step it ended in, which it has also emitted.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/manager/sign_in_step.hpp"

namespace tressavo::core::manager {

class Manager;

// Locating, then discovery, the provider's client and the authorization request: Browser with
// the URL to open, ConfirmHost when DNS named hosts outside the address's domain that
// `confirmed_host` does not accept (nothing sent to them, nothing pending), or Failed.
boost::asio::awaitable<SignInStep> begin_sign_in(std::shared_ptr<Manager> manager,
                                                 std::string email,
                                                 std::optional<std::string> confirmed_host);

// The device code of a pending sign-in: DeviceCode (its poller started on the manager's
// executor, ending in the confirm step or a failed one) or Failed.
boost::asio::awaitable<SignInStep> device_sign_in(std::shared_ptr<Manager> manager,
                                                  common::Uuid sign_in);

}  // namespace tressavo::core::manager

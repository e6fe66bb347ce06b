#pragma once
// An account's devices and signing it out: the core's task calls behind the preferences
// screen. Each starts its work on the core's pool and returns at once; `done` is called exactly
// once, from a core thread, with the JSON answer or the error. After stop() `done` is called at
// once with the core's "not started" error.
#include <functional>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/error.hpp"

namespace tressavo::core::front {

class Core;
using Answer = std::move_only_function<void(Result<std::string>)>;

// {"accountId":…,"devices":[…]} from the chat server's device list.
void account_devices(Core& core, const common::Uuid& account, Answer done);
// Signs the device out with a wipe of its local data; answers null.
void revoke_device(Core& core, const common::Uuid& account, const common::Uuid& device,
                   Answer done);
// Ends this device's session at the chat server, revokes the identity provider's refresh
// token, and removes the account with every file and secret of it. The account is removed
// whatever the peers answer: null when everything was done, else
// {"signedOut":true,"incomplete":[{"step","message"},…]} naming what the peers (or the local
// clean-up) did not do.
void sign_out(Core& core, const common::Uuid& account, Answer done);

}  // namespace tressavo::core::front

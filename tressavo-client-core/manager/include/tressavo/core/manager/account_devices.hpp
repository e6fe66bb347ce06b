#pragma once
// The devices (chat sessions) signed in to an account, and revoking one of them with a wipe of
// its local data.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/rest/replies.hpp"

namespace tressavo::core::manager {

class Manager;

// {"accountId":…,"devices":[{"id","name","platform","clientVersion"?,"createdAt",
// "lastSeenAt"?,"current"},…]} in the server's order, absent values left out.
std::string write_devices_json(const common::Uuid& account, const rest::DeviceList& list);

// GET /devices through the retrying read, as the JSON above. Errors: the account's
// rest_client errors, then the REST pipeline's.
boost::asio::awaitable<common::Result<std::string, model::CoreError>> account_devices_json(
    std::shared_ptr<Manager> manager, common::Uuid account);

// DELETE /devices/{id}?wipe=1, one attempt; any 2xx is done.
boost::asio::awaitable<common::Result<void, model::CoreError>> revoke_account_device(
    std::shared_ptr<Manager> manager, common::Uuid account, common::Uuid device);

}  // namespace tressavo::core::manager

#pragma once
// Signing this device out of an account: the chat server's session ended, the identity
// provider's refresh token revoked where the provider offers revocation, and every local trace
// of the account removed. The local removal happens whatever the two peers answer; what they
// did not do is reported, not hidden.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

class Manager;

struct SignOutReport {
  // DELETE /auth/session did not end the server's session (a transport failure or a status
  // other than 2xx and 401); none when it ended or there was no session token to end.
  std::optional<model::CoreError> server_session;
  // The provider's revocation of the refresh token failed; none when it was revoked, when the
  // provider offers no revocation endpoint, or when no refresh token was stored.
  std::optional<model::CoreError> provider_token;
  // What the local removal left behind (a secret, a file, a list that could not be saved).
  std::vector<model::CoreError> local_data;
  bool complete() const { return !server_session && !provider_token && local_data.empty(); }
};

// Unknown account (or an expired guest lease): UnknownAccount, and nothing happens. Another
// sign-out that removed the account meanwhile counts as done.
boost::asio::awaitable<common::Result<SignOutReport, model::CoreError>> sign_out(
    std::shared_ptr<Manager> manager, common::Uuid id);

// The command's answer: null for a complete sign-out, else
// {"signedOut":true,"incomplete":[{"step":"serverSession"|"providerToken"|"localData",
// "message":…},…]} with the steps in that order (the messages are error texts, never secrets).
std::string sign_out_answer_json(const SignOutReport& report);

}  // namespace tressavo::core::manager

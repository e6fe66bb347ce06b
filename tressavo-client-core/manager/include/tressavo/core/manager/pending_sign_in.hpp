#pragma once
// A sign-in under way on the manager's side, kept until the user confirms it or it ends.
#include <chrono>
#include <optional>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/session.hpp"
#include "tressavo/core/model/user_profile.hpp"
#include "velmora/account/environment.hpp"
#include "velmora/account/token_rules.hpp"

namespace tressavo::core::manager {

// How long a sign-in stays pending without reaching its end: a browser left open, a device code
// never entered or a confirmation never given. A device code extends it to its own deadline.
inline constexpr std::chrono::minutes PENDING_SIGN_IN_LIFETIME{30};

// A sign-in that the identity provider and the chat server have finished, waiting for the
// user's confirmation.
struct ReadySignIn {
  velmora::account::TokenSet tokens;
  model::SessionCreated session;
  std::string sub;
  std::string display_name;
  std::optional<model::Me> me;
};
struct PendingAccount {
  std::string email;
  velmora::account::Environment environment;
  std::optional<common::Uuid> existing_account;
  std::optional<ReadySignIn> ready;  // none while the sign-in is still under way
};

}  // namespace tressavo::core::manager

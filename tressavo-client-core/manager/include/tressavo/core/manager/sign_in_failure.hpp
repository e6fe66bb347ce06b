#pragma once
// Why a sign-in failed, as the page shows it and the log names it.
#include <cstdint>
#include <string_view>

#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

enum class SignInFailure : std::uint8_t {
  NotFound,
  DnsMissing,
  Unreachable,
  Cancelled,
  Expired,
  NotEnabled,
  AlreadyAdded,  // set by the token exchange, never by the mapping below
  Other,
};

// "notFound", "dnsMissing", ... as the signIn step carries it.
std::string_view sign_in_failure_text(SignInFailure f);
// "NotFound", "DnsMissing", ... as the log names it.
std::string_view sign_in_failure_name(SignInFailure f);

// The reason the user is shown for an error that ended a sign-in.
SignInFailure sign_in_failure_for(const model::CoreError& error);

// The mapping plus the info record "sign-in failed" {error, reason}; what every failing step of
// a sign-in reports before it emits the failed step.
SignInFailure report_sign_in_failure(const model::CoreError& error);

}  // namespace tressavo::core::manager

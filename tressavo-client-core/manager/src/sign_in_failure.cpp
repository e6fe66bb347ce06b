#include "tressavo/core/manager/sign_in_failure.hpp"

#include <array>
#include <string>

#include "tressavo/common/log.hpp"

namespace tressavo::core::manager {

namespace {

constexpr std::array<std::string_view, 8> TEXTS = {"notFound",     "dnsMissing", "unreachable",
                                                   "cancelled",    "expired",    "notEnabled",
                                                   "alreadyAdded", "other"};
constexpr std::array<std::string_view, 8> NAMES = {"NotFound",     "DnsMissing", "Unreachable",
                                                   "Cancelled",    "Expired",    "NotEnabled",
                                                   "AlreadyAdded", "Other"};

SignInFailure for_account_error(const velmora::account::AccountError& e) {
  using A = velmora::account::AccountError;
  if (e.is<A::Invalid>() || e.is<A::NoEnvironment>()) return SignInFailure::NotFound;
  if (e.is<A::DnsRecordMissing>()) return SignInFailure::DnsMissing;
  if (e.is<A::Network>()) return SignInFailure::Unreachable;
  if (auto* o = e.get_if<A::OAuth>(); o && o->error == "access_denied")
    return SignInFailure::Cancelled;
  if (e.is<A::LoginStateMismatch>()) return SignInFailure::Cancelled;
  if (e.is<A::DeviceCodeExpired>()) return SignInFailure::Expired;
  return SignInFailure::Other;
}

}  // namespace

std::string_view sign_in_failure_text(SignInFailure f) {
  return TEXTS[static_cast<std::size_t>(f)];
}

std::string_view sign_in_failure_name(SignInFailure f) {
  return NAMES[static_cast<std::size_t>(f)];
}

SignInFailure sign_in_failure_for(const model::CoreError& error) {
  using model::CoreError;
  if (auto* a = error.get_if<CoreError::Account>()) return for_account_error(a->error);
  if (error.is<CoreError::Network>()) return SignInFailure::Unreachable;
  if (auto* s = error.get_if<CoreError::Server>();
      s && s->code == model::ErrorCode::TressavoNotEnabled)
    return SignInFailure::NotEnabled;
  return SignInFailure::Other;
}

SignInFailure report_sign_in_failure(const model::CoreError& error) {
  const SignInFailure reason = sign_in_failure_for(error);
  common::log_info("sign-in failed", {{"error", error.text()},
                                      {"reason", std::string(sign_in_failure_name(reason))}});
  return reason;
}

}  // namespace tressavo::core::manager

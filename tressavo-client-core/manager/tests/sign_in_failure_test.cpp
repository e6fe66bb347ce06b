/*
 * Checks how an error during sign-in becomes one of a few reasons, how each reason is spelled, and
 * what is logged when a failure is reported. The mapping and the spellings are checked through
 * tables. The report test installs a log sink that turns each line into text, so the error, the
 * reason and the level are compared in one string.
 */
#include "tressavo/core/manager/sign_in_failure.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tressavo/common/log.hpp"

namespace tressavo::core::manager {
namespace {

using model::CoreError;
using model::ErrorCode;
using velmora::account::AccountError;

TEST(FailedSignIn, MappingTable) {
  struct Case {
    CoreError error;
    SignInFailure reason;
  };
  // Account errors and core errors go through the same function. The OAuth text must match whole:
  // "access_denied" gives Cancelled, "access_denied_later" gives Other. Among the server errors
  // here, only TressavoNotEnabled has a reason of its own; Forbidden falls to Other.
  const Case cases[] = {
      {AccountError::invalid("bad e-mail"), SignInFailure::NotFound},
      {AccountError(AccountError::NoEnvironment{}), SignInFailure::NotFound},
      {AccountError(AccountError::DnsRecordMissing{}), SignInFailure::DnsMissing},
      {AccountError::network("connection refused"), SignInFailure::Unreachable},
      {CoreError::network("timed out"), SignInFailure::Unreachable},
      {AccountError::oauth("access_denied"), SignInFailure::Cancelled},
      {AccountError::oauth("invalid_grant"), SignInFailure::Other},
      {AccountError::oauth("access_denied_later"), SignInFailure::Other},
      {AccountError(AccountError::LoginStateMismatch{}), SignInFailure::Cancelled},
      {AccountError(AccountError::DeviceCodeExpired{}), SignInFailure::Expired},
      {CoreError::server(ErrorCode::TressavoNotEnabled, "not enabled"), SignInFailure::NotEnabled},
      {CoreError::server(ErrorCode::Forbidden, "no"), SignInFailure::Other},
      {AccountError(AccountError::TokenRejected{}), SignInFailure::Other},
      {AccountError::protocol("bad body"), SignInFailure::Other},
      {AccountError::secret_store("locked"), SignInFailure::Other},
      {CoreError::store("disk full"), SignInFailure::Other},
      {CoreError::invalid("unknown sign-in"), SignInFailure::Other},
      {CoreError(CoreError::RuntimeStopped{}), SignInFailure::Other},
  };
  // Comparing names instead of enum values makes a mismatch print readable words.
  for (const auto& c : cases)
    EXPECT_EQ(sign_in_failure_name(sign_in_failure_for(c.error)), sign_in_failure_name(c.reason))
        << c.error.text();
}

TEST(FailedSignIn, TextsAndNamesInVariantOrder) {
  std::vector<std::string_view> texts, names;
  // Walks the enum by number, which relies on values without gaps and on Other being the last. A
  // variant added before Other makes the lists longer and fails the test until both are extended;
  // one added after it would not be visited.
  for (int i = 0; i <= static_cast<int>(SignInFailure::Other); ++i) {
    texts.push_back(sign_in_failure_text(static_cast<SignInFailure>(i)));
    names.push_back(sign_in_failure_name(static_cast<SignInFailure>(i)));
  }
  EXPECT_EQ(texts,
            (std::vector<std::string_view>{"notFound", "dnsMissing", "unreachable", "cancelled",
                                           "expired", "notEnabled", "alreadyAdded", "other"}));
  EXPECT_EQ(names,
            (std::vector<std::string_view>{"NotFound", "DnsMissing", "Unreachable", "Cancelled",
                                           "Expired", "NotEnabled", "AlreadyAdded", "Other"}));
}

// Lives outside the test because capture_line is a plain function and has no captures to reach a
// local. Each test that uses it must clear it first.
std::vector<std::string> captured;
void capture_line(common::LogLevel level, std::string_view message,
                  std::span<const common::LogField> fields) {
  // Fields are appended as name=value in the order they were logged, so that order is part of the
  // expected text.
  std::string line = (level == common::LogLevel::info ? "info " : "other ") + std::string(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  captured.push_back(line);
}

TEST(FailedSignIn, ReportLogsTheErrorAndTheReason) {
  captured.clear();
  // The sink is set around the one call only, so lines logged elsewhere do not end up in the
  // comparison.
  common::set_log_sink(capture_line);
  auto reason = report_sign_in_failure(AccountError::oauth("access_denied"));
  common::set_log_sink(nullptr);
  EXPECT_EQ(reason, SignInFailure::Cancelled);
  EXPECT_EQ(captured, (std::vector<std::string>{
                          "info sign-in failed error=oauth: access_denied reason=Cancelled"}));
}

}  // namespace
}  // namespace tressavo::core::manager

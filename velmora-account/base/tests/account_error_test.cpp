/*
 * Pins down the text of AccountError and its rules of equality. The first test runs a table of
 * errors through text() and to_string(), the second compares values and looks inside the variant
 * with is and get_if.
 */
#include "velmora/account/account_error.hpp"

#include <gtest/gtest.h>

namespace velmora::account {
namespace {

TEST(AccountError, TextOfEveryVariant) {
  struct Case {
    AccountError error;
    const char* text;
  };
  // The second oauth case has a description that must not show up in the text. The last case has
  // an empty message and still keeps the prefix, colon and space.
  const Case cases[] = {
      {AccountError::invalid("bad url"), "invalid: bad url"},
      {AccountError::network("connection refused"), "network: connection refused"},
      {AccountError::protocol("truncated reply"), "protocol: truncated reply"},
      {AccountError::NoEnvironment{}, "no velmora environment found"},
      {AccountError::DnsRecordMissing{}, "tressavo DNS record missing"},
      {AccountError::oauth("invalid_grant"), "oauth: invalid_grant"},
      {AccountError::oauth("access_denied", "The user refused the request"),
       "oauth: access_denied"},
      {AccountError::TokenRejected{}, "token rejected"},
      {AccountError::AccountNotActive{}, "account not active"},
      {AccountError::LoginStateMismatch{}, "login state mismatch"},
      {AccountError::DeviceCodeExpired{}, "device code expired"},
      {AccountError::secret_store("locked"), "secret store: locked"},
      {AccountError::network(""), "network: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    // to_string must agree with text(), so both are held against the same string.
    EXPECT_EQ(to_string(c.error), c.text);
  }
}

TEST(AccountError, ComparesByVariantAndText) {
  EXPECT_EQ(AccountError::network("x"), AccountError(AccountError::Network{"x"}));
  EXPECT_NE(AccountError::network("x"), AccountError::network("y"));
  // The same message under another variant is a different error.
  EXPECT_NE(AccountError::network("x"), AccountError::protocol("x"));
  const AccountError e = AccountError::oauth("denied");
  EXPECT_TRUE(e.is<AccountError::OAuth>());
  // ASSERT stops the test here on null, because the next lines dereference the pointer.
  ASSERT_NE(e.get_if<AccountError::OAuth>(), nullptr);
  EXPECT_EQ(e.get_if<AccountError::OAuth>()->error, "denied");
  EXPECT_EQ(e.get_if<AccountError::OAuth>()->error_description, std::nullopt);
  // The description is carried and takes part in the comparison, though it is never shown.
  const AccountError described = AccountError::oauth("denied", "no consent given");
  EXPECT_EQ(described.get_if<AccountError::OAuth>()->error_description, "no consent given");
  EXPECT_NE(described, e);
  // Asking for an alternative that is not held gives null and does not throw.
  EXPECT_EQ(e.get_if<AccountError::Network>(), nullptr);
}

}  // namespace
}  // namespace velmora::account

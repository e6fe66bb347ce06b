/*
 * Compares the JSON text of the sign-in steps, and of the events that carry them, with exact
 * strings. Each case is turned into JSON once alone and once wrapped by sign_in_event, with the
 * same expected text used for both.
 */
#include "tressavo/core/manager/sign_in_step.hpp"

#include <gtest/gtest.h>

namespace tressavo::core::manager {
namespace {

TEST(SignInStepJson, TypeFirstThenTheMembersInOrder) {
  common::Uuid id;
  id.bytes[0] = 0xab;
  id.bytes[15] = 0x01;
  common::Uuid account;
  account.bytes[15] = 0x02;
  // Every step carries the sign-in id right after its type, so the cases share this piece. Bytes 0
  // and 15 of the id show up as the leading ab and the final 01.
  const std::string s = "\"signInId\":\"ab000000-0000-0000-0000-000000000001\"";
  struct Case {
    SignInStep step;
    std::string json;
  };
  // An empty e-mail is still written as a member, not left out. The expiry counts microseconds:
  // 1,700,000,000,000,000 is 2023-11-14T22:13:20Z.
  const Case cases[] = {
      {{SignInStep::Locating{id, "a@example.test"}},
       "{\"type\":\"locating\"," + s + ",\"email\":\"a@example.test\"}"},
      {{SignInStep::Browser{id, "https://idp.example.test/auth?x=1"}},
       "{\"type\":\"browser\"," + s + ",\"url\":\"https://idp.example.test/auth?x=1\"}"},
      {{SignInStep::DeviceCode{id, "ABCD-EFGH", "https://idp.example.test/device",
                               common::Timestamp{1'700'000'000'000'000}}},
       "{\"type\":\"deviceCode\"," + s +
           ",\"userCode\":\"ABCD-EFGH\",\"verificationUrl\":\"https://idp.example.test/device\","
           "\"expiresAt\":\"2023-11-14T22:13:20Z\"}"},
      {{SignInStep::Confirm{id, "", "Ann", "Example"}},
       "{\"type\":\"confirm\"," + s +
           ",\"email\":\"\",\"displayName\":\"Ann\",\"companyName\":\"Example\"}"},
      {{SignInStep::Done{id, account}},
       "{\"type\":\"done\"," + s + ",\"account\":\"00000000-0000-0000-0000-000000000002\"}"},
      {{SignInStep::Failed{id, SignInFailure::AlreadyAdded}},
       "{\"type\":\"failed\"," + s + ",\"reason\":\"alreadyAdded\"}"},
      {{SignInStep::Failed{id, SignInFailure::NotEnabled}},
       "{\"type\":\"failed\"," + s + ",\"reason\":\"notEnabled\"}"},
      {{SignInStep::ConfirmHost{id, "idp.elsewhere.example, chat.other.example"}},
       "{\"type\":\"confirmHost\"," + s +
           ",\"host\":\"idp.elsewhere.example, chat.other.example\"}"},
  };
  for (const auto& c : cases) {
    // The dumped text is compared, not parsed values, so a change in member order fails too.
    EXPECT_EQ(sign_in_step_json(c.step).dump(), c.json);
    const auto event = sign_in_event(c.step);
    // The page's text: the step wrapped, so the event's "type" is the only one at the top.
    EXPECT_EQ(engine::event_json(event), R"({"type":"signIn","step":)" + c.json + "}");
  }
}

}  // namespace
}  // namespace tressavo::core::manager

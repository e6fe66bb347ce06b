// The answers of the account steps, as the page receives them.
#include <gtest/gtest.h>

#include "tressavo/app/commands/runtime_frame.hpp"

namespace tressavo::app::commands {
namespace {

// The `value ` prefix keeps the two outcomes apart in one string: a success holding the text of an
// error object would not compare equal to a real error.
std::string page_error(const CommandResult& r) {
  return r ? std::string("value ") + *r : core::model::write_command_error_json(r.error());
}

// The first check passes no success text and expects null, which pins the default argument. The
// closed channel and the dropped reply must give the same answer.
TEST(RuntimeFrame, EachStepAnswersItsError) {
  struct StepCase {
    RuntimeStep step;
    std::string_view answer;
  };
  for (const StepCase& c : {
           StepCase{RuntimeStep::delivered, "value null"},
           StepCase{RuntimeStep::unknown_account,
                    R"({"code":"NOT_FOUND","message":"unknown account"})"},
           StepCase{RuntimeStep::no_runtime,
                    R"({"code":"SESSION_EXPIRED","message":"sign in required"})"},
           StepCase{RuntimeStep::channel_closed,
                    R"({"code":"INTERNAL","message":"account runtime stopped"})"},
           StepCase{RuntimeStep::reply_dropped,
                    R"({"code":"INTERNAL","message":"account runtime stopped"})"},
       }) {
    EXPECT_EQ(page_error(runtime_step_answer(c.step)), c.answer);
  }
  // A success text given by the caller comes back as it is, without being quoted again.
  EXPECT_EQ(page_error(runtime_step_answer(RuntimeStep::delivered, R"({"key":"k"})")),
            R"(value {"key":"k"})");
}

// Covers each outcome: a dropped signal must look to the page like a sent one.
TEST(RuntimeFrame, SendsThatMustNotWaitAlwaysAnswerNull) {
  for (QuickSend s : {QuickSend::sent, QuickSend::full, QuickSend::closed, QuickSend::no_runtime})
    EXPECT_EQ(page_error(quick_send_answer(s)), "value null");
}

// The server's error code and text are folded into the message, while its reason becomes a key of
// its own.
TEST(RuntimeFrame, CoreErrorsKeepTheServersReasonOnly) {
  EXPECT_EQ(
      page_error(from_core(std::unexpected(
          CoreError::server(core::model::ErrorCode::NotFound, "no such channel", "archived")))),
      R"({"code":"NOT_FOUND","message":"server: NotFound: no such channel","reason":"archived"})");
  // Just the code and the absence of a reason are checked, which leaves the message wording free.
  const std::string network = page_error(from_core(std::unexpected(CoreError::network("reset"))));
  EXPECT_NE(network.find(R"("code":"UPSTREAM_UNAVAILABLE")"), std::string::npos);
  EXPECT_EQ(network.find("reason"), std::string::npos);
  EXPECT_EQ(page_error(from_core(std::string("[1]"))), "value [1]");
}

}  // namespace
}  // namespace tressavo::app::commands

// The sign-in bodies' answers: the page a step names is opened before the step is answered, a
// page that cannot open is the command's error, and every other step or error goes through as it
// is; without a core every sign-in body answers "the core did not start".
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../commands/tests/dispatch_fixture.hpp"
#include "tressavo/app/shell/command_bodies.hpp"

namespace tressavo::app::shell {
namespace {

using commands::testing::QueueExecutor;
using commands::testing::RecordingReply;
using commands::testing::ReplyState;

// One command's answer under test. The reply made by `done` shares `state`, so the test can still
// read the answer after the completion has been used up. The two queues stand in for the main loop
// and the pool, and a test runs `main` by hand before it looks at `state`.
struct Answered {
  std::shared_ptr<ReplyState> state = std::make_shared<ReplyState>();
  QueueExecutor main;
  QueueExecutor pool;
  commands::Completion done() {
    return commands::Completion(std::make_unique<RecordingReply>(state, pool), main,
                                "core_begin_sign_in");
  }
};

TEST(AnswerSignInStep, OpensTheNamedPageFirst) {
  const std::string browser =
      R"({"type":"browser","signInId":"0190a3b4-5c6d-7e8f-9012-3456789abcde","url":"https://id.example/auth?x=1"})";
  const std::string device =
      R"({"type":"deviceCode","signInId":"0190a3b4-5c6d-7e8f-9012-3456789abcde","userCode":"AB-CD","verificationUrl":"https://id.example/device","expiresAt":"2030-01-01T00:00:00Z"})";
  const std::string failed =
      R"({"type":"failed","signInId":"0190a3b4-5c6d-7e8f-9012-3456789abcde","reason":"notFound"})";
  const std::string host =
      R"({"type":"confirmHost","signInId":"0190a3b4-5c6d-7e8f-9012-3456789abcde","host":"idp.other.example"})";
  struct Case {
    core::front::Result<std::string> step;
    bool open_fails;
    std::optional<std::string> opened;  // the page asked for
    std::optional<std::string> resolved;
    std::optional<std::string> rejected;
  };
  // The JSON a rejected command carries for the error the opener below makes; code and message
  // must agree with it.
  const std::string refused =
      R"({"code":"VALIDATION_ERROR","message":"only http, https and mailto links open"})";
  // A resolved step is expected as the very text that went in. The failed and confirmHost steps
  // name no page, so the opener must stay uncalled and `open_fails` has no effect there; a
  // confirmHost step holds a bare host, not an address to open.
  const Case cases[] = {
      {browser, false, "https://id.example/auth?x=1", browser, std::nullopt},
      {device, false, "https://id.example/device", device, std::nullopt},
      {browser, true, "https://id.example/auth?x=1", std::nullopt, refused},
      {failed, false, std::nullopt, failed, std::nullopt},
      {host, false, std::nullopt, host, std::nullopt},
      {std::unexpected(core::front::core_not_started()), false, std::nullopt, std::nullopt,
       R"({"code":"INTERNAL","message":"the core did not start"})"},
  };
  for (const auto& c : cases) {
    Answered a;
    std::optional<std::string> asked;
    // Captures `asked` and `c` by reference, so it is valid only within this pass of the loop. It
    // notes the address before it decides on failure, which is why the refused case still expects
    // an opened page.
    const SignInPageOpener open = [&](std::string url, SignInPageOpened then) {
      asked = url;
      if (c.open_fails)
        return then(std::unexpected(commands::CommandError::make(
            "VALIDATION_ERROR", "only http, https and mailto links open")));
      then({});
    };
    answer_sign_in_step(c.step, open, a.done());
    // The answer is read only after the main queue has been drained.
    a.main.run_all();
    EXPECT_EQ(asked, c.opened);
    // Counts answers as well as comparing them, so a step both resolved and rejected, or answered
    // twice, fails.
    EXPECT_EQ(a.state->answers, 1);
    EXPECT_EQ(a.state->resolved, c.resolved);
    EXPECT_EQ(a.state->rejected, c.rejected);
  }
}

TEST(SignInBodiesWithoutCore, AnswerNotStarted) {
  // Nothing is put into the holder, which is the state the bodies see when start-up failed to make
  // a core.
  HeldCore held;
  ShellBodies bodies(held);
  const commands::CallContext ctx{};
  const commands::SignInArgs id{*common::Uuid::parse("0190a3b4-5c6d-7e8f-9012-3456789abcde")};
  // One set for each body, so no answer can hide that another is absent.
  Answered begin, device, confirm;
  bodies.core_begin_sign_in(ctx, {"a@b.test", std::nullopt}, begin.done());
  bodies.core_device_sign_in(ctx, id, device.done());
  bodies.core_confirm_sign_in(ctx, id, confirm.done());
  for (auto* a : {&begin, &device, &confirm}) {
    a->main.run_all();
    EXPECT_EQ(a->state->rejected, R"({"code":"INTERNAL","message":"the core did not start"})");
  }
  // Cancelling takes no completion: its error comes back as the return value, with no queue to run
  // first.
  const auto cancelled = bodies.core_cancel_sign_in(ctx, id);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "the core did not start");
}

}  // namespace
}  // namespace tressavo::app::shell

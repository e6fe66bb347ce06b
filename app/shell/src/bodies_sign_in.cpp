// The sign-in commands: the core's steps, and the pages they name opened in the person's browser
// through the link policy, on the main thread as GIO's launcher expects.
#include <memory>

#include "tressavo/app/platform/link_opener.hpp"
#include "tressavo/app/platform/main_loop.hpp"
#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/sign_in.hpp"

namespace tressavo::app::shell {
namespace {

using commands::CallContext;
using commands::CommandError;

// The program's opener: the page opens on the main loop, which then answers; no thread waits.
void open_on_main(std::string url, SignInPageOpened then) {
  // Boxed so that both the posted job and the failed post below can call it. Moved into the job
  // alone, it would be lost when the post is refused.
  auto boxed = std::make_shared<SignInPageOpened>(std::move(then));
  // The job owns the url, since it runs after this function may have returned.
  const bool posted = platform::post_to_main([boxed, url = std::move(url)] {
    auto opened = platform::open_external(url);
    if (!opened)
      return (*boxed)(
          std::unexpected(CommandError::make(opened.error().code, opened.error().message)));
    (*boxed)({});
  });
  // A refused post will not run the job, so the caller hears of the failure here instead of
  // waiting for an answer that cannot come.
  if (!posted) (*boxed)(std::unexpected(CommandError::make("INTERNAL", "the program is ending")));
}

}  // namespace

// Finishes a sign-in step for the begin and device commands. A failed step answers its error; a
// step that names no page answers its JSON at once; a step with a page answers the same JSON, but
// after the opener reports success. The opener is a parameter, and the bodies below pass
// open_on_main.
void answer_sign_in_step(core::front::Result<std::string> step, const SignInPageOpener& open,
                         commands::Completion done) {
  if (!step) return done(std::unexpected(command_error(step.error())));
  // Must read the step before its text is moved away, either on the next line or into the opener's
  // callback.
  auto page = core::front::sign_in_page_to_open(*step);
  if (!page) return done(std::move(*step));
  // The step was emitted already; a page that cannot open is the command's error (the sign-in
  // stays pending, a device-code poller keeps polling).
  auto boxed = std::make_shared<commands::Completion>(std::move(done));
  // The callback keeps the step's JSON until the page has opened, and may run after this function
  // has returned. It is mutable so that it can move the text out, which is why it must run at most
  // once.
  open(std::move(*page),
       [boxed, json = std::move(*step)](common::Result<void, CommandError> opened) mutable {
         if (!opened) return (*boxed)(std::unexpected(std::move(opened).error()));
         (*boxed)(std::move(json));
       });
}

void ShellBodies::core_begin_sign_in(const CallContext&, commands::EmailArgs args,
                                     commands::Completion done) {
  auto core = core_.manager();
  if (!core) return done(std::unexpected(command_error(core::front::core_not_started())));
  // The core's callback moves the completion out of this box, so it may run once: a second step
  // from the same call would find a moved-from completion.
  auto boxed = std::make_shared<commands::Completion>(std::move(done));
  core::front::begin_sign_in(*core, std::move(args.email), std::move(args.confirmed_host),
                             [boxed](core::front::Result<std::string> step) {
                               answer_sign_in_step(std::move(step), open_on_main,
                                                   std::move(*boxed));
                             });
}

// Continues the sign-in named by sign_in_id and ends as begin does, through answer_sign_in_step,
// so this step too can open a page before it answers.
void ShellBodies::core_device_sign_in(const CallContext&, commands::SignInArgs args,
                                      commands::Completion done) {
  auto core = core_.manager();
  if (!core) return done(std::unexpected(command_error(core::front::core_not_started())));
  auto boxed = std::make_shared<commands::Completion>(std::move(done));
  core::front::device_sign_in(
      *core, args.sign_in_id, [boxed](core::front::Result<std::string> step) {
        answer_sign_in_step(std::move(step), open_on_main, std::move(*boxed));
      });
}

// Opens no page: the core's answer goes straight to the completion, so answer_sign_in_step is not
// involved.
void ShellBodies::core_confirm_sign_in(const CallContext&, commands::SignInArgs args,
                                       commands::Completion done) {
  auto core = core_.manager();
  if (!core) return done(std::unexpected(command_error(core::front::core_not_started())));
  auto boxed = std::make_shared<commands::Completion>(std::move(done));
  core::front::confirm_sign_in(*core, args.sign_in_id,
                               [boxed](core::front::Result<std::string> id) {
                                 if (!id)
                                   return (*boxed)(std::unexpected(command_error(id.error())));
                                 (*boxed)(std::move(*id));
                               });
}

// Answers by return value, since the core's cancel gives its result directly and no callback is
// needed.
commands::CommandResult ShellBodies::core_cancel_sign_in(const CallContext&,
                                                         const commands::SignInArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  auto r = core::front::cancel_sign_in(*core, args.sign_in_id);
  if (!r) return std::unexpected(command_error(r.error()));
  return std::move(*r);
}

}  // namespace tressavo::app::shell

#pragma once
// The sign-in commands over the core: begin, device code, confirm, cancel, and the browser's
// redirect back to the program. The task calls return at once and answer through `done`
// exactly once, from any thread.
#include <functional>
#include <optional>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"

namespace tressavo::core::front {

using SignInDone = std::move_only_function<void(Result<std::string>)>;

// The step the sign-in reached as its JSON: "browser" (the URL to open), "confirmHost" (a host
// the person must accept before the sign-in begins again with `confirmed_host` set to it) or
// "failed".
void begin_sign_in(Core& core, std::string email, std::optional<std::string> confirmed_host,
                   SignInDone done);
// "deviceCode" (the verification page to open; polling runs on) or "failed".
void device_sign_in(Core& core, const Uuid& sign_in, SignInDone done);
// The new (or renewed) account's id as a JSON string; an error for an unknown or unfinished
// sign-in or a failed opening.
void confirm_sign_in(Core& core, const Uuid& sign_in, SignInDone done);
// "null", whether or not the sign-in was pending.
Result<std::string> cancel_sign_in(Core& core, const Uuid& sign_in);
// A redirect to the program's sign-in scheme: matched to its sign-in and carried on to the
// confirm step; started, not awaited.
void complete_sign_in(Core& core, std::string link);

// The page the shell opens for a step's JSON: the "url" of "browser", the "verificationUrl" of
// "deviceCode"; none for every other step.
std::optional<std::string> sign_in_page_to_open(const std::string& step_json);

}  // namespace tressavo::core::front

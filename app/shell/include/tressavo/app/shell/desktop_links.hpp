#pragma once
// The program's links with the desktop: deep links from a second launch and from the program's
// own start, the links the web view refused to follow (opened in the user's default program),
// the desktop entry that makes this program the handler of its two link schemes, and the
// bridge's desktop actions (notifications and the launcher badge over the session bus).

#include <functional>
#include <memory>
#include <string>

#include "tressavo/app/platform/app.hpp"

namespace tressavo::app::shell {

// Resumes the browser sign-in a redirect answers, with the running core's manager; started and
// not awaited. Each sign-in reaches it once however many times its redirect arrives.
using SignInCompleter = std::function<void(std::shared_ptr<void> manager, std::string link)>;

// The completer of the program: the redirect goes to the running core front's sign-in.
SignInCompleter core_sign_in_completer();

struct DesktopLinksOptions {
  SignInCompleter complete_sign_in;  // empty: a redirect has nothing to resume
  bool install_url_handler = true;   // write the desktop entry and default handlers at start
};

// Registers the handlers and the `DesktopActions` state on the builder; the launch arguments
// are read once set-up has run.
void install_desktop_links(platform::Builder& builder, DesktopLinksOptions options);

}  // namespace tressavo::app::shell

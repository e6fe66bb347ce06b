#pragma once
// Where deep links go once read: a guest invitation waits in one slot for the guest panel, a
// sign-in redirect resumes its browser sign-in. Links reach a running program by several roads
// (a second launch's arguments, the desktop's open-URL event, the start-up arguments), and the
// same link often comes by two of them; the router hands each sign-in to completion once, so a
// second redirect cannot start a second code exchange that would fail the first.
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "tressavo/app/links/link_rules.hpp"

namespace tressavo::app::links {

// A pending slot for the newest accepted guest link, for the page to take: written on the main
// thread, read by commands on any thread.
class PendingGuestLink {
 public:
  // Stores `link`; false when the slot already held exactly this link.
  bool replace(std::string link);
  std::optional<std::string> peek() const;
  std::optional<std::string> take();

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> link_;
};

struct DeepLinkHooks {
  // Stores the accepted guest link in the pending slot (the newest replaces the one before);
  // false when the slot already held exactly this link.
  std::function<bool(std::string link)> keep_guest_link;
  std::function<void()> focus_main_window;
  // Raises "shell://guest-invitation" (no payload) in every window.
  std::function<void()> emit_guest_invitation;
  // Whether the client core runs; without it a redirect has nothing to complete.
  std::function<bool()> core_started;
  // Starts the completion of the browser sign-in the redirect answers, not awaited.
  std::function<void(std::string link)> complete_sign_in;
};

class DeepLinkRouter {
 public:
  explicit DeepLinkRouter(DeepLinkHooks hooks) : hooks_(std::move(hooks)) {}

  // A second launch: its arguments (the program path first) and working directory. Brings the
  // window forward and reads every argument after the program path as a possible link.
  void on_second_instance(std::span<const std::string> arguments, std::string_view working_dir);

  // The desktop's open-URL event: a JSON array of URL texts; anything else is ignored whole.
  void on_deep_link_event(std::string_view payload);

  // One link text; never fails, never logs (a link is outside input and may be anything).
  void handle_deep_link(std::string_view link);

 private:
  DeepLinkHooks hooks_;
  std::mutex started_mutex_;
  std::set<std::string> started_sign_ins_;
};

}  // namespace tressavo::app::links

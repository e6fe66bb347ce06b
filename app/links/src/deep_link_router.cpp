/*
 * Acts on links that have been read, through hooks that may each be unset. Second launches and URL
 * events both end in handle_deep_link, which keeps and announces a guest link or starts a sign-in,
 * and drops the rest silently.
 */
#include "tressavo/app/links/deep_link_router.hpp"

#include <utility>

namespace tressavo::app::links {

bool PendingGuestLink::replace(std::string link) {
  std::lock_guard lock(mutex_);
  // An empty slot equals no link, so a link that was taken counts as new when it comes again.
  if (link_ == link) return false;
  link_ = std::move(link);
  return true;
}

std::optional<std::string> PendingGuestLink::peek() const {
  std::lock_guard lock(mutex_);
  return link_;
}

std::optional<std::string> PendingGuestLink::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(link_, std::nullopt);
}

void DeepLinkRouter::on_second_instance(std::span<const std::string> arguments,
                                        std::string_view /*working_dir*/) {
  // A link is never a relative path, so the working directory does not change what is read.
  if (hooks_.focus_main_window) hooks_.focus_main_window();
  for (std::size_t i = 1; i < arguments.size(); ++i) handle_deep_link(arguments[i]);
}

void DeepLinkRouter::on_deep_link_event(std::string_view payload) {
  const auto urls = read_deep_link_event(payload);
  if (!urls) return;
  for (const std::string& url : *urls) handle_deep_link(url);
}

void DeepLinkRouter::handle_deep_link(std::string_view text) {
  DeepLink link = read_deep_link(text);
  if (auto* guest = std::get_if<GuestInvitation>(&link)) {
    // The same link by a second road changes nothing and is not announced again.
    if (!hooks_.keep_guest_link || !hooks_.keep_guest_link(std::move(guest->inner_link))) return;
    if (hooks_.focus_main_window) hooks_.focus_main_window();
    if (hooks_.emit_guest_invitation) hooks_.emit_guest_invitation();
    return;
  }
  if (auto* redirect = std::get_if<SignInRedirect>(&link)) {
    // Checked before the key is recorded, so a redirect that came too early can still be used
    // later.
    if (!hooks_.core_started || !hooks_.core_started()) return;
    {
      std::lock_guard lock(started_mutex_);
      // Testing and recording are one step under the lock, so of two threads with the same key one
      // goes on. The hooks run after the lock is released.
      if (!started_sign_ins_.insert(redirect->sign_in_key).second) return;
    }
    if (hooks_.focus_main_window) hooks_.focus_main_window();
    if (hooks_.complete_sign_in) hooks_.complete_sign_in(std::move(redirect->link));
  }
}

}  // namespace tressavo::app::links

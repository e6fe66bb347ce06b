/*
 * Opens a link in the user's default program, after links::check_open_url() has accepted it. What
 * is launched is the checked link, not the caller's text. A refusal and a failed launch both come
 * back as a code with a message.
 */
#include "tressavo/app/platform/link_opener.hpp"

#include <gio/gio.h>

#include "tressavo/app/links/link_rules.hpp"
#include "tressavo/app/platform/own_environment.hpp"

namespace tressavo::app::platform {

common::Result<void, OpenLinkError> open_external(std::string_view text) {
  auto link = links::check_open_url(text);
  if (!link)
    return std::unexpected(OpenLinkError{std::string(links::open_url_refused_code),
                                         std::string(links::open_url_refused_message)});
  GError* error = nullptr;
  GAppLaunchContext* context = launch_context_for_others();
  const bool launched = g_app_info_launch_default_for_uri(link->c_str(), context, &error);
  // The context was created for this launch and belongs to this function, so it is released before
  // either outcome is returned.
  g_object_unref(context);
  if (!launched) {
    OpenLinkError failed{"INTERNAL", error ? error->message : "the link could not be opened"};
    g_clear_error(&error);
    return std::unexpected(std::move(failed));
  }
  return {};
}

}  // namespace tressavo::app::platform

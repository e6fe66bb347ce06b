// Any bytes as a deep link, an open-URL event and a link to open. Besides not crashing, checks
// what the shell relies on: an accepted invitation names a server that passes the service URL
// rule and carries a well-formed token, and a link cleared for opening is the trimmed input,
// within the size limit, with no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tressavo/app/links/link_rules.hpp"
#include "tressavo/app/texts/unicode_text.hpp"
#include "velmora/account/service_url.hpp"

using namespace tressavo::app::links;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const DeepLink link = read_deep_link(text);
  if (const auto* guest = std::get_if<GuestInvitation>(&link)) {
    if (size > max_link_bytes) std::abort();
    const auto server = velmora::account::normalize_server_url(guest->server);
    if (!server || server->url != guest->server) std::abort();
    if (!guest->invitation.starts_with(invitation_prefix) ||
        guest->invitation.size() != invitation_prefix.size() + invitation_token_chars)
      std::abort();
    if (guest->company.empty() || guest->company.size() > max_company_bytes) std::abort();
    if (read_deep_link(guest->inner_link).index() != 0)
      std::abort();  // the inner one is no deep link
  }
  if (const auto* redirect = std::get_if<SignInRedirect>(&link))
    if (redirect->link != text) std::abort();

  (void)read_deep_link_event(text);

  if (const auto opened = check_open_url(text)) {
    if (*opened != tressavo::app::texts::trim_white_space(text)) std::abort();
    if (opened->size() > max_link_bytes) std::abort();
    for (unsigned char c : *opened)
      if (c < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}

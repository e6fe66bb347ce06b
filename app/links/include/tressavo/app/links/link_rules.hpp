#pragma once
// Links from outside: guest invitation links of the program's own scheme, sign-in redirects of
// the browser sign-in, and the links the page asks the desktop to open. Everything here is
// outside input (a clicked link, a web page, a second launch), so each rule refuses what it does
// not recognise exactly instead of repairing it.
#include "tressavo/common/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tressavo::app::links {

// Settings of the build. The guest scheme is the application identifier ("com.velmora.Tressavo",
// schemes being case-insensitive); the redirect scheme is the one the sign-in's redirect URI
// names.
inline constexpr std::string_view guest_link_scheme = "com.velmora.tressavo";
inline constexpr std::string_view sign_in_redirect_scheme = "org.velmora.tressavo";
inline constexpr std::string_view invitation_prefix = "tvgin_";
inline constexpr std::size_t invitation_token_chars = 43;
inline constexpr std::size_t max_company_bytes = 80;
inline constexpr std::size_t max_link_bytes = 8192;

// An accepted guest invitation.
struct GuestInvitation {
  std::string inner_link;  // the invitation's own http(s) link, as stored for the guest panel
  std::string server;      // the chat server it names, normalised
  std::string company;
  std::string invitation;
  friend bool operator==(const GuestInvitation&, const GuestInvitation&) = default;
};

// A link of the program's guest scheme and path that breaks a rule, or any deep link above the
// size limit.
struct RefusedLink {
  std::string_view reason;  // "guest link too large" or "invalid guest link"
  friend bool operator==(const RefusedLink&, const RefusedLink&) = default;
};

struct SignInRedirect {
  std::string link;
  // The sign-in it answers: its "state" query value, or the whole link when it has none, so a
  // redirect that arrives twice is recognised as the same one.
  std::string sign_in_key;
  friend bool operator==(const SignInRedirect&, const SignInRedirect&) = default;
};

struct NotALink {
  friend bool operator==(const NotALink&, const NotALink&) = default;
};

using DeepLink = std::variant<NotALink, RefusedLink, GuestInvitation, SignInRedirect>;

// What one argument or event URL is.
DeepLink read_deep_link(std::string_view text);

// The URL texts of the deep-link event's payload (a JSON array of strings); nothing when the
// payload is not such an array.
std::optional<std::vector<std::string>> read_deep_link_event(std::string_view payload);

// "name=value" pairs joined by "&", "+" read as a blank and "%XX" decoded, empty pieces skipped.
std::vector<std::pair<std::string, std::string>> read_form_pairs(std::string_view text);

inline constexpr std::string_view open_url_refused_code = "VALIDATION_ERROR";
inline constexpr std::string_view open_url_refused_message =
    "only http, https and mailto links open";

struct OpenUrlRefused {
  friend bool operator==(const OpenUrlRefused&, const OpenUrlRefused&) = default;
};

// The link the desktop may open: the text trimmed of white space, when it is a mailto link or an
// http(s) link with a host and no user part. The trimmed text is what must be opened: it is the
// text that was checked.
common::Result<std::string, OpenUrlRefused> check_open_url(std::string_view text);

}  // namespace tressavo::app::links

/*
 * Sorts one outside text into a guest invitation, a sign-in redirect, a refused link or no link at
 * all. A guest link carries a complete http(s) link, percent-encoded, in its fragment; that inner
 * link is split and checked in turn, and its origin is rebuilt in one spelling before anything is
 * kept. A redirect is recognised by its scheme alone and gets a key that tells repeats apart. The
 * parts are views into the text being read, so the results copy what they keep.
 */
#include <charconv>

#include "tressavo/app/links/link_rules.hpp"
#include "url_parts.hpp"
#include "velmora/account/service_url.hpp"

namespace tressavo::app::links {
namespace {

constexpr RefusedLink too_large{"guest link too large"};
constexpr RefusedLink invalid{"invalid guest link"};

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// An empty text passes, so callers check the length themselves.
bool all_token_chars(std::string_view text) {
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// What a URL parser would have percent-encoded or refused: the inner link is stored and later
// shown and followed, so only text that needs no repair is taken.
bool is_plain_url_text(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
    if (std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// The value of the one pair named `name`; nothing when it is missing or repeated.
std::optional<std::string> single_value(
    const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : pairs) {
    if (key != name) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

struct InnerOrigin {
  std::string origin;  // scheme://host[:port], the port only when not the scheme's default
};

std::optional<InnerOrigin> read_inner_origin(const UrlParts& inner) {
  if (!inner.authority || inner.authority->empty()) return std::nullopt;
  std::string_view authority = *inner.authority;
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // user or password
  std::string_view host = authority, port;
  // A bracketed IPv6 host has colons of its own, so the port is looked for only after the "]":
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host.find('%') != std::string_view::npos) return std::nullopt;
  std::string origin = inner.scheme + "://";
  for (char c : host) origin += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port must be digits: "80x" stops early and is refused, as is 65536. An empty port
    // after the colon skips this block and counts as the default.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    const unsigned default_port = inner.scheme == "https" ? 443 : 80;
    if (value != default_port) origin += ":" + std::to_string(value);
  }
  return InnerOrigin{std::move(origin)};
}

// "." and ".." segments (also percent-encoded) would make the server text name another path
// than the one written.
bool has_dot_segment(std::string_view path) {
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/"
    const std::string_view segment = path.substr(0, path.find('/'));
    std::size_t dots = 0;
    bool only_dots = true;
    // Counts dots in either spelling: "%2E." gives 2 and is caught, "..." gives 3 and passes, and
    // an empty segment gives 0 and passes too.
    for (std::size_t i = 0; i < segment.size() && only_dots; ++i) {
      if (segment[i] == '.') {
        ++dots;
      } else if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
                 (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
        ++dots;
        i += 2;
      } else {
        only_dots = false;
      }
    }
    if (only_dots && (dots == 1 || dots == 2)) return true;
    path.remove_prefix(segment.size());
  }
  return false;
}

std::optional<GuestInvitation> read_inner_link(std::string_view text) {
  if (!is_plain_url_text(text)) return std::nullopt;
  const auto inner = split_url(text);
  if (!inner || (inner->scheme != "http" && inner->scheme != "https")) return std::nullopt;
  if (inner->query || !inner->path.ends_with("/guest") || has_dot_segment(inner->path))
    return std::nullopt;
  auto origin = read_inner_origin(*inner);
  if (!origin) return std::nullopt;

  // Drops the 6 characters of "/guest", leaving the path the server lives under: "/team/guest"
  // gives "/team", and "/guest" gives an empty path.
  const std::string_view base_path = inner->path.substr(0, inner->path.size() - 6);
  auto server = velmora::account::normalize_server_url(origin->origin + std::string(base_path));
  if (!server) return std::nullopt;

  const auto pairs = read_form_pairs(inner->fragment.value_or(""));
  auto company = single_value(pairs, "company");
  auto invitation = single_value(pairs, "invitation");
  if (!company || company->empty() || company->size() > max_company_bytes ||
      !all_token_chars(*company))
    return std::nullopt;
  // The prefix has 6 characters and the token 43, so the value must be exactly 49 long. Checking
  // the size first also keeps the substr below within the text.
  if (!invitation || invitation->size() != invitation_prefix.size() + invitation_token_chars ||
      !invitation->starts_with(invitation_prefix) ||
      !all_token_chars(std::string_view(*invitation).substr(invitation_prefix.size())))
    return std::nullopt;

  GuestInvitation accepted;
  // Built from the rebuilt origin, so links that differ only in host case or a written default
  // port are stored alike, and the pending slot sees them as the same link.
  accepted.inner_link = origin->origin + std::string(inner->path);
  if (inner->fragment) accepted.inner_link += "#" + std::string(*inner->fragment);
  accepted.server = std::move(server->url);
  accepted.company = std::move(*company);
  accepted.invitation = std::move(*invitation);
  return accepted;
}

std::optional<std::string_view> query_value_source(std::string_view link) {
  const auto parts = split_url(link);
  if (!parts || !parts->query) return std::nullopt;
  return parts->query;
}

}  // namespace

DeepLink read_deep_link(std::string_view text) {
  // The limit holds for every deep link: nothing this large is a link of ours.
  if (text.size() > max_link_bytes) return too_large;

  if (const auto outer = split_url(text); outer && outer->scheme == guest_link_scheme) {
    if (outer->path == "/guest") {
      if (outer->authority || outer->query || !is_plain_url_text(text)) return invalid;
      // Decodes the inner link once; its own fragment is decoded again when its pairs are read. An
      // "&" inside it must therefore arrive as "%26", or the "link" value would end there.
      const auto pairs = read_form_pairs(outer->fragment.value_or(""));
      const auto inner = single_value(pairs, "link");
      if (!inner) return invalid;
      auto accepted = read_inner_link(*inner);
      if (!accepted) return invalid;
      return *std::move(accepted);
    }
  }

  const auto scheme = url_scheme(text);
  if (scheme && *scheme == sign_in_redirect_scheme) {
    // The key starts as the whole link and stays so when "state" is missing, empty or repeated.
    SignInRedirect redirect{std::string(text), std::string(text)};
    if (const auto query = query_value_source(text)) {
      // "?code=c1&state=s1" gives "state:s1", so another code with the same state is the same
      // sign-in. The prefix keeps such keys apart from whole links, which begin with the redirect
      // scheme.
      if (auto state = single_value(read_form_pairs(*query), "state"); state && !state->empty())
        redirect.sign_in_key = "state:" + *state;
    }
    return redirect;
  }
  return NotALink{};
}

}  // namespace tressavo::app::links

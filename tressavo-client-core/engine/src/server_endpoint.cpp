#include "tressavo/core/engine/server_endpoint.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tressavo::core::engine {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

bool is_ip_literal(std::string_view host) {
  if (host.starts_with("[")) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return c == '.' || std::isdigit(static_cast<unsigned char>(c));
  });
}

bool valid_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

// host is name or ends with "." + name.
bool within(std::string_view host, std::string_view name) {
  if (name.empty()) return false;
  if (host == name) return true;
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

}  // namespace

std::expected<ServerEndpoint, std::string> parse_server_endpoint(std::string_view url) {
  ServerEndpoint e;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected("not an absolute URL");
  const auto scheme = lower(url.substr(0, scheme_end));
  if (scheme == "https") {
    e.tls = true;
    e.port = 443;
  } else if (scheme == "http") {
    e.tls = false;
    e.port = 80;
  } else {
    return std::unexpected("scheme must be https");
  }
  auto rest = url.substr(scheme_end + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected("query or fragment not allowed");
  }
  const auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  auto path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected("user info not allowed");
  std::string_view host_part = authority;
  std::optional<std::string_view> port_text;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("bad IPv6 literal");
    host_part = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected("bad authority");
      port_text = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host_part = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  e.host = lower(host_part);
  if (!e.host.starts_with("[") && !valid_host_name(e.host)) return std::unexpected("bad host");
  bool explicit_port = false;
  if (port_text) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port_text->data(), port_text->data() + port_text->size(), v);
    if (ec != std::errc{} || p != port_text->data() + port_text->size() || v == 0 || v > 65535) {
      return std::unexpected("bad port");
    }
    explicit_port = v != e.port;
    e.port = static_cast<std::uint16_t>(v);
  }
  if (!e.tls && !is_loopback(e.host)) return std::unexpected("plain http only to loopback");
  while (path.ends_with('/')) path.remove_suffix(1);
  e.path = std::string(path);
  e.url = scheme + "://" + e.host + (explicit_port ? ":" + std::to_string(e.port) : "") + e.path;
  return e;
}

std::expected<ServerEndpoint, std::string> moved_endpoint(
    const ServerEndpoint& current, std::string_view url,
    std::optional<std::string_view> first_party_domain) {
  auto next = parse_server_endpoint(url);
  if (!next) return next;
  if (current.tls && !next->tls) return std::unexpected("move from https to http");
  if (next->host == current.host) return next;
  if (first_party_domain && within(next->host, lower(*first_party_domain))) return next;
  // A sibling of the current host: both under the current host's parent domain, when that
  // parent still has two labels (chat.example.com may move to eu.example.com, not to com).
  if (!is_ip_literal(current.host)) {
    const auto dot = current.host.find('.');
    if (dot != std::string::npos) {
      const std::string_view parent = std::string_view(current.host).substr(dot + 1);
      if (parent.find('.') != std::string_view::npos && within(next->host, parent)) return next;
    }
  }
  return std::unexpected("host outside the account's server");
}

}  // namespace tressavo::core::engine

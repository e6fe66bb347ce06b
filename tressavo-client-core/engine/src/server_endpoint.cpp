/*
 * Turns a server URL into its parts and decides whether an account may follow a move to another
 * one. Both the first URL and the target of a move go through the same normalising parse. A move
 * must then keep https if it had it, and its host must be the same, within the first-party domain,
 * or a sibling of the current one.
 */
#include "tressavo/core/engine/server_endpoint.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tressavo/core/views/text.hpp"
#include "velmora/account/service_url.hpp"

namespace tressavo::core::engine {

namespace {

bool is_ip_literal(std::string_view host) {
  if (host.starts_with("[")) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return c == '.' || std::isdigit(static_cast<unsigned char>(c));
  });
}

// host is name or ends with "." + name.
bool within(std::string_view host, std::string_view name) {
  if (name.empty()) return false;
  if (host == name) return true;
  // The dot check keeps badexample.com out of example.com, and the size check keeps the index in
  // range.
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

}  // namespace

common::Result<ServerEndpoint, std::string> parse_server_endpoint(std::string_view url) {
  auto normal = velmora::account::normalize_server_url(url);
  if (!normal) return std::unexpected(normal.error().text());
  ServerEndpoint e;
  e.url = normal->url;
  e.host = normal->host;
  e.port = normal->port;
  e.tls = normal->https;
  e.path = std::string(normal->path());
  return e;
}

common::Result<ServerEndpoint, std::string> moved_endpoint(
    const ServerEndpoint& current, std::string_view url,
    std::optional<std::string_view> first_party_domain) {
  auto next = parse_server_endpoint(url);
  if (!next) return next;
  if (current.tls && !next->tls) return std::unexpected("move from https to http");
  // Port and path may differ here, as only the hosts are compared.
  if (next->host == current.host) return next;
  if (first_party_domain && within(next->host, views::ascii_lower(*first_party_domain)))
    return next;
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

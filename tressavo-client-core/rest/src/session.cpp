/*
 * Builds request paths and joins them to the session's base URL. Path segments come first and
 * query pairs after; once a query has begun, further segments are silently ignored.
 */
#include "tressavo/core/rest/session.hpp"

#include "velmora/account/encoding.hpp"

namespace tressavo::core::rest {

ApiPath::ApiPath(PathLiteral root) : text_(root.text()) {}

ApiPath& ApiPath::add(PathLiteral piece) {
  // Segments after the query would land inside its last value.
  if (!has_query_) text_ += piece.text();
  return *this;
}

ApiPath& ApiPath::id(const common::Uuid& id) {
  if (!has_query_) {
    text_ += '/';
    text_ += common::to_string(id);
  }
  return *this;
}

ApiPath& ApiPath::num(std::uint64_t n) {
  if (!has_query_) {
    text_ += '/';
    text_ += std::to_string(n);
  }
  return *this;
}

// The first pair opens with '?' and later ones with '&': limit 5 and then q "a" give
// "?limit=5&q=a".
void ApiPath::begin_query(QueryKey key) {
  text_ += has_query_ ? '&' : '?';
  has_query_ = true;
  text_ += key.text();
  text_ += '=';
}

// Encoding keeps a '&', '=' or '#' in the value from ending it early.
ApiPath& ApiPath::query(QueryKey key, std::string_view value) {
  begin_query(key);
  text_ += velmora::account::percent_encode(value);
  return *this;
}

ApiPath& ApiPath::query(QueryKey key, std::uint64_t value) {
  begin_query(key);
  text_ += std::to_string(value);
  return *this;
}

ApiPath& ApiPath::query(QueryKey key, const common::Uuid& value) {
  begin_query(key);
  text_ += common::to_string(value);
  return *this;
}

// Goes through the text overload so that the time's colons are encoded as well.
ApiPath& ApiPath::query(QueryKey key, common::Timestamp value) {
  const auto text = common::format_rfc3339_micros(value);
  return query(key, text.view());
}

ApiPath& ApiPath::query(QueryKey key, std::span<const common::Uuid> ids) {
  begin_query(key);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The separating commas are written unencoded.
    if (i > 0) text_ += ',';
    text_ += common::to_string(ids[i]);
  }
  return *this;
}

std::string api_url(const RestSession& session, ApiPath path) {
  std::string url;
  // 7 is the length of "/api/v1".
  url.reserve(session.base_url.size() + 7 + path.text().size());
  url += session.base_url;
  url += "/api/v1";
  url += path.text();
  return url;
}

void add_session_headers(velmora::account::HttpRequest& request, const RestSession& session) {
  request.header("x-tressavo-guest-support", "1");
  // Without an access token the request goes out unauthenticated.
  if (session.access_token) request.bearer(*session.access_token);
}

}  // namespace tressavo::core::rest

#pragma once
// What every call to the chat server's REST API takes, and how its URL and headers are formed.
//
// Paths are built from typed pieces only: fixed segments written in the code, identifiers,
// numbers and percent-encoded query values. Text from the page, a message or the server can
// therefore never add a segment, a "../" or a query of its own to an authenticated request.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tressavo/common/secret.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "velmora/account/http_client.hpp"

namespace tressavo::core::rest {

// Waits the given time on the caller's task. Tests inject one that returns at once.
using RetrySleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

struct RestSession {
  // The account's chat-server base URL, used as it is (no slash added or removed).
  std::string base_url;
  // Sent as "Bearer {token}" when present.
  std::optional<common::Secret> access_token;
  velmora::account::HttpClient http;
  // The wait between rate-limited attempts; empty: the runtime's timer.
  RetrySleep sleep = {};
  // The per-attempt limit of the generic JSON call.
  std::chrono::milliseconds json_attempt_timeout{30'000};
};

// A fixed piece of a path, written in the code: it must begin with "/" and hold only
// letters, digits and "-_./" (no "?", "%", "..", or anything that could change the target).
class PathLiteral {
 public:
  consteval PathLiteral(const char* text)  // NOLINT: built from literals on purpose
      : text_(text) {
    if (text_.empty() || text_[0] != '/') throw "a path piece begins with /";
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const char c = text_[i];
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '/' || c == '.';
      if (!ok) throw "a path piece holds letters, digits and -_./ only";
      if (c == '.' && i + 1 < text_.size() && text_[i + 1] == '.') throw "no .. in a path piece";
    }
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// A query key written in the code: letters, digits and "_".
class QueryKey {
 public:
  consteval QueryKey(const char* text) : text_(text) {  // NOLINT: built from literals
    if (text_.empty()) throw "a query key is not empty";
    for (char c : text_) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) throw "a query key holds letters, digits and _ only";
    }
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// A path under "/api/v1", with its query, e.g.
//   ApiPath("/channels").id(channel).add("/messages").query("limit", 50)
// gives "/channels/{uuid}/messages?limit=50".
class ApiPath {
 public:
  ApiPath(PathLiteral root);  // NOLINT: a literal path is a path
  ApiPath& add(PathLiteral piece);
  // "/" and the identifier in hyphenated lower-case text.
  ApiPath& id(const common::Uuid& id);
  // "/" and the number in decimal.
  ApiPath& num(std::uint64_t n);
  // "?" or "&", the key, "=" and the value percent-encoded (space as "%20").
  ApiPath& query(QueryKey key, std::string_view value);
  ApiPath& query(QueryKey key, std::uint64_t value);
  ApiPath& query(QueryKey key, const common::Uuid& value);
  // The value as RFC 3339 text, percent-encoded.
  ApiPath& query(QueryKey key, common::Timestamp value);
  // Identifiers joined by "," (which stays a plain comma).
  ApiPath& query(QueryKey key, std::span<const common::Uuid> ids);

  const std::string& text() const { return text_; }

 private:
  void begin_query(QueryKey key);
  std::string text_;
  bool has_query_ = false;
};

// The session's base URL, then "/api/v1", then the path, by plain concatenation.
std::string api_url(const RestSession& session, ApiPath path);

// "x-tressavo-guest-support: 1" always; "Authorization: Bearer {token}" (marked sensitive)
// when the session holds a token. Nothing else.
void add_session_headers(velmora::account::HttpRequest& request, const RestSession& session);

}  // namespace tressavo::core::rest

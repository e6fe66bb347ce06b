/*
 * Builds the HTTP upgrade request, finds the end of the answer's head and checks the answer. The
 * caller sends build_upgrade_request with a key, adds response bytes one at a time until
 * ws_response_head_state no longer says Incomplete, then passes a complete head and the same key
 * to check_upgrade_response. That check works out the expected accept value with
 * websocket_accept_key. Text is split into views, so the string behind them must outlive them.
 */
#include "tressavo/core/protocol/ws_handshake.hpp"

#include <openssl/evp.h>

#include <array>
#include <vector>

namespace tressavo::core::protocol {
namespace {

constexpr std::string_view accept_name = "sec-websocket-accept";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Gives at least one piece, even for empty text, so lines.front() is valid below. The pieces point
// into s.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    if (at == std::string_view::npos) {
      parts.push_back(s);
      return parts;
    }
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

// At s[i]: the length of the valid UTF-8 sequence there (`valid` true), or else the length of
// the longest start of one (at least 1), which is replaced as one unit: a sequence cut short
// gives one U+FFFD, not one per byte.
struct Utf8Run {
  std::size_t length;
  bool valid;
};

// Example: E2 82 41 gives {2, false}, since E2 wants three bytes and 41 is no continuation; 41 is
// then read on its own.
Utf8Run utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {1, true};
  std::size_t n;
  // The narrower limits of the second byte keep out overlong forms (E0, F0), surrogates (ED) and
  // values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    const unsigned char first = k == 1 ? lo : 0x80, last = k == 1 ? hi : 0xBF;
    if (b(i + k) < first || b(i + k) > last) break;
  }
  return {k, k == n};
}

}  // namespace

std::string ws_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Run run = utf8_sequence(bytes, i);
    if (run.valid) {
      out.append(bytes.substr(i, run.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += run.length;
  }
  return out;
}

std::string ws_base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  // Also writes a terminating NUL, which lands on the string's own terminator. 16 bytes give 24
  // characters and a 20-byte SHA-1 digest gives 28.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string websocket_accept_key(std::string_view key) {
  std::string input(key);
  input.append(ws_guid);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1) {
    // No accept value can match an empty expectation, so a broken digest fails the handshake.
    return {};
  }
  return ws_base64(std::span<const std::uint8_t>(digest.data(), len));
}

// Port 443 without TLS is not a default, so it is written out: host:443.
std::string ws_host_value(std::string_view host, std::uint16_t port, bool tls) {
  std::string value(host);
  if ((tls && port == 443) || (!tls && port == 80)) return value;
  value.push_back(':');
  value.append(std::to_string(port));
  return value;
}

std::string build_upgrade_request(std::string_view host_value, std::string_view path,
                                  std::string_view key) {
  std::string r;
  // 160 covers the 114 bytes of fixed text and a 24-character key.
  r.reserve(160 + host_value.size() + path.size());
  r.append("GET ").append(path).append(" HTTP/1.1\r\n");
  r.append("Host: ").append(host_value).append("\r\n");
  r.append("Upgrade: websocket\r\n");
  r.append("Connection: Upgrade\r\n");
  r.append("Sec-WebSocket-Key: ").append(key).append("\r\n");
  r.append("Sec-WebSocket-Version: 13\r\n");
  r.append("\r\n");
  return r;
}

// Looks at the end of the buffer alone, so adding several bytes at once could step over the empty
// line. Complete is tested first: a head of just ws_head_max bytes still counts.
WsHeadState ws_response_head_state(std::string_view buffer) {
  if (buffer.size() >= 4 && buffer.ends_with("\r\n\r\n")) return WsHeadState::Complete;
  if (buffer.size() >= ws_head_max) return WsHeadState::TooLarge;
  return WsHeadState::Incomplete;
}

common::Result<void, WsError> check_upgrade_response(std::string_view head, std::string_view key) {
  const std::string text = ws_utf8_lossy(head);
  const auto lines = split(text, "\r\n");
  const std::string_view status = lines.front();
  const auto pieces = split(status, " ");
  if (pieces.size() < 2 || pieces[1] != "101") {
    return std::unexpected(WsError::network("websocket upgrade refused: " + std::string(status)));
  }
  const std::string expected = websocket_accept_key(key);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // The first colon must come right after 20 characters, the length of the header name, so the
    // substr calls below stay within the line.
    if (line.find(':') != accept_name.size()) continue;
    if (!equals_ignore_case(line.substr(0, accept_name.size()), accept_name)) continue;
    // Base64 is case-sensitive, so the value is compared exactly. An empty expected value comes
    // from a failed digest and must not match an empty header. A wrong value does not end the
    // search.
    if (!expected.empty() && trim(line.substr(accept_name.size() + 1)) == expected) return {};
  }
  return std::unexpected(WsError::protocol("websocket handshake: bad Sec-WebSocket-Accept"));
}

}  // namespace tressavo::core::protocol

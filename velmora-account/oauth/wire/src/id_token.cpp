/*
 * Reads the claims of an ID token and ties them to one sign-in. The token is cut at its first two
 * dots, the middle part is decoded and parsed as JSON, and the three claims are copied out. The
 * check then compares issuer, audience and nonce in that order and reports the first that differs.
 */
#include "velmora/account/id_token.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velmora::account {
namespace {

// base64url without padding, as JWS writes its parts; none on any other byte.
std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  // The low `bits` bits of acc are still to be written; older ones shift out of the top unused.
  // For "TWE", T leaves 6 bits, W makes 12 and yields 'M' with 4 left, E makes 10 and yields 'a'
  // with 2 left.
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '-') v = 62;
    if (c == '_') v = 63;
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // one stray character: not a whole byte
  return out;
}

}  // namespace

Result<IdTokenClaims, std::string> read_id_token_claims(std::string_view token) {
  const auto first = token.find('.');
  // Carries npos through, because npos + 1 would wrap to 0 and restart the search at the front.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected("not a compact JWS");
  const auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload) return std::unexpected("payload is not base64url");
  // With exceptions off, malformed text gives a discarded value, which is not an object either, so
  // the next test covers both cases.
  const auto doc = nlohmann::json::parse(*payload, nullptr, false);
  if (!doc.is_object()) return std::unexpected("payload is not a JSON object");
  IdTokenClaims out;
  const auto iss = doc.find("iss");
  if (iss == doc.end() || !iss->is_string()) return std::unexpected("no iss");
  out.iss = iss->get<std::string>();
  const auto aud = doc.find("aud");
  if (aud != doc.end() && aud->is_string()) {
    out.aud.push_back(aud->get<std::string>());
  } else if (aud != doc.end() && aud->is_array()) {
    // An empty list passes here and fails later as an audience mismatch.
    for (const auto& a : *aud) {
      if (!a.is_string()) return std::unexpected("aud is not a list of texts");
      out.aud.push_back(a.get<std::string>());
    }
  } else {
    return std::unexpected("no aud");
  }
  // A missing nonce is no error at this stage; check_id_token refuses it. A null one fails as not
  // a text.
  if (const auto nonce = doc.find("nonce"); nonce != doc.end()) {
    if (!nonce->is_string()) return std::unexpected("nonce is not a text");
    out.nonce = nonce->get<std::string>();
  }
  return out;
}

Result<void, AccountError> check_id_token(std::string_view token, std::string_view issuer,
                                          std::string_view client_id,
                                          const tressavo::common::Secret& nonce) {
  const auto fail = [](std::string_view why) {
    return std::unexpected(AccountError::protocol("id token: " + std::string(why)));
  };
  auto claims = read_id_token_claims(token);
  if (!claims) return fail(claims.error());
  // The issuer as discovery checked it, with or without the trailing slash some providers keep.
  const auto bare = [](std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
  };
  // Apart from trailing slashes the match is exact, letter case included.
  if (bare(claims->iss) != bare(issuer)) return fail("issuer mismatch");
  if (std::ranges::find(claims->aud, client_id) == claims->aud.end())
    return fail("audience mismatch");
  if (!claims->nonce || !(tressavo::common::Secret(*claims->nonce) == nonce))
    return fail("nonce mismatch");
  return {};
}

}  // namespace velmora::account

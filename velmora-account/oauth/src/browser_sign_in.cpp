/*
 * Runs the browser half of an OAuth sign-in: build_authorization_request makes the URL to open
 * together with the one-time secrets, and complete_browser_sign_in turns the redirect that comes
 * back into tokens. Between the two, the secrets wait in PendingSignIns, whose methods take lock_
 * for the length of one call, so none of them holds it across a request. The sign-in must be
 * inserted before its callback arrives, since the callback is matched to it by redirect URI and
 * state. The same map also carries the polling mark of device sign-ins.
 */
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "velmora/account/encoding.hpp"
#include "velmora/account/id_token.hpp"
#include "velmora/account/sign_in.hpp"

namespace velmora::account {

// RAND_bytes returns 1 on success and 0 or -1 on failure, so the comparison with 1 keeps a -1 from
// counting as true.
bool os_random(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

Result<AuthorizationRequest, AccountError> build_authorization_request(const OAuthClient& client,
                                                                       std::string_view login_hint,
                                                                       const RandomSource& random) {
  // 32 bytes make 43 characters of unpadded base64url, the shortest code verifier PKCE allows; a
  // smaller buffer would be refused by a conforming provider.
  unsigned char verifier_bytes[32];
  unsigned char state_bytes[16];
  unsigned char nonce_bytes[16];
  if (!random(verifier_bytes) || !random(state_bytes) || !random(nonce_bytes)) {
    return std::unexpected(AccountError::invalid("the system random source failed"));
  }
  AuthorizationRequest out;
  out.code_verifier = Secret(base64_encode(verifier_bytes, base64_url_safe, false));
  out.state = Secret(base64_encode(state_bytes, base64_url_safe, false));
  out.nonce = Secret(base64_encode(nonce_bytes, base64_url_safe, false));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  const std::string& v = out.code_verifier.expose();
  // The hash covers the encoded verifier text, not the 32 raw bytes, because the provider hashes
  // the code_verifier string it later receives from complete_browser_sign_in.
  SHA256(reinterpret_cast<const unsigned char*>(v.data()), v.size(), digest);
  const std::string challenge = base64_encode(digest, base64_url_safe, false);
  const std::string query = form_encode({
      {"response_type", "code"},
      {"client_id", client.client_id},
      {"redirect_uri", client.redirect_uri},
      {"scope", kSignInScope},
      {"state", out.state.expose()},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"login_hint", login_hint},
      {"prompt", "consent"},
      {"nonce", out.nonce.expose()},
  });
  out.url = client.authorization_endpoint;
  // An endpoint may already have a query: "/auth?tenant=a" is continued with '&', "/auth" with
  // '?'.
  out.url += client.authorization_endpoint.find('?') == std::string::npos ? '?' : '&';
  out.url += query;
  return out;
}

// Accepts the redirect URI alone or followed by a query. The prefix test is not enough by itself:
// for "app:/oauth" the text "app:/oauthx?code=1" also starts right, and is refused because 'x' is
// not '?'. A callback with nothing after the URI gives empty params, not an error, so callers must
// check the fields they need.
Result<CallbackParams, AccountError> parse_callback(std::string_view callback,
                                                    std::string_view redirect_uri) {
  const auto not_ours = [] {
    return std::unexpected(AccountError::invalid("callback is not the velmora redirect URI"));
  };
  if (!callback.starts_with(redirect_uri)) return not_ours();
  std::string_view rest = callback.substr(redirect_uri.size());
  CallbackParams out;
  if (rest.empty()) return out;
  if (rest.front() != '?') return not_ours();
  std::string_view query = rest.substr(1);
  // Cuts off a fragment, which would otherwise end up in the last value; without a '#' find gives
  // npos and the whole query stays.
  query = query.substr(0, query.find('#'));
  // Pieces are split first and decoded after, so an encoded %26 or %3D inside a value does not
  // split it. In "a=1&&code=x" the empty piece is skipped, a key without '=' gets an empty value,
  // and of a repeated key the last one wins.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string key = form_decode(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    if (key == "code") {
      out.code = std::move(value);
    } else if (key == "state") {
      out.state = std::move(value);
    } else if (key == "error") {
      out.error = std::move(value);
    } else if (key == "error_description") {
      out.error_description = std::move(value);
    }
  }
  return out;
}

// Inserting an id that is already there replaces the whole entry, its claimed and polling marks
// included.
void PendingSignIns::insert(const Uuid& id, PendingSignIn entry) {
  std::lock_guard guard(lock_);
  entries_.insert_or_assign(id, Entry{std::move(entry)});
}

bool PendingSignIns::remove(const Uuid& id) {
  std::lock_guard guard(lock_);
  return entries_.erase(id) > 0;
}

bool PendingSignIns::contains(const Uuid& id) const {
  std::lock_guard guard(lock_);
  return entries_.contains(id);
}

// Returns a copy, so the caller can use the client after the lock is released and even after the
// sign-in is removed.
std::optional<OAuthClient> PendingSignIns::client_of(const Uuid& id) const {
  std::lock_guard guard(lock_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.sign_in.client;
}

// Finds the sign-in a callback belongs to and marks it within the same lock, so of two deliveries
// of one callback a single caller gets the code. Each entry is tried with its own redirect URI.
// The entry stays in the map, and Claimed holds copies, so removing the sign-in during the token
// exchange does not disturb it.
std::optional<PendingSignIns::Claimed> PendingSignIns::claim_callback(std::string_view callback) {
  std::lock_guard guard(lock_);
  for (auto& [id, entry] : entries_) {
    if (entry.code_claimed) continue;
    auto params = parse_callback(callback, entry.sign_in.redirect_uri);
    if (!params || !params->state) continue;
    if (!(Secret(*params->state) == entry.sign_in.state)) continue;
    entry.code_claimed = true;
    return Claimed{id,
                   entry.sign_in.client,
                   entry.sign_in.code_verifier,
                   entry.sign_in.redirect_uri,
                   entry.sign_in.nonce,
                   std::move(*params)};
  }
  return std::nullopt;
}

// Test and mark happen under one lock, so two pollers cannot both start. False means either an
// unknown id or a poll already running; poll_device_token tells them apart with contains.
bool PendingSignIns::start_device_poll(const Uuid& id) {
  std::lock_guard guard(lock_);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.device_polling) return false;
  it->second.device_polling = true;
  return true;
}

// Does nothing for an id removed meanwhile, so a poller may call it after a cancel.
void PendingSignIns::end_device_poll(const Uuid& id) {
  std::lock_guard guard(lock_);
  const auto it = entries_.find(id);
  if (it != entries_.end()) it->second.device_polling = false;
}

// Claims the callback, then exchanges its code. The claim is not undone on failure: delivering the
// same callback again ends in LoginStateMismatch, and the user has to start a new sign-in.
boost::asio::awaitable<SignInOutcome> complete_browser_sign_in(PendingSignIns& pending,
                                                               std::string callback,
                                                               WallClock now) {
  auto claimed = pending.claim_callback(callback);
  // Without a match there is no sign-in to report on, hence the empty Uuid; the outcomes below
  // carry the claimed id.
  if (!claimed)
    co_return SignInOutcome{Uuid{}, std::unexpected(AccountError::LoginStateMismatch{})};
  const CallbackParams& params = claimed->params;
  if (params.error) {
    co_return SignInOutcome{
        claimed->id, std::unexpected(AccountError::oauth(*params.error, params.error_description))};
  }
  if (!params.code) {
    co_return SignInOutcome{claimed->id,
                            std::unexpected(AccountError::protocol("callback without code"))};
  }
  // Built before the co_await: g++ 12 cannot keep a braced list of literals in a coroutine.
  FormPairs pairs;
  pairs.emplace_back("grant_type", "authorization_code");
  pairs.emplace_back("code", *params.code);
  pairs.emplace_back("redirect_uri", claimed->redirect_uri);
  pairs.emplace_back("client_id", claimed->client.client_id);
  pairs.emplace_back("code_verifier", claimed->code_verifier.expose());
  auto tokens = co_await request_token(claimed->client, std::move(pairs), now);
  // Runs when the reply has an id token and the sign-in has a nonce; a failed check replaces the
  // whole outcome, so the tokens received with it are dropped.
  if (tokens && tokens->id_token && !claimed->nonce.expose().empty()) {
    if (auto checked = check_id_token(tokens->id_token->expose(), claimed->client.issuer.url,
                                      claimed->client.client_id, claimed->nonce);
        !checked) {
      co_return SignInOutcome{claimed->id, std::unexpected(std::move(checked).error())};
    }
  }
  co_return SignInOutcome{claimed->id, std::move(tokens)};
}

}  // namespace velmora::account

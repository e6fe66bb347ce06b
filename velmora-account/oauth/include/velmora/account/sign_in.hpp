#pragma once
// Sign-ins in progress and the two ways to finish one: the browser redirect (authorization code
// with PKCE S256) and the device code. Both end in a TokenSet; opening the chat session with it
// is the caller's next step.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tressavo/common/secret.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "velmora/account/oauth_client.hpp"

namespace velmora::account {

using tressavo::common::Uuid;

// Fills the span with bytes from the operating system's random source; false when it failed.
using RandomSource = std::function<bool(std::span<unsigned char>)>;
bool os_random(std::span<unsigned char> out);

struct AuthorizationRequest {
  std::string url;
  Secret state;
  Secret code_verifier;
  Secret nonce;
};

// The authorization URL with a fresh PKCE verifier, state and nonce (some providers refuse a
// request without a nonce; the ID token must carry it back). Asks with prompt=consent beside
// offline_access: without it compliant providers grant no refresh token (OpenID Connect Core
// 11). A failing random source gives an error, never a predictable value.
Result<AuthorizationRequest, AccountError> build_authorization_request(
    const OAuthClient& client, std::string_view login_hint, const RandomSource& random = os_random);

struct CallbackParams {
  std::optional<std::string> code, state, error, error_description;
};

// The query of a redirect to `redirect_uri`; a fragment is ignored.
Result<CallbackParams, AccountError> parse_callback(std::string_view callback,
                                                    std::string_view redirect_uri);

struct PendingSignIn {
  std::string email;
  OAuthClient client;
  std::string authorize_url;
  Secret state;
  Secret code_verifier;
  std::string redirect_uri;
  Secret nonce;  // empty: the ID token is not checked for one
};

// The map of sign-ins in progress, behind one lock that is never held across a request.
class PendingSignIns {
 public:
  // Replaces and drops an entry already under the id.
  void insert(const Uuid& id, PendingSignIn entry);
  bool remove(const Uuid& id);
  bool contains(const Uuid& id) const;
  std::optional<OAuthClient> client_of(const Uuid& id) const;

  struct Claimed {
    Uuid id;
    OAuthClient client;
    Secret code_verifier;
    std::string redirect_uri;
    Secret nonce;
    CallbackParams params;
  };
  // The sign-in whose redirect URI and state the callback carries, claimed for this callback
  // alone: a second callback of the same sign-in (a repeated deep link) finds no match, so a
  // code is redeemed once and the loser cannot end the winner's sign-in.
  std::optional<Claimed> claim_callback(std::string_view callback);

  // Marks the one device-code poller of a sign-in; false when the sign-in is gone or already
  // has one.
  bool start_device_poll(const Uuid& id);
  void end_device_poll(const Uuid& id);

 private:
  struct Entry {
    PendingSignIn sign_in;
    bool code_claimed = false;
    bool device_polling = false;
  };
  struct Less {
    bool operator()(const Uuid& a, const Uuid& b) const { return a.bytes < b.bytes; }
  };
  mutable std::mutex lock_;
  std::map<Uuid, Entry, Less> entries_;
};

struct SignInOutcome {
  Uuid id;  // nil when no pending sign-in accepted the callback
  Result<TokenSet, AccountError> tokens;
};

// Matches the redirect to its sign-in and redeems the code; an ID token in the reply must be
// this client's from this issuer with the sign-in's nonce.
boost::asio::awaitable<SignInOutcome> complete_browser_sign_in(PendingSignIns& pending,
                                                               std::string callback,
                                                               WallClock now = system_now);

// Device code sign-in.
// Longest device-code lifetime believed; a provider's larger value (or one that would
// overflow the clock) is cut to it.
inline constexpr std::chrono::seconds kMaxDeviceCodeLifetime{3'600};

struct DeviceGrant {
  Secret device_code;
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::chrono::seconds interval{5};
  std::chrono::system_clock::time_point deadline;
};

// The 200 body of the device authorization endpoint, read at `now`.
Result<DeviceGrant, AccountError> device_grant_from_body(std::string_view body,
                                                         std::chrono::system_clock::time_point now);

boost::asio::awaitable<Result<DeviceGrant, AccountError>> request_device_code(
    const OAuthClient& client, WallClock now = system_now);

struct DeviceStep {
  std::string user_code;
  std::string verification_url;            // the complete URI when given
  tressavo::common::Timestamp expires_at;  // whole seconds
};
DeviceStep device_step_of(const DeviceGrant& grant);

struct PollTiming {
  WallClock now = system_now;
  // Waits the given time; tests advance a fake clock instead.
  std::function<boost::asio::awaitable<void>(std::chrono::seconds)> sleep;
};
// A timer on the caller's executor.
PollTiming real_poll_timing();

// Polls the token endpoint until approval, refusal or expiry. None when the sign-in was
// cancelled (removed) meanwhile: polling stops then, without another request.
boost::asio::awaitable<std::optional<Result<TokenSet, AccountError>>> poll_device_token(
    PendingSignIns& pending, Uuid id, OAuthClient client, DeviceGrant grant, PollTiming timing);

}  // namespace velmora::account

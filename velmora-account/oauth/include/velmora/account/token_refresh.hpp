#pragma once
// A new access token for an open account: the stored refresh token redeemed at the provider,
// the new access token checked by introspection, a rotated refresh token stored.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/account/oauth_client.hpp"
#include "velmora/account/secret_store.hpp"

namespace velmora::account {

// Closed when an account's secrets are deleted (removal, sign-out). A refresh under way then
// writes no rotated token back into the store, and one that starts later redeems nothing: the
// same identity signed in again has a new token that this state must not retire at the provider.
struct SecretWriteGate {
  std::mutex lock;  // held across the one write it lets through, on the blocking pool only
  std::atomic<bool> closed = false;  // read without the lock, set under it
  // Waits for a write under way; later writes are refused.
  void close() {
    std::lock_guard guard(lock);
    closed = true;
  }
};

// The sign-in state of one open account that refreshes read.
struct AccountAuth {
  explicit AccountAuth(HttpClient client) : http(std::move(client)) {}

  ServiceUrl issuer;
  std::string secret_key;  // refresh_token_key(issuer, sub), or "guest-device:{id}"
  std::optional<WebOAuthConfig> web_config;
  HttpClient http;
  std::shared_ptr<SecretStore> secrets;
  boost::asio::any_io_executor blocking;  // where secret-store calls run
  std::shared_ptr<SecretWriteGate> write_gate;  // none: the state is never retired
  WallClock now = system_now;

  std::mutex lock;  // guards the two fields below, never held across a request
  std::optional<OAuthClient> client_cache;
  // A rotated refresh token whose write failed: the provider has already retired the old
  // one, so this is the only valid token left. Used, and written again, by the next refresh.
  std::optional<Secret> unsaved_refresh_token;
};

struct AccessToken {
  Secret token;
  std::chrono::system_clock::time_point expires_at;
};

// Why a refresh failed.
struct RefreshFailure {
  enum class Kind {
    // The account must be signed in again: no refresh material, the provider refused the
    // refresh token (is_refresh_refusal), or its introspection says the new token is not
    // active; a failed introspection call is no such answer. The account's
    // local data stays: only the chat server's own revocation may wipe it.
    SignInRequired,
    Invalid,  // the issuer is not in the web sign-in configuration
    Account,  // any other failure, `error` says which
  };
  Kind kind;
  std::optional<AccountError> error;
  std::string text;
};

// Attempts at writing a rotated refresh token before the refresh reports the failure.
inline constexpr int kRotationWriteAttempts = 3;

boost::asio::awaitable<Result<AccessToken, RefreshFailure>> refresh_access_token(
    std::shared_ptr<AccountAuth> auth);

// POST of the access token to the client's introspection endpoint: true when active. The
// refresh logs a failed call and keeps its token.
boost::asio::awaitable<Result<bool, AccountError>> introspect(const OAuthClient& client,
                                                              const Secret& access_token);

}  // namespace velmora::account

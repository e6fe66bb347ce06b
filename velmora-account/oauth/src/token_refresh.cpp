#include "velmora/account/token_refresh.hpp"

#include <algorithm>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "velmora/account/encoding.hpp"
#include "velmora/account/oauth_records.hpp"

namespace velmora::account {
namespace {

RefreshFailure sign_in_required(std::optional<AccountError> why = std::nullopt) {
  return RefreshFailure{RefreshFailure::Kind::SignInRequired, std::move(why), "sign in required"};
}
RefreshFailure account_failure(AccountError e) {
  std::string text = e.text();
  return RefreshFailure{RefreshFailure::Kind::Account, std::move(e), std::move(text)};
}

bool retired(const AccountAuth& auth) { return auth.write_gate && auth.write_gate->closed; }

// A closed gate fails the write at once (no retry); the caller then sees the state retired.
boost::asio::awaitable<Result<void, AccountError>> store_secret(AccountAuth& auth,
                                                                const Secret& value) {
  auto write = [&]() -> Result<void, AccountError> {
    if (!auth.write_gate) return auth.secrets->set(auth.secret_key, value);
    std::lock_guard guard(auth.write_gate->lock);
    if (auth.write_gate->closed) {
      return std::unexpected(AccountError::secret_store("the account's secrets were removed"));
    }
    return auth.secrets->set(auth.secret_key, value);
  };
  Result<void, AccountError> last = co_await on_blocking_pool(auth.blocking, write);
  for (int attempt = 1; attempt < kRotationWriteAttempts && !last && !retired(auth); ++attempt)
    last = co_await on_blocking_pool(auth.blocking, write);
  co_return last;
}

}  // namespace

boost::asio::awaitable<Result<bool, AccountError>> introspect(const OAuthClient& client,
                                                              const Secret& access_token) {
  HttpRequest request;
  request.method = "POST";
  request.url = client.introspection_endpoint;
  request.bearer(access_token);
  request.header("Content-Type", "application/x-www-form-urlencoded");
  request.header("Accept", "application/json");
  const FormPair form[] = {{"token", access_token.expose()}};
  request.body = form_encode(form);
  auto response = co_await client.http.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  CO_TRY(auto body, co_await check_status(std::move(*response)));
  auto reply = read_introspection(body);
  if (!reply) co_return std::unexpected(AccountError::protocol("introspect: " + reply.error()));
  co_return reply->active;
}

boost::asio::awaitable<Result<AccessToken, RefreshFailure>> refresh_access_token(
    std::shared_ptr<AccountAuth> auth) {
  // Every path reads the secret store on the blocking pool; without either the state is not
  // usable, which is the caller's mistake and said so rather than crashing.
  if (!auth->secrets || !auth->blocking) {
    co_return std::unexpected(
        RefreshFailure{RefreshFailure::Kind::Invalid, std::nullopt,
                       "sign-in state without its secret store or blocking executor"});
  }
  if (retired(*auth)) co_return std::unexpected(sign_in_required());
  // A guest identity keeps its access token itself; nothing is asked of a provider.
  if (auth->issuer.path().find("/guest/identity/") != std::string_view::npos) {
    auto stored = co_await on_blocking_pool(auth->blocking,
                                            [&] { return auth->secrets->get(auth->secret_key); });
    if (!stored) co_return std::unexpected(account_failure(stored.error()));
    if (!*stored) co_return std::unexpected(sign_in_required());
    co_return AccessToken{std::move(**stored), auth->now() + std::chrono::seconds(3600)};
  }

  std::optional<OAuthClient> client;
  {
    std::lock_guard guard(auth->lock);
    client = auth->client_cache;
  }
  if (!client) {
    Result<OAuthClient, AccountError> found = std::unexpected(AccountError::invalid(""));
    if (auth->web_config) {
      const auto& allowed = auth->web_config->allowed_issuers;
      if (std::find(allowed.begin(), allowed.end(), auth->issuer.url) == allowed.end()) {
        co_return std::unexpected(RefreshFailure{RefreshFailure::Kind::Invalid, std::nullopt,
                                                 "issuer is not configured for web login"});
      }
      found = co_await discover_issuer(auth->http, auth->issuer, auth->web_config->client_id);
      if (found) {
        found = with_web_redirect(std::move(*found), auth->web_config->web_redirect_uri,
                                  auth->web_config->client_secret);
      }
    } else {
      found = co_await discover_issuer(auth->http, auth->issuer, std::string(kDesktopClientId));
    }
    if (!found) co_return std::unexpected(account_failure(found.error()));
    client = std::move(*found);
    std::lock_guard guard(auth->lock);
    auth->client_cache = client;
  }

  // The refresh token: one that was rotated but not yet written comes first.
  std::optional<Secret> current;
  {
    std::lock_guard guard(auth->lock);
    current = auth->unsaved_refresh_token;
  }
  if (current) {
    if (co_await store_secret(*auth, *current)) {
      std::lock_guard guard(auth->lock);
      if (auth->unsaved_refresh_token == current) auth->unsaved_refresh_token.reset();
    } else if (retired(*auth)) {
      co_return std::unexpected(sign_in_required());
    }
  } else {
    auto stored = co_await on_blocking_pool(auth->blocking,
                                            [&] { return auth->secrets->get(auth->secret_key); });
    if (!stored) co_return std::unexpected(account_failure(stored.error()));
    if (!*stored) co_return std::unexpected(sign_in_required());
    // Retired during the read: what was read may already be another sign-in's token.
    if (retired(*auth)) co_return std::unexpected(sign_in_required());
    current = std::move(*stored);
  }

  FormPairs pairs;
  pairs.emplace_back("grant_type", "refresh_token");
  pairs.emplace_back("refresh_token", current->expose());
  pairs.emplace_back("client_id", client->client_id);
  auto tokens = co_await request_token(*client, std::move(pairs), auth->now);
  if (!tokens) {
    // The same token would be refused again: only a new sign-in helps.
    if (is_refresh_refusal(tokens.error()))
      co_return std::unexpected(sign_in_required(std::move(tokens).error()));
    co_return std::unexpected(account_failure(tokens.error()));
  }

  // Store a rotated token before anything else can fail: the provider has already retired
  // the old one.
  if (tokens->refresh_token && !(*tokens->refresh_token == *current)) {
    if (auto written = co_await store_secret(*auth, *tokens->refresh_token); !written) {
      if (retired(*auth)) co_return std::unexpected(sign_in_required());
      std::lock_guard guard(auth->lock);
      auth->unsaved_refresh_token = tokens->refresh_token;
      co_return std::unexpected(account_failure(written.error()));
    }
    std::lock_guard guard(auth->lock);
    auth->unsaved_refresh_token.reset();
  }

  // Only the provider saying the token is not active ends the account's sign-in. Many
  // providers let only confidential clients introspect (401 or 403 to our public client's
  // bearer), and a check that could not be made says nothing about the token: the fresh
  // token stands.
  auto active = co_await introspect(*client, tokens->access_token);
  if (!active) {
    tressavo::common::log_warn("token introspection failed; the new token is kept",
                               {{"issuer", auth->issuer.url}, {"error", active.error().text()}});
  } else if (!*active) {
    co_return std::unexpected(sign_in_required(AccountError::AccountNotActive{}));
  }
  co_return AccessToken{std::move(tokens->access_token), tokens->expires_at};
}

}  // namespace velmora::account

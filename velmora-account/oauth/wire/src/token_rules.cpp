/*
 * Maps replies from the token and bearer endpoints to errors or to a TokenSet. token_reply_error
 * classifies a failed token reply, and is_refresh_refusal then tells from that error whether the
 * refresh token is finished or a later try may work. token_set_from_body handles the successful
 * reply and turns its relative lifetime into a point in time.
 */
#include "velmora/account/token_rules.hpp"

#include "velmora/account/oauth_records.hpp"

namespace velmora::account {

AccountError http_status_error(unsigned status) {
  const std::string text = "HTTP " + std::to_string(status);
  return status >= 500 ? AccountError::network(text) : AccountError::protocol(text);
}

AccountError token_reply_error(unsigned status, std::string_view body) {
  if (status >= 500) return http_status_error(status);
  auto parsed = read_oauth_error_body(body);
  // is_refresh_refusal compares this text literally, so a change of wording here must be made
  // there as well.
  if (!parsed) return AccountError::protocol("HTTP " + std::to_string(status));
  return AccountError::oauth(parsed->error, std::move(parsed->error_description));
}

bool is_refresh_refusal(const AccountError& error) {
  if (const auto* oauth = error.get_if<AccountError::OAuth>()) {
    return oauth->error != "temporarily_unavailable" && oauth->error != "slow_down" &&
           oauth->error != "authorization_pending";
  }
  // token_reply_error's text for a 4xx without an error record.
  if (const auto* p = error.get_if<AccountError::Protocol>())
    return p->text == "HTTP 400" || p->text == "HTTP 401";
  return false;
}

Result<TokenSet, AccountError> token_set_from_body(std::string_view body,
                                                   std::chrono::system_clock::time_point now) {
  auto reply = read_token_response(body);
  if (!reply) return std::unexpected(AccountError::protocol("token: " + reply.error()));
  if (reply->access_token.empty()) {
    return std::unexpected(AccountError::protocol("token: empty access token"));
  }
  TokenSet out;
  out.access_token = std::move(reply->access_token);
  if (reply->refresh_token && !reply->refresh_token->empty()) {
    out.refresh_token = std::move(reply->refresh_token);
  }
  // The cap is applied while the value is still unsigned 64-bit. A reply of 18446744073709551615
  // would not fit the signed count of seconds; here it becomes kMaxTokenLifetime.
  const auto lifetime =
      reply->expires_in
          ? std::chrono::seconds(std::min<std::uint64_t>(
                *reply->expires_in, static_cast<std::uint64_t>(kMaxTokenLifetime.count())))
          : kDefaultTokenLifetime;
  out.expires_at = now + lifetime;
  if (reply->id_token && !reply->id_token->empty()) out.id_token = std::move(reply->id_token);
  return out;
}

AccountError bearer_status_error(unsigned status) {
  if (status == 401) return AccountError::TokenRejected{};
  if (status == 403) return AccountError::AccountNotActive{};
  return http_status_error(status);
}

}  // namespace velmora::account

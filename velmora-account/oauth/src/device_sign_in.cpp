/*
 * Signs in through the OAuth device flow, where the user enters a code on another page while this
 * side polls for the tokens. request_device_code obtains a DeviceGrant, device_step_of turns it
 * into what the user is shown, and poll_device_token repeats the token request until it gets
 * tokens, a final error, the deadline or a cancel. Cancelling works through PendingSignIns: the
 * poller looks after each wait and each finished poll whether its id is still there.
 */
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tressavo/common/result.hpp"
#include "velmora/account/encoding.hpp"
#include "velmora/account/oauth_records.hpp"
#include "velmora/account/sign_in.hpp"

namespace velmora::account {

using namespace std::chrono_literals;

// Turns the provider's reply into a grant with bounded times. A bad verification_uri fails the
// grant, because the user would have no page to go to; a bad complete URI costs just the shortcut.
Result<DeviceGrant, AccountError> device_grant_from_body(
    std::string_view body, std::chrono::system_clock::time_point now) {
  auto reply = read_device_response(body);
  if (!reply) return std::unexpected(AccountError::protocol("device: " + reply.error()));
  TRY_VOID(normalize_endpoint_url(reply->verification_uri));
  DeviceGrant grant;
  grant.device_code = std::move(reply->device_code);
  grant.user_code = std::move(reply->user_code);
  grant.verification_uri = std::move(reply->verification_uri);
  // The complete URI is shown as a link to open; one that fails the URL rules is dropped and
  // the checked verification_uri shown instead.
  if (reply->verification_uri_complete &&
      normalize_endpoint_url(*reply->verification_uri_complete)) {
    grant.verification_uri_complete = std::move(reply->verification_uri_complete);
  }
  // A missing interval counts as 5 seconds; 0 becomes 1, so the poll cannot spin, and 600 becomes
  // 60.
  const std::uint64_t interval = std::clamp<std::uint64_t>(reply->interval.value_or(5), 1, 60);
  grant.interval = std::chrono::seconds(interval);
  // The lifetime is capped while still an unsigned number, before it becomes a duration, so a huge
  // expires_in cannot overflow the deadline.
  grant.deadline =
      now + std::chrono::seconds(std::min<std::uint64_t>(
                reply->expires_in, static_cast<std::uint64_t>(kMaxDeviceCodeLifetime.count())));
  return grant;
}

boost::asio::awaitable<Result<DeviceGrant, AccountError>> request_device_code(
    const OAuthClient& client, WallClock now) {
  if (!client.device_authorization_endpoint) {
    co_return std::unexpected(AccountError::invalid("the issuer offers no device flow"));
  }
  HttpRequest request;
  request.method = "POST";
  request.url = *client.device_authorization_endpoint;
  request.header("Content-Type", "application/x-www-form-urlencoded");
  request.header("Accept", "application/json");
  const FormPair form[] = {{"client_id", client.client_id}, {"scope", kSignInScope}};
  request.body = form_encode(form);
  auto response = co_await client.http.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  CO_TRY(auto body, co_await read_json_body(std::move(*response)));
  co_return device_grant_from_body(body, now());
}

// Converts the deadline to whole seconds and then to microseconds, limiting it first so the
// multiplication cannot overflow. A deadline 1000.9 s after the epoch gives 1000 s, or
// 1,000,000,000 microseconds; one before the epoch gives 0.
DeviceStep device_step_of(const DeviceGrant& grant) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(grant.deadline.time_since_epoch()).count();
  const std::int64_t max_seconds = tressavo::common::TIMESTAMP_MAX.micros / 1'000'000;
  const std::int64_t clamped = seconds < 0 ? 0 : std::min<std::int64_t>(seconds, max_seconds);
  std::int64_t micros = clamped * 1'000'000;
  if (micros > tressavo::common::TIMESTAMP_MAX.micros)
    micros = tressavo::common::TIMESTAMP_MAX.micros;
  return DeviceStep{grant.user_code,
                    grant.verification_uri_complete.value_or(grant.verification_uri),
                    tressavo::common::Timestamp{micros}};
}

PollTiming real_poll_timing() {
  PollTiming timing;
  timing.sleep = [](std::chrono::seconds wait) -> boost::asio::awaitable<void> {
    // The timer runs on the executor of the coroutine that awaits it, so the wait blocks no
    // thread.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
  };
  return timing;
}

// Takes id, client and grant by value because the coroutine suspends many times; pending is a
// reference and must outlive the poll. An empty optional means the sign-in was removed, which is
// neither success nor failure.
boost::asio::awaitable<std::optional<Result<TokenSet, AccountError>>> poll_device_token(
    PendingSignIns& pending, Uuid id, OAuthClient client, DeviceGrant grant, PollTiming timing) {
  using Result = std::optional<tressavo::common::Result<TokenSet, AccountError>>;
  // Refused before the sign-in is marked: a timing without its functions would throw midway
  // and leave the mark behind.
  if (!timing.sleep || !timing.now)
    co_return Result(std::unexpected(AccountError::invalid("device sign-in poll without a timer")));
  // One poller per sign-in: a second device command for the same sign-in would double the
  // requests and race the first one's result.
  if (!pending.start_device_poll(id)) {
    // No mark was set in either case here, so there is none to clear.
    if (!pending.contains(id)) co_return Result();
    co_return Result(std::unexpected(AccountError::invalid("device sign-in already running")));
  }
  std::chrono::seconds interval = grant.interval;
  Result result;
  for (;;) {
    // Tested before the wait, so a grant that has already expired sends no request.
    if (timing.now() >= grant.deadline) {
      result = std::unexpected(AccountError::DeviceCodeExpired{});
      break;
    }
    // Waits before the first request too, since the user has yet to enter the code.
    co_await timing.sleep(interval);
    // Cancelling the sign-in removes it: stop without asking again.
    if (!pending.contains(id)) co_return Result();
    // Built anew each round because request_token takes the pairs over.
    FormPairs pairs;
    pairs.emplace_back("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
    pairs.emplace_back("device_code", grant.device_code.expose());
    pairs.emplace_back("client_id", client.client_id);
    auto tokens = co_await request_token(client, std::move(pairs), timing.now);
    if (tokens) {
      result = std::move(tokens);
      break;
    }
    // Points into tokens, so it must not be read after tokens is moved into result. Errors that
    // are not OAuth replies, such as a network failure, leave it null and end the poll.
    const auto* oauth = tokens.error().get_if<AccountError::OAuth>();
    if (oauth && oauth->error == "authorization_pending") continue;
    if (oauth && oauth->error == "slow_down") {
      // The longer wait lasts for the rest of the poll: two slow_down replies turn 5 s into 15 s.
      interval += 5s;
      continue;
    }
    if (oauth && oauth->error == "expired_token") {
      result = std::unexpected(AccountError::DeviceCodeExpired{});
    } else {
      result = std::move(tokens);
    }
    break;
  }
  // Clears the mark so that a later poll of the same sign-in can start. The second contains drops
  // the result, tokens included, when the sign-in was cancelled during the last request.
  pending.end_device_poll(id);
  if (!pending.contains(id)) co_return Result();
  co_return result;
}

}  // namespace velmora::account

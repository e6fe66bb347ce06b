#include "tressavo/core/manager/account_auth.hpp"

#include "tressavo/common/result.hpp"

namespace tressavo::core::manager {

using model::CoreError;

CoreError refresh_error(const velmora::account::RefreshFailure& failure) {
  using Kind = velmora::account::RefreshFailure::Kind;
  switch (failure.kind) {
    case Kind::SignInRequired:
      return CoreError::SignInRequired{};
    case Kind::Invalid:
      return CoreError::invalid(failure.text);
    case Kind::Account:
      break;
  }
  if (failure.error) return CoreError(*failure.error);
  return CoreError::invalid(failure.text);
}

namespace {

common::Timestamp to_timestamp(std::chrono::system_clock::time_point t) {
  return common::clamp_timestamp(
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

}  // namespace

AccountAuth::AccountAuth(common::Uuid instance_id,
                         std::shared_ptr<velmora::account::AccountAuth> oauth, Refresh refresh)
    : instance_id_(instance_id), oauth_(std::move(oauth)), refresh_(std::move(refresh)) {
  if (!refresh_) {
    refresh_ =
        [oauth =
             oauth_]() -> boost::asio::awaitable<common::Result<engine::AccessToken, CoreError>> {
      if (!oauth) co_return std::unexpected(CoreError(CoreError::SignInRequired{}));
      auto fresh = co_await velmora::account::refresh_access_token(oauth);
      if (!fresh) co_return std::unexpected(refresh_error(fresh.error()));
      co_return engine::AccessToken{std::move(fresh->token), to_timestamp(fresh->expires_at)};
    };
  }
}

boost::asio::awaitable<common::Result<common::Secret, CoreError>> AccountAuth::access_token(
    common::Timestamp now) {
  auto guard = co_await lock_.lock();
  const auto margin =
      std::chrono::duration_cast<std::chrono::microseconds>(ACCESS_TOKEN_REUSE_MARGIN).count();
  if (cache_ && now.micros + margin < cache_->expires_at.micros) co_return cache_->token;
  CO_TRY(auto fresh, co_await refresh_());
  cache_ = fresh;
  co_return std::move(fresh.token);
}

boost::asio::awaitable<common::Result<engine::AccessToken, CoreError>>
AccountAuth::force_access_token_refresh() {
  auto guard = co_await lock_.lock();
  auto fresh = co_await refresh_();
  if (fresh) cache_ = *fresh;
  co_return fresh;
}

}  // namespace tressavo::core::manager

#pragma once
// An open account's sign-in state as the manager and its runtime use it: the provider's refresh
// material (velmora's AccountAuth) and a cache of the last access token, behind one awaitable
// lock so that two callers never redeem the same refresh token at once.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "tressavo/common/secret.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/token_source.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/runtime/async_semaphore.hpp"
#include "velmora/account/token_refresh.hpp"

namespace tressavo::core::manager {

// A cached access token is reused only while it stays valid this much longer.
inline constexpr std::chrono::seconds ACCESS_TOKEN_REUSE_MARGIN{120};

// The provider's refresh failure as the core reports it.
model::CoreError refresh_error(const velmora::account::RefreshFailure& failure);

class AccountAuth final : public engine::TokenSource {
 public:
  // One refresh at the provider, without looking at the cache.
  using Refresh = std::function<
      boost::asio::awaitable<common::Result<engine::AccessToken, model::CoreError>>()>;

  // `refresh` empty: velmora's refresh_access_token over `oauth`.
  AccountAuth(common::Uuid instance_id, std::shared_ptr<velmora::account::AccountAuth> oauth,
              Refresh refresh = {});

  // The runtime this sign-in state was made for.
  const common::Uuid& instance_id() const { return instance_id_; }
  const std::shared_ptr<velmora::account::AccountAuth>& oauth() const { return oauth_; }

  // The cached token when it is valid past now + 120 s, else a refresh whose token is cached.
  // A failed refresh leaves the cache as it was.
  boost::asio::awaitable<common::Result<common::Secret, model::CoreError>> access_token(
      common::Timestamp now);

  // The runtime's refresh: always at the provider; the cache takes the new token. (Spelt as the
  // engine's interface declares it.)
  boost::asio::awaitable<common::Result<engine::AccessToken, model::CoreError>>
  force_access_token_refresh() override;

 private:
  common::Uuid instance_id_;
  std::shared_ptr<velmora::account::AccountAuth> oauth_;
  Refresh refresh_;
  runtime::AsyncMutex lock_;
  std::optional<engine::AccessToken> cache_;  // guarded by lock_
};

}  // namespace tressavo::core::manager

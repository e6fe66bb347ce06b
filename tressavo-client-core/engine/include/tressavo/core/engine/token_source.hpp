#pragma once
// The account's source of access tokens (its sign-in state), as the engine's refresh job asks
// it. A coroutine interface, so it is the one engine header a token source needs Asio for.
#include <boost/asio/awaitable.hpp>

#include "tressavo/common/result.hpp"
#include "tressavo/common/secret.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::engine {

// A fresh access token and the wall-clock time it expires.
struct AccessToken {
  common::Secret token;
  common::Timestamp expires_at;
};

// The refresh job runs it on its own task; it touches no engine state.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual boost::asio::awaitable<common::Result<AccessToken, model::CoreError>>
  force_access_token_refresh() = 0;
};

}  // namespace tressavo::core::engine

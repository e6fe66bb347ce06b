#pragma once
// The small view events the engine's read-mark, channel, presence and picture handlers emit.
#include <string>
#include <utility>

#include "tressavo/core/engine/effect.hpp"

namespace tressavo::core::engine {

inline CoreEvent account_event(std::string type, const Uuid& account) {
  nlohmann::ordered_json data;
  data["accountId"] = common::to_string(account);
  return CoreEvent{std::move(type), std::move(data)};
}

inline CoreEvent channel_event(std::string type, const Uuid& account, const Uuid& channel) {
  CoreEvent e = account_event(std::move(type), account);
  e.data["channelId"] = common::to_string(channel);
  return e;
}

}  // namespace tressavo::core::engine

#pragma once
// What a component's step reaches beyond its own state: the account, the state shared with the
// readers, the effect queue and the store. The engine hands it out; components hold no engine.
#include "tressavo/common/uuid.hpp"

namespace tressavo::core::store {
class Store;
}

namespace tressavo::core::engine {

class EffectQueue;
class RuntimeState;

struct EngineContext {
  const common::Uuid& account;
  RuntimeState& state;
  EffectQueue& out;
  store::Store& store;
};

}  // namespace tressavo::core::engine

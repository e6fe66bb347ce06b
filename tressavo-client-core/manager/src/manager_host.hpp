#pragma once
// The runtime's view of its manager: a weak reference, the account and the runtime's instance.
#include <memory>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/manager/manager.hpp"

namespace tressavo::core::manager {

class ManagerHost final : public engine::RuntimeHost {
 public:
  ManagerHost(std::weak_ptr<Manager> manager, common::Uuid account, common::Uuid instance)
      : manager_(std::move(manager)), account_(account), instance_(instance) {}
  void on_event(engine::RuntimeEvent event) override;

 private:
  std::weak_ptr<Manager> manager_;
  common::Uuid account_;
  common::Uuid instance_;
};

}  // namespace tressavo::core::manager

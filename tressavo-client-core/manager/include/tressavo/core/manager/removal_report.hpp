#pragma once
// What the removal of an account could not do; the account is out of the list whatever it holds.
#include <vector>

#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

struct RemovalReport {
  std::vector<model::CoreError> failures;
  bool ok() const { return failures.empty(); }
};

}  // namespace tressavo::core::manager

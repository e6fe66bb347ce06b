#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::model {

// The reactions of one emoji on a message. `users` may hold fewer ids than `count`: the store
// keeps at most 50 while the count goes on.
struct ReactionSummary {
  std::string emoji;
  std::uint32_t count = 0;
  std::vector<common::Uuid> users;
  bool operator==(const ReactionSummary&) const = default;
};

constexpr auto wire_schema(wire::Tag<ReactionSummary>) {
  using namespace wire::fields;
  return wire::record("ReactionSummary", req("emoji", &ReactionSummary::emoji),
                      req("count", &ReactionSummary::count), req("users", &ReactionSummary::users));
}

}  // namespace tressavo::core::model

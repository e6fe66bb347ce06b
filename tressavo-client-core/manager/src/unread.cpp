#include "tressavo/core/manager/unread.hpp"

#include <limits>

namespace tressavo::core::manager {

namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  return a > max - b ? max : a + b;
}

}  // namespace

UnreadCounts total_unread(std::span<const UnreadCounts> accounts) {
  UnreadCounts total;
  for (const auto& a : accounts) {
    total.mentions = saturating_add(total.mentions, a.mentions);
    total.unread = total.unread || a.unread;
  }
  return total;
}

}  // namespace tressavo::core::manager

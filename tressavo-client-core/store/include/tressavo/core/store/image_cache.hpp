#pragma once
// The image cache's rows and the age deletions of retention, on one connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/time.hpp"
#include "tressavo/core/store/sqlite.hpp"

namespace tressavo::core::store {

inline constexpr std::uint64_t IMAGE_CACHE_CAP = 4'194'304;

struct CachedImage {
  std::string mime;
  Bytes data;
  friend bool operator==(const CachedImage&, const CachedImage&) = default;
};

// None for an unknown key, and for a row that cannot be read (logged, left in place).
Result<std::optional<CachedImage>> read_image(Connection& conn, std::string_view key);
// Inside an open transaction: stores the entry with used_at = now, then evicts the entries
// stored longest ago (never the new one) until the cache holds at most `cap` bytes.
Result<void> store_image(Connection& conn, std::string_view key, std::string_view mime,
                         std::span<const std::uint8_t> data, std::uint64_t cap,
                         common::Timestamp now);
// Cached pictures not stored since the cutoff.
Result<void> delete_pictures_before(Connection& conn, common::Timestamp cutoff);

}  // namespace tressavo::core::store

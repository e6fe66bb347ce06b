#pragma once
// 16-byte identifiers (UUIDs): the text forms, ordering and version-7 generation.
#include "tressavo/common/result.hpp"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tressavo::common {

// Why a text is not a UUID.
struct UuidError {
  enum class Kind : std::uint8_t { Length, Braces, Urn, Hyphen, Digit };
  Kind kind;
  std::size_t at;  // Length: the text's length; Hyphen, Digit: the position
  // "invalid length 35, expected a UUID of 32, 36, 38 or 45 characters", ...
  std::string text() const;
};

struct Uuid {
  // In the order of the hexadecimal digit pairs of the text form.
  std::array<std::uint8_t, 16> bytes{};

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  // Byte-wise (libc++ 16's std::array has no <=>).
  friend constexpr std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) {
    for (std::size_t k = 0; k < 16; ++k)
      if (a.bytes[k] != b.bytes[k]) return a.bytes[k] <=> b.bytes[k];
    return std::strong_ordering::equal;
  }

  constexpr bool is_nil() const {
    for (auto b : bytes)
      if (b != 0) return false;
    return true;
  }
  // The version nibble (7 for the identifiers this client makes).
  constexpr unsigned version() const { return bytes[6] >> 4; }

  // Reads the four text forms, hexadecimal digits in either case:
  //   36 characters 8-4-4-4-12 with hyphens, 32 digits without hyphens,
  //   the 36-character form in braces (38), and "urn:uuid:" + the 36-character form (45).
  // Anything else fails with a short description of what was wrong.
  static common::Result<Uuid, std::string> parse(std::string_view text);
  // The same, failing with what was wrong as a kind and a number (no text is built).
  static common::Result<Uuid, UuidError> read(std::string_view text);
  static Uuid from_bytes(const std::uint8_t* p);

  // A new version-7 identifier: 48 bits of Unix milliseconds from `unix_ms`, then 74 random
  // bits from the operating system. Fails when the OS random source fails; there is no weaker
  // fallback, since ids made from the clock alone would collide.
  static common::Result<Uuid, std::string> new_v7(std::int64_t unix_ms);
  // The same with the current time.
  static common::Result<Uuid, std::string> new_v7();
};

// 36 lower-case characters with hyphens.
std::string to_string(const Uuid& id);
// Writes the 36 characters to out (no terminator).
void format_uuid(const Uuid& id, char out[36]);
std::ostream& operator<<(std::ostream& os, const Uuid& id);

// Fills `out` from the operating system's random source; false when it fails.
bool os_random_bytes(void* out, std::size_t n);

}  // namespace tressavo::common

template <>
struct std::hash<tressavo::common::Uuid> {
  std::size_t operator()(const tressavo::common::Uuid& id) const noexcept {
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | id.bytes[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | id.bytes[i];
    return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};

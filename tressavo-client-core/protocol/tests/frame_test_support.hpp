#pragma once
// Hex fixtures for frame tests (hex and to_hex from the shared test-support library) and the
// MessagePack string form of a text, as hex.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/testing/bytes.hpp"

namespace tressavo::core::testing {

using tressavo::testing::hex;
using tressavo::testing::to_hex;

// A MessagePack fixstr/str8 of `s`, as hex.
inline std::string str_hex(std::string_view s) {
  std::vector<std::uint8_t> b;
  if (s.size() < 32) {
    b.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
  } else {
    b.push_back(0xd9);
    b.push_back(static_cast<std::uint8_t>(s.size()));
  }
  b.insert(b.end(), s.begin(), s.end());
  return to_hex(b);
}

}  // namespace tressavo::core::testing

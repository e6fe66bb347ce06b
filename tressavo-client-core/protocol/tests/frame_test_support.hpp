#pragma once
// Hex fixtures for frame tests: "83 A1 74" and "83a174" both give the bytes 0x83 0xA1 0x74.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tressavo::core::testing {

inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int hi = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c))
                ? c - '0'
                : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    std::snprintf(buf, sizeof buf, k ? " %02X" : "%02X", bytes[k]);
    s += buf;
  }
  return s;
}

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

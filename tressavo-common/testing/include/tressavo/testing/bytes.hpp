#pragma once
// Byte fixtures: hex tables ("83 A1 74" and "83a174" both give 0x83 0xA1 0x74) and small
// builders for byte strings.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tressavo::testing {

using Bytes = std::vector<std::uint8_t>;

// Spaces are ignored; every other character must be a hexadecimal digit.
inline Bytes hex(std::string_view text) {
  Bytes out;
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

// Upper-case digit pairs separated by single spaces, so a failing comparison reads as a table.
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string s;
  char buf[4];
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    std::snprintf(buf, sizeof buf, k ? " %02X" : "%02X", bytes[k]);
    s += buf;
  }
  return s;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes fill(std::size_t n, std::uint8_t v = 0xAB) { return Bytes(n, v); }

inline Bytes as_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace tressavo::testing

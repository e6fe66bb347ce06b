#pragma once
// Hex fixtures for frame tests (hex and to_hex from the shared test-support library), the
// MessagePack string form of a text as hex, and a small hand builder of MessagePack values.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/msgpack.hpp"
#include "tressavo/testing/bytes.hpp"

namespace tressavo::core::protocol::testing {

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

// An identifier whose 16 bytes are all `fill`.
inline common::Uuid id(std::uint8_t fill) {
  common::Uuid u;
  u.bytes.fill(fill);
  return u;
}

// Builds MessagePack by hand, shortest forms unless raw bytes are given.
struct Mp {
  wire::MsgpackWriter w;
  Mp& map(std::size_t n) { return w.map(n), *this; }
  Mp& arr(std::size_t n) { return w.array(n), *this; }
  Mp& s(std::string_view v) { return w.str(v), *this; }
  Mp& u(std::uint64_t v) { return w.uint(v), *this; }
  Mp& i(std::int64_t v) { return w.sint(v), *this; }
  Mp& b(bool v) { return w.boolean(v), *this; }
  Mp& nil() { return w.nil(), *this; }
  Mp& id(std::uint8_t fill) {
    auto u = testing::id(fill);
    return w.bin(u.bytes), *this;
  }
  Mp& bin(std::string_view v) {
    return w.bin({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()}), *this;
  }
  Mp& raw(std::string_view h) {
    auto b = hex(h);
    return w.raw(b.data(), b.size()), *this;
  }
  std::vector<std::uint8_t> bytes() const { return w.bytes(); }
};

}  // namespace tressavo::core::protocol::testing

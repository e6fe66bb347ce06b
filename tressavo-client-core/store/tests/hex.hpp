#pragma once
#include "tressavo/core/store/sqlite.hpp"
#include "tressavo/testing/bytes.hpp"

namespace tressavo::core::store::testing {

// "85 a2 69 64" -> bytes; white space between pairs is ignored.
using tressavo::testing::hex;

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tressavo::core::store::testing

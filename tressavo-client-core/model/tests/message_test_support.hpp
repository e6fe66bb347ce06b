#pragma once
// Small helpers shared by the record tests: hex fixtures, the keys of a written map, and
// reading one JSON fixture into any record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/testing/bytes.hpp"

namespace tressavo::core::model::testing {

using tressavo::testing::hex;

// An id as the JSON fixtures write it: a quoted text.
inline const std::string kId = "\"0190b6a2-1c3d-7e4f-8a9b-0c1d2e3f4a5b\"";

// Lower-case digit pairs, the form the expected tables here are written in.
inline std::string to_hex(const std::vector<std::uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    if (!s.empty()) s += ' ';
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// The MessagePack bytes as an ordered JSON tree (bin becomes a binary value), read by a second,
// independent decoder.
inline nlohmann::ordered_json msgpack_tree(const std::vector<std::uint8_t>& bytes) {
  return nlohmann::ordered_json::from_msgpack(bytes);
}

// The keys of a map in the order they were written.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

inline std::vector<std::string> msgpack_keys(const std::vector<std::uint8_t>& bytes) {
  return keys_of(msgpack_tree(bytes));
}

inline std::vector<std::string> json_keys(std::string_view text) {
  return keys_of(nlohmann::ordered_json::parse(text));
}

// One JSON fixture and whether the record reads from it.
struct JsonCase {
  const char* name;
  std::string json;
  bool reads;
  bool text_only = false;  // a repeated key: a parsed tree keeps only the last value
};

// Checks each case from JSON text and, for the same document, from MessagePack (the fixture
// converted by nlohmann, so ids arrive as text and time stamps as text or integers).
template <class T>
void expect_json_cases(const std::vector<JsonCase>& cases) {
  for (const auto& c : cases) {
    auto r = decode_json_text<T>(c.json);
    EXPECT_EQ(r.has_value(), c.reads)
        << c.name << ": " << (r ? std::string("read") : r.error().message()) << "\n  " << c.json;
    auto tree = nlohmann::json::parse(c.json, nullptr, false);
    if (tree.is_discarded() || c.text_only) continue;
    auto m = decode_msgpack<T>(nlohmann::json::to_msgpack(tree));
    EXPECT_EQ(m.has_value(), c.reads)
        << c.name << " (MessagePack): " << (m ? std::string("read") : m.error().message());
  }
}

// Reads a fixture that must read.
template <class T>
T read_json(std::string_view text) {
  auto r = decode_json_text<T>(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message()) << "\n  " << text;
  return r ? *r : T{};
}

}  // namespace tressavo::core::model::testing

#pragma once
// JSON through nlohmann: text is read with its SAX interface into buffered content (so repeated
// keys are seen and wire order kept), a parsed tree is a second source, and two writers: text in
// the order the fields are written (declaration order), and a value tree (nlohmann::json keeps
// object keys sorted byte-wise).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tressavo/core/model/content.hpp"
#include "tressavo/core/model/wire_error.hpp"

namespace tressavo::core::wire {

// JSON nesting limit for text and trees: 128 nested arrays or objects read, 129 fail.
inline constexpr unsigned JSON_DEPTH_LIMIT = 128;

// One JSON value with white space around it and nothing else. Numbers keep their kind: an
// integer that fits 64 bits is an integer, anything with a fraction or exponent (or beyond
// 64 bits) is a float.
Result<Content> content_from_json_text(std::string_view text, unsigned depth = JSON_DEPTH_LIMIT);
// A parsed tree: object members come in the tree's (sorted) order.
Result<Content> content_from_json_value(const nlohmann::json& value,
                                        unsigned depth = JSON_DEPTH_LIMIT);
Result<Content> content_from_json_value(const nlohmann::ordered_json& value,
                                        unsigned depth = JSON_DEPTH_LIMIT);

// Compact JSON text (no spaces), keys in the order written. Invalid UTF-8 in a text is written
// with U+FFFD in its place.
class JsonTextWriter {
 public:
  static constexpr bool human_readable = true;

  void nil() {
    sep();
    out_ += "null";
  }
  void boolean(bool b) {
    sep();
    out_ += b ? "true" : "false";
  }
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void float64(double d);
  void str(std::string_view s) {
    sep();
    quote(s);
  }
  // JSON has no byte strings: an array of the byte values.
  void bin(std::span<const std::uint8_t> b);
  void array(std::size_t) {
    sep();
    out_ += '[';
    ++depth_;
    first_ = true;
  }
  void end_array() { close(']'); }
  void map(std::size_t) {
    sep();
    out_ += '{';
    ++depth_;
    first_ = true;
  }
  void key(std::string_view k) {
    sep();
    quote(k);
    out_ += ':';
    after_key_ = true;
  }
  // A literal key: when it needs no escape (decided at compile time once inlined), it goes out
  // with its quotes and colon in one append.
  template <std::size_t N>
  void key(const char (&k)[N]) {
    std::string_view s(k);
    if (!plain_literal(s)) return key(s);
    sep();
    const std::size_t at = out_.size();
    out_.resize(at + s.size() + 3);
    char* p = out_.data() + at;
    p[0] = '"';
    std::char_traits<char>::copy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    p[s.size() + 2] = ':';
    after_key_ = true;
  }
  void end_map() { close('}'); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void sep() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ > 0) {
      if (!first_) out_ += ',';
      first_ = false;
    }
  }
  // The closed container was a value of its parent, so the parent is past its first element.
  void close(char c) {
    out_ += c;
    --depth_;
    first_ = false;
  }
  static constexpr bool plain_literal(std::string_view s) {
    for (char c : s)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80 ||
          c == '"' || c == '\\')
        return false;
    return true;
  }
  // The text in quotes, in one pass: runs of bytes that need nothing are appended at once;
  // escapes and ill-formed UTF-8 (written as U+FFFD, exactly as repair_utf8 does) end a run.
  void quote(std::string_view s);

  std::string out_;
  std::size_t depth_ = 0;
  bool first_ = false;  // nothing written yet in the innermost open container
  bool after_key_ = false;
};

// Builds a value tree; with nlohmann::json objects come out sorted, with ordered_json in the
// order written.
template <class J>
class JsonTreeWriter {
 public:
  static constexpr bool human_readable = true;

  void nil() { put(J(nullptr)); }
  void boolean(bool b) { put(J(b)); }
  void uint(std::uint64_t v) { put(J(v)); }
  void sint(std::int64_t v) { put(J(v)); }
  void float64(double d) { put(J(d)); }
  void str(std::string_view s) { put(J(fixed(s))); }
  void bin(std::span<const std::uint8_t> b) {
    J a = J::array();
    for (auto x : b) a.push_back(static_cast<std::uint64_t>(x));
    put(std::move(a));
  }
  void array(std::size_t n) {
    J* p = put(J::array());
    p->template get_ref<typename J::array_t&>().reserve(n);
    stack_.push_back(p);
  }
  void end_array() { stack_.pop_back(); }
  void map(std::size_t) { stack_.push_back(put(J::object())); }
  void key(std::string_view k) { key_ = fixed(k); }
  void end_map() { stack_.pop_back(); }

  J& value() { return root_; }
  J take() { return std::move(root_); }

 private:
  // Invalid UTF-8 would make the tree unwritable; replace it as the text writer does.
  static std::string fixed(std::string_view s);
  J* put(J v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    auto& slot = (*top)[key_];
    slot = std::move(v);
    return &slot;
  }

  J root_;
  std::vector<J*> stack_;
  std::string key_;
};

template <class J>
std::string JsonTreeWriter<J>::fixed(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  return repair_utf8(s);
}

}  // namespace tressavo::core::wire

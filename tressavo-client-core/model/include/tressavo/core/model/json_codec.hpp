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

  void nil() { lead("null"); }
  void boolean(bool b) { lead(b ? std::string_view("true") : std::string_view("false")); }
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void float64(double d);
  void str(std::string_view s) { quote(s, need_comma()); }
  // JSON has no byte strings: an array of the byte values.
  void bin(std::span<const std::uint8_t> b);
  void array(std::size_t) { open('['); }
  void end_array() { close(']'); }
  void map(std::size_t) { open('{'); }
  void key(std::string_view k) {
    quote(k, need_comma());
    out_ += ':';
    after_key_ = true;
  }
  // A literal key: when it needs no escape, it goes out with its separator, quotes and colon in
  // one append. Always inlined, so the check and the copy of the literal fold at compile time.
  template <std::size_t N>
  [[gnu::always_inline]] void key(const char (&k)[N]) {
    static_assert(N >= 1);
    constexpr std::size_t n = N - 1;
    if (!plain_literal(std::string_view(k, n))) return key(std::string_view(k));
    char buf[n + 4];
    buf[0] = ',';
    buf[1] = '"';
    std::char_traits<char>::copy(buf + 2, k, n);
    buf[n + 2] = '"';
    buf[n + 3] = ':';
    const bool comma = need_comma();
    out_.append(buf + (comma ? 0 : 1), n + 3 + (comma ? 1 : 0));
    after_key_ = true;
  }
  void end_map() { close('}'); }
  // A value already written as JSON text by a writer like this one, appended as it is.
  void json_value(std::string_view text) {
    if (need_comma()) out_ += ',';
    out_.append(text);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // Whether the next value needs a ',' before it; the separator state moves past it.
  bool need_comma() {
    if (after_key_) {
      after_key_ = false;
      return false;
    }
    if (depth_ == 0) return false;
    const bool comma = !first_;
    first_ = false;
    return comma;
  }
  // A short literal value (at most 7 bytes) with its separator, in one append.
  void lead(std::string_view s) {
    char buf[8];
    buf[0] = ',';
    std::char_traits<char>::copy(buf + 1, s.data(), s.size());
    const bool comma = need_comma();
    out_.append(buf + (comma ? 0 : 1), s.size() + (comma ? 1 : 0));
  }
  void open(char c) {
    const char buf[2] = {',', c};
    const bool comma = need_comma();
    out_.append(buf + (comma ? 0 : 1), comma ? 2 : 1);
    ++depth_;
    first_ = true;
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
  // The text in quotes, after a ',' when `comma`, in one pass: runs of bytes that need nothing
  // are appended at once; escapes and ill-formed UTF-8 (written as U+FFFD, exactly as
  // repair_utf8 does) end a run.
  void quote(std::string_view s, bool comma);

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

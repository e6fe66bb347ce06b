#include "tressavo/core/model/json_codec.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "tressavo/common/result.hpp"

namespace tressavo::core::wire {
namespace {

// Collects SAX events into a ContentBuilder; stops at the depth limit.
class Sax {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit Sax(unsigned depth) : b_(Origin::Json), limit_(depth) {}

  bool null() {
    b_.nil();
    return true;
  }
  bool boolean(bool v) {
    b_.boolean(v);
    return true;
  }
  bool number_integer(number_integer_t v) {
    if (v >= 0)
      b_.uint(static_cast<std::uint64_t>(v), 8);
    else
      b_.sint(v, 8);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) {
    b_.uint(v, 8);
    return true;
  }
  bool number_float(number_float_t v, const string_t&) {
    b_.float64(v);
    return true;
  }
  bool string(string_t& s) {
    b_.str(s);
    return true;
  }
  bool binary(binary_t& v) {
    b_.bin(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool key(string_t& k) {
    b_.str(k);
    return true;
  }
  bool end_object() {
    b_.end();
    return true;
  }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() {
    b_.end();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) {
      // nlohmann's text already names the position; keep its short form.
      std::string what = e.what();
      auto p = what.find("] ");
      error_ = p == std::string::npos ? what : what.substr(p + 2);
      (void)position;
    }
    return false;
  }

  std::string error_;
  ContentBuilder b_;

 private:
  bool open(bool object) {
    if (b_.depth() >= limit_) {
      error_ = "nesting too deep";
      return false;
    }
    if (object)
      b_.begin_map();
    else
      b_.begin_array();
    return true;
  }
  unsigned limit_;
};

template <class J>
Status from_tree(const J& v, ContentBuilder& b, unsigned depth_left) {
  using T = nlohmann::detail::value_t;
  switch (v.type()) {
    case T::null:
      b.nil();
      return {};
    case T::boolean:
      b.boolean(v.template get<bool>());
      return {};
    case T::number_integer: {
      auto i = v.template get<std::int64_t>();
      if (i >= 0)
        b.uint(static_cast<std::uint64_t>(i), 8);
      else
        b.sint(i, 8);
      return {};
    }
    case T::number_unsigned:
      b.uint(v.template get<std::uint64_t>(), 8);
      return {};
    case T::number_float:
      b.float64(v.template get<double>());
      return {};
    case T::string:
      b.str(v.template get_ref<const typename J::string_t&>());
      return {};
    case T::binary: {
      const auto& bin = v.get_binary();
      b.bin(std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()));
      return {};
    }
    case T::array:
      if (depth_left == 0) return fail("nesting too deep");
      b.begin_array();
      for (const auto& e : v) {
        auto r = from_tree(e, b, depth_left - 1);
        if (!r) return r;
      }
      b.end();
      return {};
    case T::object:
      if (depth_left == 0) return fail("nesting too deep");
      b.begin_map();
      for (auto it = v.begin(); it != v.end(); ++it) {
        b.str(it.key());
        auto r = from_tree(it.value(), b, depth_left - 1);
        if (!r) return r;
      }
      b.end();
      return {};
    case T::discarded:
      break;
  }
  return fail("invalid JSON value");
}

}  // namespace

Result<Content> content_from_json_text(std::string_view text, unsigned depth) {
  Sax sax(depth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                   nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const std::exception& e) {
    if (sax.error_.empty()) sax.error_ = e.what();
    ok = false;
  }
  if (!ok) return fail(sax.error_.empty() ? "invalid JSON" : sax.error_);
  return sax.b_.finish();
}

Result<Content> content_from_json_value(const nlohmann::json& value, unsigned depth) {
  ContentBuilder b(Origin::Json);
  TRY_VOID(from_tree(value, b, depth));
  return b.finish();
}

Result<Content> content_from_json_value(const nlohmann::ordered_json& value, unsigned depth) {
  ContentBuilder b(Origin::Json);
  TRY_VOID(from_tree(value, b, depth));
  return b.finish();
}

void JsonTextWriter::uint(std::uint64_t v) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonTextWriter::sint(std::int64_t v) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonTextWriter::float64(double d) {
  sep();
  if (!std::isfinite(d)) {
    out_ += "null";  // JSON has no NaN or infinity
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out_.append(s);
  // Keep it a float when read back.
  if (s.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
}

void JsonTextWriter::bin(std::span<const std::uint8_t> b) {
  array(b.size());
  for (auto x : b) uint(x);
  end_array();
}

void JsonTextWriter::quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string repaired;
  if (!valid_utf8(s)) {
    repaired = repair_utf8(s);
    s = repaired;
  }
  out_ += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t k = 0; k < s.size(); ++k) {
    auto c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.substr(run, k - run));
    run = k + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 0xf];
    }
  }
  out_.append(s.substr(run));
  out_ += '"';
}

}  // namespace tressavo::core::wire

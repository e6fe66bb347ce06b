#include "tressavo/core/model/json_codec.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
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
    if (!too_deep_ && error_.empty()) {
      // nlohmann's text already names the position; keep its short form.
      std::string what = e.what();
      auto p = what.find("] ");
      error_ = p == std::string::npos ? what : what.substr(p + 2);
      (void)position;
    }
    return false;
  }

  std::string error_;  // the parser's text
  bool too_deep_ = false;
  ContentBuilder b_;

 private:
  bool open(bool object) {
    if (b_.depth() >= limit_) {
      too_deep_ = true;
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
        TRY_VOID(from_tree(e, b, depth_left - 1));
      }
      b.end();
      return {};
    case T::object:
      if (depth_left == 0) return fail("nesting too deep");
      b.begin_map();
      for (auto it = v.begin(); it != v.end(); ++it) {
        b.str(it.key());
        TRY_VOID(from_tree(it.value(), b, depth_left - 1));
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
    if (!sax.too_deep_ && sax.error_.empty()) sax.error_ = e.what();
    ok = false;
  }
  if (!ok) {
    if (sax.too_deep_) return fail("nesting too deep");
    if (sax.error_.empty()) return fail("invalid JSON");
    return fail(json_syntax_error(std::move(sax.error_)));
  }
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
  char buf[24];
  buf[0] = ',';
  auto r = std::to_chars(buf + 1, buf + sizeof buf, v);
  const char* from = need_comma() ? buf : buf + 1;
  out_.append(from, static_cast<std::size_t>(r.ptr - from));
}

void JsonTextWriter::sint(std::int64_t v) {
  char buf[24];
  buf[0] = ',';
  auto r = std::to_chars(buf + 1, buf + sizeof buf, v);
  const char* from = need_comma() ? buf : buf + 1;
  out_.append(from, static_cast<std::size_t>(r.ptr - from));
}

void JsonTextWriter::float64(double d) {
  if (need_comma()) out_ += ',';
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

namespace {

// What a byte asks of the writer: 0 nothing; 1 an escape; 2..4 it leads a UTF-8 sequence of that
// length; 5 it cannot start one.
constexpr std::array<std::uint8_t, 256> make_byte_class() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = 1;
  for (unsigned c = 0x80; c < 0x100; ++c)
    t[c] = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 5;
  return t;
}
constexpr auto BYTE_CLASS = make_byte_class();

// Nonzero when any of the eight bytes is a control byte, '"', '\\' or at least 0x80.
inline std::uint64_t needs_look(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return (w & highs) | ((w - 0x20 * ones) & ~w & highs) | zero_byte(w ^ ('"' * ones)) |
         zero_byte(w ^ ('\\' * ones));
}

// The first byte from p on that needs a look (an escape or a UTF-8 check), or end: eight bytes
// at a time, then byte by byte.
inline const unsigned char* plain_run_end(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (needs_look(w)) break;
    p += 8;
  }
  while (p < end && BYTE_CLASS[*p] == 0) ++p;
  return p;
}

// Length of the well-formed sequence of `n` bytes led by p[0], or 0 when it is ill-formed or cut
// short by `end` (no overlong forms, no surrogates, nothing above U+10FFFF).
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end, unsigned n) {
  if (n > 4 || static_cast<std::size_t>(end - p) < n) return 0;
  unsigned lo = 0x80, hi = 0xbf;
  switch (p[0]) {
    case 0xe0:
      lo = 0xa0;
      break;
    case 0xed:
      hi = 0x9f;
      break;
    case 0xf0:
      lo = 0x90;
      break;
    case 0xf4:
      hi = 0x8f;
      break;
    default:
      break;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (unsigned k = 2; k < n; ++k)
    if ((p[k] & 0xc0) != 0x80) return 0;
  return n;
}

}  // namespace

void JsonTextWriter::quote(std::string_view s, bool comma) {
  static constexpr char hex[] = "0123456789abcdef";
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const end = p + s.size();
  // The leading run that needs nothing (the whole of a usual text) goes out with the separator
  // and the opening quote in one write, and with the closing quote when it is the whole text.
  p = plain_run_end(p, end);
  const std::size_t plain =
      static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(s.data()));
  const bool whole = p == end;
  const std::size_t at = out_.size();
  const std::size_t total = at + (comma ? 2 : 1) + plain + (whole ? 1 : 0);
  // The new length is returned as computed here: when the string grows, g++ 12's library passes
  // the grown capacity, not the asked size, as the second argument.
  out_.resize_and_overwrite(total, [&](char* d, std::size_t) {
    char* o = d + at;
    if (comma) *o++ = ',';
    *o++ = '"';
    if (plain) std::memcpy(o, s.data(), plain);
    if (whole) o[plain] = '"';
    return total;
  });
  if (whole) return;
  out_.reserve(out_.size() + static_cast<std::size_t>(end - p) + 1);
  const unsigned char* run = p;  // start of the pending run written as it is
  auto flush = [&] { out_.append(reinterpret_cast<const char*>(run), p - run); };
  while (p < end) {
    p = plain_run_end(p, end);
    if (p == end) break;
    const unsigned c = *p;
    const unsigned kind = BYTE_CLASS[c];
    if (kind >= 2) {
      if (std::size_t n = sequence_length(p, end, kind)) {
        p += n;  // well-formed: stays in the run
        continue;
      }
      // Ill-formed: one U+FFFD for the lead byte and the continuation bytes it claimed.
      flush();
      out_ += "\xEF\xBF\xBD";
      ++p;
      for (unsigned left = kind == 5 ? 0 : kind - 1; left > 0 && p < end && (*p & 0xc0) == 0x80;
           --left)
        ++p;
      run = p;
      continue;
    }
    flush();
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
      default: {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        out_.append(u, 6);
      }
    }
    run = ++p;
  }
  flush();
  out_ += '"';
}

}  // namespace tressavo::core::wire

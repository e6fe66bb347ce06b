#include "tressavo/core/model/wire_error.hpp"

#include <charconv>
#include <cstring>
#include <ostream>

namespace tressavo::core::wire {

std::ostream& operator<<(std::ostream& os, const DecodeError& e) { return os << e.message; }

namespace {
template <class N>
std::string number_text(N n) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}
std::string quoted_cut(std::string_view raw) {
  constexpr std::size_t limit = 64;
  // Error texts end up in JSON and logs: never let ill-formed bytes through.
  std::string repaired = valid_utf8(raw) ? std::string(raw) : repair_utf8(raw);
  std::string_view s = repaired;
  std::string out = "\"";
  if (s.size() > limit) {
    // Cut on a character boundary.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
    out.append(s.substr(0, n));
    out += "...";
  } else {
    out.append(s);
  }
  out += '"';
  return out;
}
}  // namespace

std::string describe(const Head& h) {
  switch (h.kind) {
    case Kind::Nil:
      return "null";
    case Kind::Bool:
      return h.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Uint:
      return "integer `" + number_text(h.u) + "`";
    case Kind::Int:
      return "integer `" + number_text(h.i) + "`";
    case Kind::Float: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, h.f);
      return "floating point `" + std::string(buf, r.ptr) + "`";
    }
    case Kind::Str:
      return "string " + quoted_cut(h.bytes);
    case Kind::Bin:
      return "byte array";
    case Kind::Array:
      return "sequence";
    case Kind::Map:
      return "map";
    case Kind::Ext:
      return "extension";
  }
  return "value";
}

DecodeError missing_field(std::string_view name) {
  return {"missing field `" + std::string(name) + "`"};
}
DecodeError duplicate_field(std::string_view name) {
  return {"duplicate field `" + std::string(name) + "`"};
}
DecodeError invalid_length(std::uint64_t length, std::string_view expected) {
  return {"invalid length " + number_text(length) + ", expected " + std::string(expected)};
}
DecodeError incorrect_length(std::uint64_t expected) {
  return {"array had incorrect length, expected " + number_text(expected)};
}
DecodeError invalid_type(const Head& got, std::string_view expected) {
  return {"invalid type: " + describe(got) + ", expected " + std::string(expected)};
}
DecodeError unknown_variant(std::string_view variant, std::string_view expected) {
  std::string v(variant.substr(0, 64));
  if (!valid_utf8(v)) v = repair_utf8(v);
  return {"unknown variant `" + v + "`, expected " + std::string(expected)};
}
DecodeError invalid_value(std::string_view got, std::string_view expected) {
  return {"invalid value: " + std::string(got) + ", expected " + std::string(expected)};
}

bool valid_utf8(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    // ASCII fast path, sixteen then eight bytes at a time.
    while (end - p >= 16) {
      std::uint64_t w, v;
      std::memcpy(&w, p, 8);
      std::memcpy(&v, p + 8, 8);
      if ((w | v) & 0x8080808080808080ULL) break;
      p += 16;
    }
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    unsigned lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 3;
      if (c == 0xe0)
        lo = 0xa0;  // overlong
      else if (c == 0xed)
        hi = 0x9f;  // surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 4;
      if (c == 0xf0)
        lo = 0x90;  // overlong
      else if (c == 0xf4)
        hi = 0x8f;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t k = 2; k < n; ++k)
      if ((p[k] & 0xc0) != 0x80) return false;
    p += n;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t k = 0;
  while (k < s.size()) {
    // Find the longest valid prefix of at most 4 bytes starting at k.
    auto c = static_cast<unsigned char>(s[k]);
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xc2 && c <= 0xdf ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
    if (n > 0 && k + n <= s.size() && valid_utf8(s.substr(k, n))) {
      out.append(s.substr(k, n));
      k += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++k;
      // Skip continuation bytes of the broken sequence.
      while (k < s.size() && (static_cast<unsigned char>(s[k]) & 0xc0) == 0x80 && n > 1) {
        ++k;
        --n;
      }
    }
  }
  return out;
}

}  // namespace tressavo::core::wire

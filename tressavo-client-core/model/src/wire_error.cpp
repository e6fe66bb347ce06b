/*
 * Builds the errors raised while decoding wire data, turns them into text, and holds the UTF-8
 * check and repair this needs. The free functions further down each create a DecodeError with a
 * code and store a number, a copied excerpt of the input or a parser's own text. The sentence is
 * put together later: message() calls reason_text(), which reads back the members belonging to the
 * code. Excerpts sit in a fixed inline buffer described by len_, cut_ and quoted_, so what is set
 * for a code must match what reason_text() reads for it.
 */
#include "tressavo/core/model/wire_error.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ostream>

#include "tressavo/common/uuid.hpp"

namespace tressavo::core::wire {

std::ostream& operator<<(std::ostream& os, const DecodeError& e) { return os << e.message(); }

namespace {
template <class N>
void append_number(std::string& out, N n) {
  // to_chars writes no terminator, so only the bytes up to r.ptr are appended. A 64-bit integer
  // takes at most 20 characters, sign included.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Calls emit(piece) with `s` repaired (every ill-formed sequence as U+FFFD) until emit
// returns false.
template <class Emit>
void repair_each(std::string_view s, Emit&& emit) {
  std::size_t k = 0;
  while (k < s.size()) {
    // The longest valid prefix of at most 4 bytes starting at k.
    auto c = static_cast<unsigned char>(s[k]);
    // The lead byte gives the length the sequence claims. 0 marks a byte that cannot start one,
    // such as a stray 0x80 or the leads 0xc0 and 0xc1, which only overlong forms use.
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xc2 && c <= 0xdf ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
    if (n > 0 && k + n <= s.size() && valid_utf8(s.substr(k, n))) {
      if (!emit(s.substr(k, n))) return;
      k += n;
    } else {
      // One replacement covers the lead and up to n - 1 continuation bytes after it: f0 90 41
      // gives U+FFFD, then "A". When n is 0 nothing more is skipped, so each stray byte gets its
      // own replacement.
      if (!emit(std::string_view("\xEF\xBF\xBD"))) return;
      ++k;
      // Skip continuation bytes of the broken sequence.
      while (k < s.size() && (static_cast<unsigned char>(s[k]) & 0xc0) == 0x80 && n > 1) {
        ++k;
        --n;
      }
    }
  }
}
}  // namespace

// Texts read are kept repaired and cut at inline_capacity bytes on a character boundary; the
// text shows the cut as "...".
void DecodeError::keep_bytes(std::string_view raw) {
  constexpr std::size_t limit = inline_capacity;
  // Up to one character past the limit tells whether the text is longer and where to cut.
  char buf[limit + 8];
  std::size_t m = 0;
  if (valid_utf8(raw)) {
    // The extra byte may split a character; the step back below then drops that character whole.
    m = std::min(raw.size(), limit + 1);
    std::copy_n(raw.data(), m, buf);
  } else {
    repair_each(raw, [&](std::string_view piece) {
      std::copy_n(piece.data(), piece.size(), buf + m);
      m += piece.size();
      // Stopping here keeps buf from overflowing: m is at most limit before a piece, and a piece
      // has at most 4 bytes, so m never passes limit + 4.
      return m <= limit;
    });
  }
  std::size_t n = m;
  cut_ = m > limit;
  if (cut_) {
    // buf[limit] is the first byte that does not fit. If it is a continuation byte, its character
    // began earlier and must go as a whole: with a limit of 64 and a two-byte character at 63 and
    // 64, n ends at 63.
    n = limit;
    while (n > 0 && (static_cast<unsigned char>(buf[n]) & 0xc0) == 0x80) --n;
  }
  std::copy_n(buf, n, inline_);
  len_ = static_cast<std::uint8_t>(n);
}

// Stores the value found as finished words, except for text, which is stored bare with quoted_ set
// so that got_text() adds the quotes. Both flags are cleared first because put() sets only len_.
void DecodeError::keep_got(const Head& h) {
  quoted_ = false;
  cut_ = false;
  // Copies without a bounds check, so the parts together must fit inline_. The longest case is a
  // double: 16 characters of words, up to 24 of number and the closing backtick make 41.
  auto put = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    std::size_t n = 0;
    for (auto part : {a, b, c}) {
      std::copy_n(part.data(), part.size(), inline_ + n);
      n += part.size();
    }
    len_ = static_cast<std::uint8_t>(n);
  };
  char num[40];
  switch (h.kind) {
    case Kind::Nil:
      return put("null");
    case Kind::Bool:
      return put(h.boolean ? "boolean `true`" : "boolean `false`");
    case Kind::Uint: {
      auto r = std::to_chars(num, num + sizeof num, h.u);
      return put("integer `", std::string_view(num, r.ptr), "`");
    }
    case Kind::Int: {
      auto r = std::to_chars(num, num + sizeof num, h.i);
      return put("integer `", std::string_view(num, r.ptr), "`");
    }
    case Kind::Float: {
      auto r = std::to_chars(num, num + sizeof num, h.f);
      return put("floating point `", std::string_view(num, r.ptr), "`");
    }
    case Kind::Str:
      keep_bytes(h.bytes);
      quoted_ = true;
      return;
    case Kind::Bin:
      return put("byte array");
    case Kind::Array:
      return put("sequence");
    case Kind::Map:
      return put("map");
    case Kind::Ext:
      return put("extension");
  }
  put("value");
}

std::string DecodeError::got_text() const {
  if (!quoted_) return cut_ ? std::string(kept()) + "..." : std::string(kept());
  std::string out = "string \"";
  out.append(kept());
  if (cut_) out += "...";
  out += '"';
  return out;
}

DecodeError DecodeError::text_number(std::string_view static_text, std::int64_t n) {
  DecodeError e(DecodeCode::TextNumber, static_text);
  e.number_ = n;
  return e;
}

// The ")" closes a parenthesis that opening_ has to leave open; without an opening the reason
// stands alone.
std::string DecodeError::message() const {
  if (opening_.empty()) return reason_text();
  std::string out(opening_);
  out += reason_text();
  out += ')';
  return out;
}

std::string DecodeError::reason_text() const {
  std::string out;
  switch (code_) {
    case DecodeCode::Text:
      return std::string(text_);
    case DecodeCode::MissingField:
      out.append("missing field `").append(text_) += '`';
      return out;
    case DecodeCode::DuplicateField:
      // quoted_ tells where the name is: duplicate_key() copies it into the inline buffer, while
      // duplicate_field() passes it as text_.
      out.append("duplicate field `").append(quoted_ ? kept() : text_);
      if (cut_) out += "...";
      out += '`';
      return out;
    case DecodeCode::InvalidLength:
      out = "invalid length ";
      // number_ is signed, so the cast back restores lengths above the int64 maximum, which would
      // otherwise print as negative.
      append_number(out, static_cast<std::uint64_t>(number_));
      out.append(", expected ").append(text_);
      return out;
    case DecodeCode::IncorrectLength:
      out = "array had incorrect length, expected ";
      append_number(out, static_cast<std::uint64_t>(number_));
      return out;
    case DecodeCode::InvalidType:
      out = "invalid type: " + got_text();
      out.append(", expected ").append(text_);
      return out;
    case DecodeCode::InvalidValue:
      out = "invalid value: " + got_text();
      out.append(", expected ").append(text_);
      return out;
    case DecodeCode::UnknownVariant:
      out = "unknown variant `";
      // unknown_variant() stores raw bytes cut at a byte count, so they may be ill-formed or end
      // inside a character.
      if (valid_utf8(kept()))
        out.append(kept());
      else
        out += repair_utf8(kept());
      out.append("`, expected ").append(text_);
      return out;
    case DecodeCode::TextNumber:
      out.assign(text_);
      append_number(out, number_);
      return out;
    case DecodeCode::InvalidUuid:
      // Only the kind and position of the UUID error were stored, so it is rebuilt here to produce
      // its text.
      return "invalid UUID: " + common::UuidError{static_cast<common::UuidError::Kind>(uuid_fault_),
                                                  static_cast<std::size_t>(number_)}
                                    .text();
    case DecodeCode::JsonSyntax:
      return json_ ? *json_ : std::string();
  }
  return out;
}

// The error is only a scratch holder for the value; got_text() does not look at its code.
std::string describe(const Head& h) {
  DecodeError e;
  e.keep_got(h);
  return e.got_text();
}

DecodeError missing_field(std::string_view name) { return {DecodeCode::MissingField, name}; }
DecodeError duplicate_field(std::string_view name) { return {DecodeCode::DuplicateField, name}; }
DecodeError duplicate_key(std::string_view key) {
  DecodeError e(DecodeCode::DuplicateField, {});
  e.keep_bytes(key);
  e.quoted_ = true;  // the name is the kept key
  return e;
}
DecodeError invalid_length(std::uint64_t length, std::string_view expected) {
  DecodeError e(DecodeCode::InvalidLength, expected);
  e.number_ = static_cast<std::int64_t>(length);
  return e;
}
DecodeError incorrect_length(std::uint64_t expected) {
  DecodeError e(DecodeCode::IncorrectLength, {});
  e.number_ = static_cast<std::int64_t>(expected);
  return e;
}
DecodeError invalid_type(const Head& got, std::string_view expected) {
  DecodeError e(DecodeCode::InvalidType, expected);
  e.keep_got(got);
  return e;
}
DecodeError invalid_value(const Head& got, std::string_view expected) {
  DecodeError e(DecodeCode::InvalidValue, expected);
  e.keep_got(got);
  return e;
}
// The caller passes finished wording rather than a Head, so quoted_ is not set and got_text() adds
// no quotes, only "..." after a cut.
DecodeError invalid_value(std::string_view got, std::string_view expected) {
  DecodeError e(DecodeCode::InvalidValue, expected);
  e.keep_bytes(got);
  return e;
}
DecodeError unknown_variant(std::string_view variant, std::string_view expected) {
  // The first 64 bytes as they came; repaired when the text is made.
  DecodeError e(DecodeCode::UnknownVariant, expected);
  auto v = variant.substr(0, DecodeError::inline_capacity);
  std::copy_n(v.data(), v.size(), e.inline_);
  e.len_ = static_cast<std::uint8_t>(v.size());
  return e;
}
DecodeError invalid_uuid(const common::UuidError& why) {
  DecodeError e(DecodeCode::InvalidUuid, {});
  e.uuid_fault_ = static_cast<std::uint8_t>(why.kind);
  e.number_ = static_cast<std::int64_t>(why.at);
  return e;
}
DecodeError json_syntax_error(std::string parser_text) {
  DecodeError e(DecodeCode::JsonSyntax, {});
  // Copies of the error share this one constant string instead of duplicating the parser's text.
  e.json_ = std::make_shared<const std::string>(std::move(parser_text));
  return e;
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
      // A set high bit in any of the sixteen bytes means something other than ASCII, which the
      // slower code below must check.
      if ((w | v) & 0x8080808080808080ULL) break;
      p += 16;
    }
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    // The loops above may have consumed exactly the rest, and reading *p would then pass the end.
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
    // Must come before the reads of p[1] and later bytes, which a truncated sequence does not
    // have.
    if (static_cast<std::size_t>(end - p) < n) return false;
    // The narrowed range does the work here: ed a0 80 would be the surrogate U+D800, and its a0
    // lies above 0x9f.
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t k = 2; k < n; ++k)
      if ((p[k] & 0xc0) != 0x80) return false;
    p += n;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  repair_each(s, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

}  // namespace tressavo::core::wire

/*
 * Encodes text for URLs, form bodies and base64, and decodes form text. Percent and form encoding
 * share append_percent_encoded, so a space leaves as %20 in both, while form_decode also accepts
 * "+" for a space. Decoding takes two steps: escapes become raw bytes, then utf8_lossy turns these
 * into valid UTF-8. Malformed input is not reported as an error: broken escapes are copied as they
 * stand and invalid UTF-8 is replaced.
 */
#include "velmora/account/encoding.hpp"

#include <cstdint>

namespace velmora::account {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Returns -1 for a character that is no hex digit, so callers must check the sign before they
// calculate with the result.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_percent_encoded(std::string& out, std::string_view text) {
  // The bytes are taken as unsigned: with a signed char, 0xC3 would be negative and c >> 4 would
  // index before kHex.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

// Copies valid UTF-8 through and replaces each maximal invalid subpart with U+FFFD, the
// replacement rule of the Unicode standard (also WHATWG's decoder).
std::string utf8_lossy(std::string_view in) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length 0 marks a byte that cannot start a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    // Counts the accepted bytes, and the loop ends at the first rejected one because valid then
    // falls behind k. For F0 9F 28, k = 1 raises valid to 2, k = 2 rejects 28, and the loop stops
    // with valid at 2.
    std::size_t valid = length == 0 ? 0 : 1;
    for (std::size_t k = 1; valid == k && k < length && i + k < in.size(); ++k) {
      const unsigned char c = byte(i + k);
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (c >= lo && c <= hi) ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(in.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      // The rejected byte is not consumed, as it may start a character of its own. A byte that
      // cannot lead still moves i by one, or the loop would not end.
      i += valid == 0 ? 1 : valid;
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_percent_encoded(out, text);
  return out;
}

std::string form_encode(std::span<const FormPair> pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    append_percent_encoded(out, pairs[i].key);
    out.push_back('=');
    append_percent_encoded(out, pairs[i].value);
  }
  return out;
}

std::string form_decode(std::string_view bytes) {
  // Escapes are collected as bytes before the UTF-8 check, since one character can be spread over
  // several escapes, as in %C3%A9.
  std::string raw;
  raw.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '+') {
      raw.push_back(' ');
    } else if (c == '%' && i + 2 < bytes.size() &&
               hex_value(static_cast<unsigned char>(bytes[i + 1])) >= 0 &&
               hex_value(static_cast<unsigned char>(bytes[i + 2])) >= 0) {
      raw.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      raw.push_back(static_cast<char>(c));
    }
  }
  return utf8_lossy(raw);
}

std::string base64_encode(std::span<const unsigned char> bytes, Base64Alphabet alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(alphabet[(group >> 6) & 63]);
    out.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte fills two characters, the second padded with four zero bits: "f" is 0x66,
  // which splits into 25 and 32, "Zg" in the standard alphabet.
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(alphabet[(group >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

}  // namespace velmora::account

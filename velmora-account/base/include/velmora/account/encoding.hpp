#pragma once
// The small text encoders of sign-in, discovery and the query strings of the core, written
// once so that every caller encodes byte for byte the same way.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace velmora::account {

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX" (upper-case hex).
// A space is "%20", "+" is "%2B".
std::string percent_encode(std::string_view text);

struct FormPair {
  std::string_view key;
  std::string_view value;
};

// key=value pairs in the given order, each side percent-encoded, joined with "&".
std::string form_encode(std::span<const FormPair> pairs);
inline std::string form_encode(std::initializer_list<FormPair> pairs) {
  return form_encode(std::span<const FormPair>(pairs.begin(), pairs.size()));
}

// Decodes one form component: "+" is a space, "%XX" (either case) that byte, a "%" without two
// hex digits after it stays as it is. The result is UTF-8 with each invalid sequence replaced
// by U+FFFD.
std::string form_decode(std::string_view bytes);

// A 64-character Base64 alphabet; the array form makes a wrong length a compile error.
class Base64Alphabet {
 public:
  constexpr Base64Alphabet(const char (&chars)[65]) : chars_(chars) {}  // NOLINT: literal
  constexpr char operator[](std::size_t i) const { return chars_[i]; }

 private:
  const char* chars_;
};

inline constexpr Base64Alphabet base64_standard{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"};
inline constexpr Base64Alphabet base64_url_safe{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"};

// RFC 4648 Base64 of `bytes` in `alphabet`; with `pad` a final group is filled with "=".
std::string base64_encode(std::span<const unsigned char> bytes, Base64Alphabet alphabet, bool pad);
inline std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  return base64_encode(
      std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), alphabet, pad);
}

}  // namespace velmora::account

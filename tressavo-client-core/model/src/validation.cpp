/*
 * Checks texts, message bodies, emoji and channel names against their limits, and trims or
 * lower-cases some of them. The checks walk the text with decode_at, one code point at a time,
 * while channel names go through ICU for lower-casing first. trim_white_space and validate_text
 * return views into the caller's text, which must outlive them; the two channel functions return
 * strings of their own and turn an InputError into a CoreError. Bodies, emoji and channel names
 * are limited in bytes, validate_text in code points.
 */
#include "tressavo/core/model/validation.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <optional>

namespace tressavo::core::model {
namespace {

// The length is the number of bytes to step over. It is at least 1 even for an invalid byte, so
// loops that add it always move on.
struct Decoded {
  char32_t cp;
  std::size_t length;
  bool valid;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. An ill-formed byte
// decodes as one invalid character, which every check refuses.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t n;
  char32_t cp;
  char32_t min;
  // 0xc0 and 0xc1 could only lead overlong forms, and leads above 0xf4 only values past U+10FFFF,
  // so they fall to the last branch together with stray continuation bytes.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xfffd, 1, false};
  }
  // Must come before the loop, which reads up to n - 1 bytes past i.
  if (i + n > s.size()) return {0xfffd, 1, false};
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {0xfffd, 1, false};
    // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = cp << 6 | (b & 0x3f);
  }
  // The minimum catches overlong forms: E0 80 AF gives 0x2F, below 0x800.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0xfffd, 1, false};
  return {cp, n, true};
}

// An invalid byte does not count as white space, so trimming keeps it for the later checks to
// refuse.
bool is_white_space(const Decoded& d) {
  return d.valid && u_isUWhiteSpace(static_cast<UChar32>(d.cp));
}

bool is_control(char32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ICU works on 32-bit lengths; callers keep inputs far below that.
std::optional<std::string> to_lower_full(std::string_view text) {
  if (text.empty()) return std::string();
  const auto src_len = static_cast<int32_t>(text.size());
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  // Each ICU conversion runs twice: a call without a buffer measures, and its overflow error is
  // expected, then a second call fills a buffer of that size. The error code is reset in between
  // because ICU functions return at once when handed a failure.
  u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), src_len, 0xfffd, nullptr, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  std::u16string utf16(static_cast<std::size_t>(len16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), len16, &len16, text.data(), src_len, 0xfffd, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;

  // The root locale: the language-neutral full mapping (no Turkish dotless i and the like).
  err = U_ZERO_ERROR;
  // Measured anew because lower-casing can change the length: U+0130 is one UTF-16 unit and
  // becomes two.
  const int32_t lower_len = u_strToLower(nullptr, 0, utf16.data(), len16, "", &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  std::u16string lower(static_cast<std::size_t>(lower_len), u'\0');
  err = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_len, utf16.data(), len16, "", &err);
  if (U_FAILURE(err)) return std::nullopt;

  err = U_ZERO_ERROR;
  int32_t len8 = 0;
  u_strToUTF8(nullptr, 0, &len8, lower.data(), lower_len, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  std::string out(static_cast<std::size_t>(len8), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, &len8, lower.data(), lower_len, &err);
  if (U_FAILURE(err)) return std::nullopt;
  return out;
}

// Every character lower-cases to at least one byte, so a name longer than this is too long
// whatever its lower-case form; it also keeps ICU's 32-bit lengths safe.
constexpr std::size_t NAME_LOWER_CASING_LIMIT = 1 << 20;

}  // namespace

std::string InputError::text() const {
  switch (kind_) {
    case Kind::Empty:
      return "must not be empty";
    case Kind::TooLong:
      return "longer than " + std::to_string(limit_);
    case Kind::BadCharacter:
      return "contains a character that is not allowed";
    case Kind::BadFormat:
      return "has an invalid format";
    case Kind::BodyTooLarge:
      return "message body larger than " + std::to_string(limit_) + " bytes";
    case Kind::TooManyItems:
      return "more than " + std::to_string(limit_) + " items";
  }
  return {};
}

std::string_view trim_white_space(std::string_view text) {
  // begin equal to the size means that no character to keep has been found yet.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (!is_white_space(d)) {
      if (begin == text.size()) begin = i;
      // Moves on with each kept character, so inner white space survives: "  a b " ends with begin
      // 2 and end 5, giving "a b".
      end = i + d.length;
    }
    i += d.length;
  }
  if (begin >= end) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

common::Result<std::string_view, InputError> validate_text(std::string_view text,
                                                           std::size_t min_chars,
                                                           std::size_t max_chars) {
  const std::string_view trimmed = trim_white_space(text);
  std::size_t count = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    const Decoded d = decode_at(trimmed, i);
    // Tabs and line breaks inside the text are refused here as control characters; those at the
    // ends are already trimmed.
    if (!d.valid || is_control(d.cp)) return std::unexpected(InputError::bad_character());
    ++count;
    i += d.length;
  }
  if (count < min_chars) return std::unexpected(InputError::empty());
  if (count > max_chars) return std::unexpected(InputError::too_long(max_chars));
  return trimmed;
}

common::Result<void, InputError> validate_message_body(std::string_view body,
                                                       std::size_t attachments) {
  // The limits come first, so an oversized body is refused without being scanned.
  if (body.size() > MAX_MESSAGE_BODY_BYTES)
    return std::unexpected(InputError::body_too_large(MAX_MESSAGE_BODY_BYTES));
  if (attachments > MAX_ATTACHMENTS)
    return std::unexpected(InputError::too_many_items(MAX_ATTACHMENTS));
  for (std::size_t i = 0; i < body.size();) {
    const Decoded d = decode_at(body, i);
    // Tab, line feed and carriage return are the only control characters a body may hold.
    const char32_t c = d.cp;
    const bool allowed =
        d.valid && (c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126) || c >= 160);
    if (!allowed) return std::unexpected(InputError::bad_character());
    i += d.length;
  }
  // With an attachment the body may be empty or blank, but its characters have been checked all
  // the same.
  if (attachments >= 1) return {};
  if (trim_white_space(body).empty()) return std::unexpected(InputError::empty());
  return {};
}

common::Result<void, InputError> validate_emoji(std::string_view emoji) {
  if (emoji.empty()) return std::unexpected(InputError::empty());
  if (emoji.size() > MAX_EMOJI_BYTES) return std::unexpected(InputError::too_long(MAX_EMOJI_BYTES));
  bool ascii = true;
  for (std::size_t i = 0; i < emoji.size();) {
    const Decoded d = decode_at(emoji, i);
    if (!d.valid || is_white_space(d) || is_control(d.cp))
      return std::unexpected(InputError::bad_character());
    // One code point outside ASCII is enough, so a keycap that begins with the digit 1 passes
    // while ":)" is a bad format.
    if (d.cp >= 128) ascii = false;
    i += d.length;
  }
  if (ascii) return std::unexpected(InputError::bad_format());
  return {};
}

common::Result<std::string, CoreError> validate_channel_name(std::string_view name) {
  auto fail = [](const InputError& e) { return std::unexpected(to_core_error(e)); };
  // "  ##General " becomes "##General", then "General", and "general" is returned. White space
  // after the '#' is not trimmed again, so "# general" fails the first-character check.
  std::string_view t = trim_white_space(name);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.empty()) return fail(InputError::empty());
  if (t.size() > NAME_LOWER_CASING_LIMIT) return fail(InputError::too_long(MAX_CHANNEL_NAME_BYTES));
  std::optional<std::string> lower = to_lower_full(t);
  if (!lower) return fail(InputError::bad_format());
  if (lower->empty()) return fail(InputError::empty());
  // Measured on the lower-case form, whose size may differ: the Kelvin sign takes three bytes and
  // becomes a one-byte "k".
  if (lower->size() > MAX_CHANNEL_NAME_BYTES)
    return fail(InputError::too_long(MAX_CHANNEL_NAME_BYTES));
  if (!is_lower_alnum(lower->front())) return fail(InputError::bad_format());
  // Checking bytes is enough, as those of a non-ASCII character are outside the allowed set.
  // Ill-formed input, turned into U+FFFD by the conversion, is refused here or just above.
  for (char c : *lower) {
    if (!is_lower_alnum(c) && c != '-' && c != '_') return fail(InputError::bad_format());
  }
  return std::move(*lower);
}

common::Result<std::string, CoreError> validate_channel_topic(std::string_view topic) {
  // The minimum of 0 lets an empty topic through, so a topic can be blank.
  auto checked = validate_text(trim_white_space(topic), 0, MAX_CHANNEL_TOPIC_CHARS);
  if (!checked) return std::unexpected(to_core_error(checked.error()));
  return std::string(*checked);
}

}  // namespace tressavo::core::model

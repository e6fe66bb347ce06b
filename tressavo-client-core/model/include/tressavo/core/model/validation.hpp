#pragma once
// Checks of what the user types, made before it is sent or stored. Each failure has a fixed text;
// callers wrap it as CoreError::invalid, which the page sees as "VALIDATION_ERROR" with
// "invalid: " and the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::model {

inline constexpr std::size_t MAX_MESSAGE_BODY_BYTES = 40'960;
inline constexpr std::size_t MAX_DRAFT_BYTES = 40'960;
inline constexpr std::size_t MAX_ATTACHMENTS = 10;
inline constexpr std::size_t MAX_EMOJI_BYTES = 64;
inline constexpr std::size_t MAX_STATUS_TEXT_CHARS = 100;
inline constexpr std::size_t MIN_SIDEBAR_SECTION_CHARS = 1;
inline constexpr std::size_t MAX_SIDEBAR_SECTION_CHARS = 50;
inline constexpr std::size_t MAX_CHANNEL_NAME_BYTES = 80;
inline constexpr std::size_t MAX_CHANNEL_TOPIC_CHARS = 250;
// The draft command's own refusal of a draft over MAX_DRAFT_BYTES.
inline constexpr std::string_view DRAFT_TOO_LONG = "draft too long";

class InputError {
 public:
  enum class Kind : std::uint8_t {
    Empty,         // "must not be empty"
    TooLong,       // "longer than {limit}"
    BadCharacter,  // "contains a character that is not allowed"
    BadFormat,     // "has an invalid format"
    BodyTooLarge,  // "message body larger than {limit} bytes"
    TooManyItems,  // "more than {limit} items"
  };

  static constexpr InputError empty() { return InputError(Kind::Empty, 0); }
  static constexpr InputError too_long(std::uint64_t max) { return InputError(Kind::TooLong, max); }
  static constexpr InputError bad_character() { return InputError(Kind::BadCharacter, 0); }
  static constexpr InputError bad_format() { return InputError(Kind::BadFormat, 0); }
  static constexpr InputError body_too_large(std::uint64_t max) {
    return InputError(Kind::BodyTooLarge, max);
  }
  static constexpr InputError too_many_items(std::uint64_t max) {
    return InputError(Kind::TooManyItems, max);
  }

  constexpr Kind kind() const { return kind_; }
  // The carried maximum for TooLong, BodyTooLarge and TooManyItems; 0 otherwise.
  constexpr std::uint64_t limit() const { return limit_; }
  std::string text() const;

  friend constexpr bool operator==(const InputError&, const InputError&) = default;

 private:
  constexpr InputError(Kind kind, std::uint64_t limit) : kind_(kind), limit_(limit) {}
  Kind kind_;
  std::uint64_t limit_;
};

inline std::string to_string(const InputError& e) { return e.text(); }
inline CoreError to_core_error(const InputError& e) { return CoreError::invalid(e.text()); }

// Removes every White_Space character at both ends.
std::string_view trim_white_space(std::string_view text);

// Trims, refuses control characters, then counts characters (Unicode scalar values) against
// [min_chars, max_chars]. Gives the trimmed part of the input.
common::Result<std::string_view, InputError> validate_text(std::string_view text,
                                                           std::size_t min_chars,
                                                           std::size_t max_chars);

// A message body with its number of attachments: at most 40,960 bytes and 10 attachments, only
// tab, line feed, carriage return and non-control characters, and not blank unless it carries an
// attachment. The body itself is passed on unchanged.
common::Result<void, InputError> validate_message_body(std::string_view body,
                                                       std::size_t attachments);

// A reaction or status emoji: 1 to 64 bytes, no white space or control character, not plain
// ASCII. Whether the text really is an emoji is not checked.
common::Result<void, InputError> validate_emoji(std::string_view emoji);

// Trims, drops every leading "#", lower-cases (full Unicode mapping), then requires 1 to 80 bytes
// of a-z, 0-9, "-" and "_" starting with a letter or digit. Gives the name to send and store.
common::Result<std::string, CoreError> validate_channel_name(std::string_view name);

// Trims and checks 0 to 250 characters without control characters. Gives the topic to send and
// store.
common::Result<std::string, CoreError> validate_channel_topic(std::string_view topic);

}  // namespace tressavo::core::model

/*
 * Pins the checks on text a user enters: status and section texts, message bodies, emoji, channel
 * names and topics. Each table row gives an input and the exact outcome, which the outcome
 * overloads turn into one text so that accepted values and errors compare alike. Many rows break
 * two rules at once, because which error wins is part of what is fixed here. The units differ by
 * check: some limits count characters, others bytes. Channel checks report a CoreError, whose text
 * starts with "invalid: ", while the others report a plain InputError.
 */
#include "tressavo/core/model/validation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tressavo::core::model {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

// The outcome as one comparable text: "ok" / "ok:<value>" or the error's text.
std::string outcome(const common::Result<void, InputError>& r) {
  return r ? "ok" : r.error().text();
}
// The "ok:" prefix keeps an accepted empty value, shown as "ok:", apart from an error text.
std::string outcome(const common::Result<std::string_view, InputError>& r) {
  return r ? "ok:" + std::string(*r) : r.error().text();
}
std::string outcome(const common::Result<std::string, CoreError>& r) {
  return r ? "ok:" + *r : r.error().text();
}

const char* const EMPTY = "must not be empty";
const char* const BAD_CHAR = "contains a character that is not allowed";
const char* const BAD_FORMAT = "has an invalid format";

TEST(InputError, Texts) {
  EXPECT_EQ(InputError::empty().text(), "must not be empty");
  EXPECT_EQ(InputError::too_long(64).text(), "longer than 64");
  EXPECT_EQ(InputError::bad_character().text(), "contains a character that is not allowed");
  EXPECT_EQ(InputError::bad_format().text(), "has an invalid format");
  EXPECT_EQ(InputError::body_too_large(40960).text(), "message body larger than 40960 bytes");
  EXPECT_EQ(InputError::too_many_items(10).text(), "more than 10 items");
  // The error passes through two conversions: the first puts "invalid: " before the text, and the
  // second gives it the code VALIDATION_ERROR.
  const CommandError e = CommandError::from_core_error(to_core_error(InputError::empty()));
  EXPECT_EQ(e.code, "VALIDATION_ERROR");
  EXPECT_EQ(e.message, "invalid: must not be empty");
}

TEST(ValidateText, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t min, max;
    std::string expected;
  };
  // White space is trimmed first, then characters are checked, then length, so 200 letters with a
  // control character report the character and not the length. Limits count code points after
  // trimming: 50 two-byte letters fit a limit of 50. NEL is trimmed at the ends but refused
  // inside. Literals such as "a\x7f" "b" are split because a hex escape would otherwise take the b
  // as another digit.
  const Case cases[] = {
      {"empty status text", "", 0, 100, "ok:"},
      {"blank section", " \t\n\u3000", 1, 50, EMPTY},
      {"trimmed at both ends", "\u00a0 hi there\u2003\r\n", 1, 50, "ok:hi there"},
      {"NEL trims at the ends", "\u0085hi\u0085", 1, 50, "ok:hi"},
      {"NEL inside", "h\u0085i", 1, 50, BAD_CHAR},
      {"tab inside", "a\tb", 0, 100, BAD_CHAR},
      {"DEL inside",
       "a\x7f"
       "b",
       0, 100, BAD_CHAR},
      {"ill-formed UTF-8",
       "a\xff"
       "b",
       0, 100, BAD_CHAR},
      {"control before length",
       repeat("a", 200) + "\x01"
                          "b",
       0, 100, BAD_CHAR},
      {"50 two-byte letters", repeat("\u00e9", 50), 1, 50, "ok:" + repeat("\u00e9", 50)},
      {"51 two-byte letters", repeat("\u00e9", 51), 1, 50, "longer than 50"},
      {"101 characters", repeat("x", 101), 0, 100, "longer than 100"},
      {"100 four-byte emoji", repeat("\U0001F600", 100), 0, 100, "ok:" + repeat("\U0001F600", 100)},
      // A combining accent is a character of its own.
      {"combining mark counted", "e\u0301", 1, 1, "longer than 1"},
      {"zero-width space is not white space", "\u200b", 1, 1, "ok:\u200b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(validate_text(c.text, c.min, c.max)), c.expected);
  }
}

TEST(ValidateText, GivesAPartOfTheInput) {
  const std::string text = "  status  ";
  const auto r = validate_text(text, 0, 100);
  ASSERT_TRUE(r.has_value());
  // The result is a view into the input, starting after the two leading spaces, and not a copy.
  // The input text must therefore outlive it.
  EXPECT_EQ(r->data(), text.data() + 2);
  EXPECT_EQ(*r, "status");
}

TEST(ValidateMessageBody, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t attachments;
    std::string expected;
  };
  // The body limit is in bytes: 20480 two-byte letters make exactly 40960. Size and attachment
  // count are both checked before characters, as the rows that break two rules show. Tab, line
  // feed and carriage return are allowed here, unlike in validate_text. A blank body is refused
  // only when nothing is attached. The NUL rows give an explicit length or count, since a string
  // built from a plain literal would stop at the NUL.
  const Case cases[] = {
      {"exactly the limit", repeat("a", 40960), 0, "ok"},
      {"limit in two-byte letters", repeat("\u00e9", 20480), 0, "ok"},
      {"one byte over, even with a bad character", repeat("a", 40960) + std::string(1, '\0'), 0,
       "message body larger than 40960 bytes"},
      {"10 attachments", "hi", 10, "ok"},
      {"11 attachments, checked before characters", "\x1b", 11, "more than 10 items"},
      {"tab, line feed, carriage return", "a\tb\nc\r\nd", 0, "ok"},
      {"NUL", std::string("a\0b", 3), 0, BAD_CHAR},
      {"ESC",
       "a\x1b"
       "b",
       0, BAD_CHAR},
      {"DEL",
       "a\x7f"
       "b",
       0, BAD_CHAR},
      {"NEL", "a\u0085b", 0, BAD_CHAR},
      {"C1 at the top", "a\u009fb", 0, BAD_CHAR},
      {"no-break space", "a\u00a0b", 0, "ok"},
      {"combining and emoji", "e\u0301 \U0001F44D\U0001F3FD", 0, "ok"},
      {"overlong NUL", "a\xc0\x80", 0, BAD_CHAR},
      {"surrogate", "a\xed\xa0\x80", 0, BAD_CHAR},
      {"truncated sequence", "a\xe2\x82", 0, BAD_CHAR},
      {"three spaces", "   ", 0, EMPTY},
      {"three spaces with an attachment", "   ", 1, "ok"},
      {"empty with an attachment", "", 1, "ok"},
      {"empty", "", 0, EMPTY},
      {"only no-break spaces", "\u00a0\u00a0", 0, EMPTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(validate_message_body(c.body, c.attachments)), c.expected);
  }
}

TEST(ValidateEmoji, Table) {
  struct Case {
    const char* name;
    std::string emoji;
    std::string expected;
  };
  // The limit is in bytes, so 16 emoji of four bytes fill the 64 exactly. Length is checked first,
  // then forbidden characters, then the format: a 65-byte text ending in a space reports its
  // length, and a lone control character reports the character although it is ASCII. The format
  // refuses plain ASCII such as "a", yet the keycap passes with its ASCII digit because non-ASCII
  // characters follow it.
  const Case cases[] = {
      {"empty", "", EMPTY},
      {"64 bytes", repeat("\U0001F600", 16), "ok"},
      {"65 bytes", repeat("\U0001F600", 16) + "a", "longer than 64"},
      {"65 bytes with a space", repeat("\U0001F600", 16) + " ", "longer than 64"},
      {"ASCII letter", "a", BAD_FORMAT},
      {"shortcode", ":+1:", BAD_FORMAT},
      {"emoji then space", "\U0001F600 ", BAD_CHAR},
      {"no-break space", "\u00a0", BAD_CHAR},
      {"control before the ASCII check", "\x01", BAD_CHAR},
      {"ill-formed UTF-8", "\xff", BAD_CHAR},
      {"skin tone sequence", "\U0001F44D\U0001F3FD", "ok"},
      {"keycap with combining mark", "1\ufe0f\u20e3", "ok"},
      {"any non-ASCII letter", "\u00e9", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(validate_emoji(c.emoji)), c.expected);
  }
}

TEST(ValidateChannelName, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string too_long = "invalid: longer than 80";
  const std::string empty = std::string("invalid: ") + EMPTY;
  const std::string format = std::string("invalid: ") + BAD_FORMAT;
  const Case cases[] = {
      {"spaces, number sign, capitals", "  #General ", "ok:general"},
      {"several number signs", "##9lives", "ok:9lives"},
      {"only number signs", "###", empty},
      {"only spaces", " \u3000 ", empty},
      {"empty", "", empty},
      {"all allowed characters", "a-b_c9", "ok:a-b_c9"},
      {"starts with a hyphen", "-general", format},
      {"starts with an underscore", "_general", format},
      {"holds a space", "my channel", format},
      {"space after the number sign", "# general", format},
      {"holds a full stop", "v1.2", format},
      {"80 letters", repeat("a", 80), "ok:" + repeat("a", 80)},
      {"81 letters", repeat("a", 81), too_long},
      {"accented letter", "caf\u00e9", format},
      {"accented letter past 80 bytes", repeat("a", 79) + "\u00e9", too_long},
      {"capital accented letter", "\u00c9COLE", format},
      // Full lower-casing: the Kelvin sign becomes a plain k.
      {"Kelvin sign", "\u212aEY", "ok:key"},
      // Capital I with dot lower-cases to i and a combining dot: length counts after lower-casing.
      {"dotted capital I", "\u0130", format},
      {"40 dotted capital I", repeat("\u0130", 40), too_long},
      {"ill-formed UTF-8", "ab\xff", format},
      {"very long", repeat("a", 2 << 20), too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(validate_channel_name(c.input)), c.expected);
  }
  const auto e = validate_channel_name("a b");
  ASSERT_FALSE(e.has_value());
  // Compares the whole error value, where the table above compares only its text.
  EXPECT_EQ(e.error(), CoreError::invalid("has an invalid format"));
}

TEST(ValidateChannelTopic, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Topics count characters, not bytes: 250 two-byte letters take 500 bytes and still pass. A line
  // feed is trimmed at the end but refused inside. A topic of spaces alone trims to an empty text,
  // which is accepted, unlike an empty channel name.
  const Case cases[] = {
      {"250 characters", repeat("\u00e9", 250), "ok:" + repeat("\u00e9", 250)},
      {"251 characters", repeat("\u00e9", 251), "invalid: longer than 250"},
      {"line feed inside", "first\nsecond", std::string("invalid: ") + BAD_CHAR},
      {"only spaces", "    ", "ok:"},
      {"trimmed", "\t release notes \n", "ok:release notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(validate_channel_topic(c.input)), c.expected);
  }
}

}  // namespace
}  // namespace tressavo::core::model

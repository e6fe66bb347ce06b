/*
 * Tests the titles and bodies that notes turn into, and how trimming, counting and cutting treat
 * malformed UTF-8. Table cases are built into a Note or passed straight to the text helpers, and
 * the result is compared with the expected text of the same entry. Bodies are held to a limit
 * counted in scalars, not bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tressavo/app/texts/note.hpp"
#include "tressavo/app/texts/shell_texts.hpp"
#include "tressavo/app/texts/unicode_text.hpp"

namespace {

using namespace tressavo::app::texts;

// Author and body stay fixed, since the title cases vary only company, channel and the reminder
// flag.
Note message_note(std::string company, std::string channel, bool reminder) {
  Note n;
  n.company = std::move(company);
  n.channel = std::move(channel);
  n.author = "Ann";
  n.body = "hi";
  n.reminder = reminder;
  return n;
}

TEST(NotificationTitle, MessagesAndRemindersInTheirLanguage) {
  struct Case {
    std::string_view code;
    std::string company, channel;
    bool reminder;
    std::string_view title;
  };
  // French puts a space before the colon in a reminder but not in a plain title. Empty names still
  // leave the punctuation in place.
  const Case cases[] = {
      {"en", "Acme", "general", true, "Acme: reminder, general"},
      {"fr", "Acme", "general", true, "Acme : rappel, general"},
      {"nl", "Acme", "general", true, "Acme: herinnering, general"},
      {"ru", "Acme", "general", false, "Acme: general"},
      {"fr", "Acme", "general", false, "Acme: general"},
      // A name holding a placeholder is shown as written, in either position.
      {"en", "{channel} Inc", "general", true, "{channel} Inc: reminder, general"},
      {"en", "Acme", "{company}", true, "Acme: reminder, {company}"},
      {"en", "{company}", "{channel}", true, "{company}: reminder, {channel}"},
      {"en", "", "", true, ": reminder, "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(notification_title(message_note(c.company, c.channel, c.reminder),
                                 language_for_locale(c.code)),
              c.title)
        << c.company << " / " << c.channel;
}

// The chunk may span several bytes: 235 copies of U+1F600 are 940 bytes but 235 scalars.
std::string repeat(std::string_view chunk, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += chunk;
  return out;
}

TEST(NotificationBody, TrimsTheBodyAndCutsAtTwoHundredFortyScalars) {
  struct Case {
    std::string author, body, expected;
  };
  // "Ann: " is 5 scalars, so a body of 235 makes exactly 240.
  const Case cases[] = {
      {"Ann", "  hi  ", "Ann: hi"},
      {"", "hi", ": hi"},
      {"Ann", " \t\n ", "Ann: "},
      {" Ann ", "\u3000hi\u00a0", " Ann : hi"},
      {"Ann", repeat("x", 235), "Ann: " + repeat("x", 235)},
      {"Ann", repeat("x", 236), "Ann: " + repeat("x", 234) + "\u2026"},
      // Characters outside the basic plane count as one each and are never split.
      {"Ann", repeat("\U0001F600", 235), "Ann: " + repeat("\U0001F600", 235)},
      {"Ann", repeat("\U0001F600", 300), "Ann: " + repeat("\U0001F600", 234) + "\u2026"},
      {"Ann", repeat("é", 236), "Ann: " + repeat("é", 234) + "\u2026"},
  };
  // With 236 letters the full text would be 241 scalars, so the expected result keeps 5 + 234 and
  // adds the ellipsis as the 240th. Only the body is trimmed; the author keeps its own spaces.
  for (const Case& c : cases) {
    Note n;
    n.author = c.author;
    n.body = c.body;
    const std::string body = notification_body(n);
    EXPECT_EQ(body, c.expected) << c.body.substr(0, 20);
    EXPECT_LE(scalar_count(body), notification_body_scalars);
  }
}

TEST(NotificationBody, TestNotificationTexts) {
  const Note n = test_note("Test", " hello ");
  EXPECT_EQ(notification_title(n, english_row), "velmora Tressavo: Test");
  EXPECT_EQ(notification_body(n), "Test: hello");
  EXPECT_TRUE(n.sound);
  EXPECT_FALSE(n.reminder);
  EXPECT_FALSE(n.seq.has_value());
}

TEST(UnicodeText, TrimAndCutOnMalformedText) {
  struct Case {
    std::string_view text, trimmed;
    std::size_t scalars;
  };
  const Case cases[] = {
      {"", "", 0},
      {"   ", "", 3},
      {"\xC3", "\xC3", 1},                    // a lone lead byte
      {" \x80 ", "\x80", 3},                  // a lone continuation byte
      {"a\xE2\x80", "a\xE2\x80", 3},          // a sequence cut short
      {"\xE2\x80\x83x\xE2\x80\x83", "x", 3},  // em spaces
      {"\xC2\xA0\xC2", "\xC2", 2},            // no-break space then a cut lead byte
      {"\xED\xA0\x80", "\xED\xA0\x80", 3},    // an encoded surrogate is three bad bytes
  };
  // The bits of ED A0 80 add up to 0xD800, so the decoder steps over one byte, and the two
  // continuation bytes left count as one scalar each.
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(scalar_count(c.text), c.scalars);
    // Cutting at the full count must give back the original bytes: a bad byte is kept as it is,
    // not replaced by U+FFFD.
    EXPECT_EQ(first_scalars(c.text, c.scalars), c.text);
  }
}

}  // namespace

/*
 * Runs two tables of inputs through the functions that turn free text into a full-text query and
 * tidy a typed search string. The tables share no state, and a failure prints the name of its
 * case.
 */
#include "tressavo/core/store/search_terms.hpp"

#include <gtest/gtest.h>

namespace tressavo::core::store {
namespace {

TEST(FtsQueryFromText, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> query;
  };
  // Each word is quoted, so FTS reads OR or NEAR as plain text, and the star after the quote makes
  // it a prefix match. Text with no word left gives nullopt, not an empty query. Twenty words
  // yield sixteen: w17 to w20 are dropped. The NUL cases pass a length because a bare literal
  // would end at the first NUL.
  const Case cases[] = {
      {"one_word", "hello", "\"hello\"*"},
      {"punctuation_splits", "foo-bar baz", "\"foo\"* \"bar\"* \"baz\"*"},
      {"only_punctuation", "!!!", std::nullopt},
      {"empty", "", std::nullopt},
      {"unicode_white_space", "a\u00a0b\u3000c\td", "\"a\"* \"b\"* \"c\"* \"d\"*"},
      {"quotes_cannot_escape", "a\"b OR c\" NEAR(", "\"a\"* \"b\"* \"OR\"* \"c\"* \"NEAR\"*"},
      {"fts_syntax_is_literal", "x* ^y -z:w", "\"x\"* \"y\"* \"z\"* \"w\"*"},
      {"diacritics_kept_for_the_tokenizer", "café", "\"café\"*"},
      {"emoji_only", "\U0001F600", "\"\U0001F600\"*"},
      {"repeated_words_stay", "a a", "\"a\"* \"a\"*"},
      {"non_ascii_punctuation_belongs_to_words", "a\u00bfb", "\"a\u00bfb\"*"},
      {"nul_separates", std::string("foo\0bar", 7), "\"foo\"* \"bar\"*"},
      {"nul_alone", std::string("\0", 1), std::nullopt},
      {"sixteen_of_twenty",
       "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20",
       "\"w1\"* \"w2\"* \"w3\"* \"w4\"* \"w5\"* \"w6\"* \"w7\"* \"w8\"* \"w9\"* \"w10\"* \"w11\"* "
       "\"w12\"* \"w13\"* \"w14\"* \"w15\"* \"w16\"*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fts_query_from_text(c.text), c.query);
  }
}

TEST(CleanUserQuery, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string cleaned;
  };
  // Percent and underscore are LIKE wildcards, so they go wherever they stand: "a_b%c" becomes
  // "abc". Input with nothing left gives an empty string.
  const Case cases[] = {
      {"trimmed", "  ann\t", "ann"},
      {"unicode_white_space_trimmed", "\u2003ann\u00a0", "ann"},
      {"inner_space_kept", " ann lee ", "ann lee"},
      {"percent_removed", "100%", "100"},
      {"wildcards_anywhere", "a_b%c", "abc"},
      {"only_wildcards", "%", ""},
      {"underscore_alone", "_", ""},
      {"white_space_only", " \u3000 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_user_query(c.text), c.cleaned);
  }
}

}  // namespace
}  // namespace tressavo::core::store

/*
 * Checks rewrite_special_mentions against a table of typed and sent texts. The English and Dutch
 * words become the marks <!here> and <!channel>, while a word that is part of a longer one,
 * follows a letter or sits in code stays as typed.
 */
#include <gtest/gtest.h>

#include "tressavo/core/views/compose.hpp"

namespace tressavo::core::views {
namespace {

TEST(Compose, SpecialMentionRewrites) {
  struct Case {
    const char* typed;
    const char* sent;
  };
  // An unclosed fence still protects its text, but an unclosed single backtick does not. A bad
  // byte before the at sign blocks the rewrite, a no-break space does not.
  const Case cases[] = {
      {"@here please", "<!here> please"},
      {"(@channel)", "(<!channel>)"},
      {"**@hier**", "**<!here>**"},
      // "_" after the word counts as part of it, so italics keep the word.
      {"_@kanaal_ ~@here~", "_@kanaal_ ~<!here>~"},
      {"\"@here\" '@here' [@here] {@here} >@here",
       "\"<!here>\" '<!here>' [<!here>] {<!here>} ><!here>"},
      {"mail@here", "mail@here"},
      {"@here_now @here-x @here1 @hereé", "@here_now @here-x @here1 @hereé"},
      {"@channels", "@channels"},
      {"@Here", "@Here"},
      {"@here@kanaal", "<!here><!channel>"},
      {"@here.", "<!here>."},
      {"\u00a0@here", "\u00a0<!here>"},
      {"`@here`", "`@here`"},
      {"`code`@here", "`code`@here"},
      {"```\n@channel\n```", "```\n@channel\n```"},
      {"```\n@channel", "```\n@channel"},
      {"`x\n@here", "`x\n<!here>"},
      {"no at sign", "no at sign"},
      {"@", "@"},
      {"", ""},
      {"bad \xff@here", "bad \xff@here"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_special_mentions(c.typed), c.sent) << c.typed;
}

}  // namespace
}  // namespace tressavo::core::views

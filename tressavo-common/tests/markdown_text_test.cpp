/*
 * Checks what is read out of a parsed document: its plain text, the mentions it holds, and the ids
 * that mention tokens carry. Most cases parse a markup string, run one extraction over the tree
 * and compare with a literal result. One case builds its tree by hand, because the parser does not
 * produce that shape.
 */
#include <gtest/gtest.h>

#include <string>

#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown {
namespace {

// The ids differ only in their last digits, so a mix-up between users, channel and group shows up
// in the comparisons.
const std::string u1 = "00000000-0000-4000-8000-000000000001";
const std::string u2 = "00000000-0000-4000-8000-000000000002";
const std::string c1 = "00000000-0000-4000-8000-0000000000c1";
const std::string g1 = "00000000-0000-4000-8000-0000000000a1";

// Dereferences without a check, so it may be given well-formed ids only.
Uuid id(const std::string& text) { return *parse_mention_id(text); }

std::string plain(std::string_view markup) { return markdown_plain_text(parse_markdown(markup)); }

TEST(MarkdownPlainText, InlinesLoseTheirMarkup) {
  struct Row {
    std::string markup, text;
  };
  // A user or group mention shrinks to @ and a channel mention to #, without the id. Escapes lose
  // their backslash, code keeps its asterisks, and a labelled link gives its label and not its
  // url.
  const Row rows[] = {
      {"<@" + u1 + "> hi **there**", "@ hi there"},
      {"<#" + c1 + "> <!group:" + g1 + "> <!here> <!channel>", "# @ @here @channel"},
      {"_a_ ~~b~~ `c*d*`", "a b c*d*"},
      {"[the **docs**](https://x.y) and <https://a.b> and https://c.d",
       "the docs and https://a.b and https://c.d"},
      {R"(\*not bold\*)", "*not bold*"},
      {"a\nb", "a\nb"},
  };
  for (const Row& r : rows) EXPECT_EQ(plain(r.markup), r.text) << r.markup;
}

// The plain text feeds the search index and previews; neither it nor the markup written back
// may carry the ill-formed bytes of a body.
TEST(MarkdownPlainText, IllFormedUtf8ComesOutAsReplacementCharacters) {
  struct Row {
    std::string markup, text, written;
  };
  // A lone lead byte before the closing asterisks must not swallow them. The encoded surrogate ed
  // a0 80 gives one replacement character per byte, while the cut-off sequence e2 82 gives a
  // single one.
  const Row rows[] = {
      {"a\xff **b\xc3**", "a\uFFFD b\uFFFD", "a\uFFFD **b\uFFFD**"},
      {"```\n\xed\xa0\x80\n```", "\uFFFD\uFFFD\uFFFD", "```\n\uFFFD\uFFFD\uFFFD\n```"},
      {"> \xe2\x82", "\uFFFD", "> \uFFFD"},
  };
  for (const Row& r : rows) {
    const MarkdownDoc doc = parse_markdown(r.markup);
    EXPECT_EQ(markdown_plain_text(doc), r.text) << r.markup;
    std::string written;
    write_blocks(doc, written);
    EXPECT_EQ(written, r.written) << r.markup;
  }
}

// Of the two line feeds after the code, one belongs to its empty last line and one joins it to the
// quote. List items lose their numbers and bullets.
TEST(MarkdownPlainText, BlocksJoinedByLineFeeds) {
  EXPECT_EQ(plain("p\n\n```js\n  code\n\n```\n\n> q1\n>\n> q2\n\n3. one\n9. two\n\n- x"),
            "p\n  code\n\nq1\nq2\none\ntwo\nx");
  EXPECT_EQ(plain(""), "");
  EXPECT_EQ(plain("\n \n"), "");  // the store skips empty index entries
}

// The second user comes first in the markup and so in the result. Its repeat inside bold in a
// quote and the later repeat of the first user add nothing.
TEST(MarkdownMentions, CollectsInOrderWithoutRepeats) {
  const std::string markup = "<@" + u2 + "> <@" + u1 + ">\n\n> **<@" + u2 + ">** <#" + c1 +
                             ">\n\n- _<!group:" + g1 + ">_ <!here>\n\n<@" + u1 + ">";
  const MentionSet m = collect_mentions(parse_markdown(markup));
  EXPECT_EQ(m.user_ids, (std::vector<Uuid>{id(u2), id(u1)}));
  EXPECT_EQ(m.channel_ids, (std::vector<Uuid>{id(c1)}));
  EXPECT_EQ(m.group_ids, (std::vector<Uuid>{id(g1)}));
  EXPECT_TRUE(m.here);
  EXPECT_FALSE(m.everyone);
}

// Labels parse no mention tokens, but documents built in code may hold them there.
TEST(MarkdownMentions, LooksIntoLinkLabels) {
  using I = MarkdownInline;
  // Each node views the local declared above it, so these stay named variables for as long as the
  // document is being built.
  const I mention{I::UserMention{id(u1)}};
  const I italic{I::Italic{std::span(&mention, 1)}};
  const I link{I::Link{"https://x", std::span(&italic, 1)}};
  const MarkdownDoc doc{MarkdownBlock{MarkdownBlock::Paragraph{std::span(&link, 1)}}};
  EXPECT_EQ(collect_mentions(doc).user_ids, (std::vector<Uuid>{id(u1)}));
}

TEST(MarkdownMentions, SkipsCode) {
  const std::string markup = "`<@" + u1 + ">`\n\n```\n<@" + u2 + "> <!channel>\n```";
  EXPECT_EQ(collect_mentions(parse_markdown(markup)), MentionSet{});
}

// Ids are compared as parsed values and not as text, so C1 and c1 collapse into one entry.
TEST(MarkdownMentions, UpperAndLowerCaseIdsAreOne) {
  std::string upper = u1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string upper_c = "00000000-0000-4000-8000-0000000000C1";
  const MentionSet m =
      collect_mentions(parse_markdown("<#" + upper_c + "> <#" + c1 + "> <!channel>"));
  EXPECT_EQ(m.channel_ids, (std::vector<Uuid>{id(c1)}));
  EXPECT_TRUE(m.everyone);
}

TEST(MarkdownUuid, ParsesOnlyTheHyphenatedForm) {
  EXPECT_TRUE(parse_mention_id("0123ABCD-89ab-4000-8000-00000000000a"));
  // The first string has the full 36 characters but lacks a hyphen, so a check of the length alone
  // would let it through. The others are too short, too long, or hold a wrong separator, a non-hex
  // letter or braces.
  for (const char* bad :
       {"0123abcd89ab-4000-8000-00000000000a0", "0123abcd-89ab-4000-8000-00000000000",
        "0123abcd-89ab-4000-8000-00000000000a0", "0123abcd-89ab-4000-8000_00000000000a",
        "0123abcd-89ab-4000-8000-00000000000z", "{123abcd-89ab-4000-8000-00000000000a}"}) {
    EXPECT_FALSE(parse_mention_id(bad)) << bad;
  }
  EXPECT_EQ(*parse_mention_id("0123ABCD-89AB-4000-8000-00000000000A"),
            *Uuid::parse("0123abcd-89ab-4000-8000-00000000000a"));
}

}  // namespace
}  // namespace tressavo::common::markdown

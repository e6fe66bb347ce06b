/*
 * Feeds markup through parse_markdown and compares what describe() says of the resulting document
 * with an expected description. The table rows cover block structure, inline constructs and
 * ill-formed UTF-8, one input per row; many show a construct that misses a rule and stays literal
 * text. The two looping tests build their inputs instead: they slide a byte sequence or a
 * construct along a line, across the sixteen-byte steps in which input is read, and compute the
 * expected description from the same padding.
 */
#include <gtest/gtest.h>

#include <string>

#include "markdown_test_util.hpp"
#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown {
namespace {

using testing::describe;

// One row of a table. It passes when describe() of the parsed markup equals expected exactly,
// spaces and quotes included; the name plays no part in the check.
struct Case {
  const char* name;
  // Owned, since some rows join it from pieces such as kMentionId, and a pointer into that
  // temporary would dangle. A \x escape takes every hexadecimal digit that follows, so the next
  // character must not be one: "\xffq" is two bytes, but "\xffb" is a single escape out of range.
  std::string markup;
  std::string expected;
};

// GoogleTest prints a parameter through this, so a failure shows the row's name instead of the
// bytes of the struct. It must stay in Case's namespace to be found.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Holds no state; it ties the one test body to the tables instantiated below. They give no name
// generator, so GoogleTest numbers the rows from 0 in each table, and a row inserted in the middle
// shifts the numbers after it.
class ParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTable, Parses) {
  const Case& c = GetParam();
  // Comparing descriptions makes a mismatch print both structures. For "> a\nb" the text is
  // Q[P["a"]], P["b"]: the line without a marker ends the quote and starts its own paragraph.
  EXPECT_EQ(describe(parse_markdown(c.markup)), c.expected) << "markup: " << c.markup;
}

// Thirty-six characters, of which a description shows the first eight: @0123abcd. Rows damage it
// in two ways that must leave plain text: substr(1) drops a digit, leaving 35 characters, and
// substr(0, 35) + "g" keeps the length but ends in no hexadecimal digit.
const std::string kMentionId = "0123abcd-0000-4000-8000-00000000000a";
// Upper-case letters, while the row expects #4567abcd: an id is accepted in either case and
// described in lower case.
const std::string id_upper = "4567ABCD-0000-4000-8000-00000000000B";

// ---- Blocks ----
INSTANTIATE_TEST_SUITE_P(
    Blocks, ParseTable,
    ::testing::Values(
        Case{"empty", "", ""}, Case{"only_blank_lines", "\n  \n\t\n", ""},
        Case{"crlf_is_a_line_feed", "a\r\nb", R"~(P["a" / "b"])~"},
        Case{"lone_cr_is_a_line_feed", "a\rb", R"~(P["a" / "b"])~"},
        Case{"cr_cr_lf_is_two_lines", "a\r\r\nb", R"~(P["a"], P["b"])~"},
        Case{"adjacent_lines_one_paragraph", "a\nb", R"~(P["a" / "b"])~"},
        Case{"blank_line_separates", "a\n\nb", R"~(P["a"], P["b"])~"},
        Case{"paragraph_lines_trimmed", "  a  \n\tb\u00a0", R"~(P["a" / "b"])~"},
        Case{"fence_with_lang", "```sql\nselect 1\n```", R"~(C(sql)"select 1")~"},
        Case{"fence_lang_charset", "```c++.#-_9\nx\n```", R"~(C(c++.#-_9)"x")~"},
        Case{"fence_lang_with_space_is_text", "```sql x\ny", R"~(P[`` "`sql x" / "y"])~"},
        Case{"fence_lang_21_bytes_is_text", "```abcdefghijklmnopqrstu",
             R"~(P[`` "`abcdefghijklmnopqrstu"])~"},
        Case{"fence_lang_20_bytes", "```abcdefghijklmnopqrst\n```",
             R"~(C(abcdefghijklmnopqrst)"")~"},
        Case{"fence_keeps_indentation", "```\n  a\n\tb  \n```", "C()\"  a\n\tb  \""},
        Case{"fence_unclosed_runs_to_end", "```\na\n\n> b\n- c", "C()\"a\n\n> b\n- c\""},
        Case{"fence_closes_on_trimmed_line", "```\na\n  ```  \nb", R"~(C()"a", P["b"])~"},
        Case{"fence_closer_must_be_exact", "```\n````\n``` x\n```", "C()\"````\n``` x\""},
        Case{"fence_ends_paragraph", "a\n```\nb\n```", R"~(P["a"], C()"b")~"},
        Case{"fence_lang_after_space", "```  js  \nx\n```", R"~(C(js)"x")~"},
        Case{"empty_fence", "```\n```", R"~(C()"")~"},
        Case{"quote", "> a\n> b", R"~(Q[P["a" / "b"]])~"},
        Case{"quote_keeps_one_space_only", ">   a", R"~(Q[P["a"]])~"},
        Case{"quote_ended_by_plain_line", "> a\nb", R"~(Q[P["a"]], P["b"])~"},
        Case{"paragraph_ended_by_quote", "a\n> b", R"~(P["a"], Q[P["b"]])~"},
        Case{"nested_quote_is_text", ">> a", R"~(Q[P["> a"]])~"},
        Case{"quote_blank_inside", "> a\n>\n> b", R"~(Q[P["a"], P["b"]])~"},
        Case{"empty_quote", ">", "Q[]"},
        Case{"quote_with_fence", "> ```py\n>   x\n> ```\n> after",
             R"~(Q[C(py)"  x", P["after"]])~"},
        Case{"quote_with_list", "> - a\n> - b", R"~(Q[L-["a"|"b"]])~"},
        Case{"bullets_mix_markers", "- a\n* b\n-\tc", R"~(L-["a"|"b"|"c"])~"},
        Case{"plus_is_no_marker", "+ item", R"~(P["+ item"])~"},
        Case{"marker_needs_space", "-a\n1.item", R"~(P["-a" / "1.item"])~"},
        Case{"dash_alone_is_text", "-", R"~(P["-"])~"},
        Case{"numbered_leading_zeros", "0012. x", R"~(L+12["x"])~"},
        Case{"numbered_later_numbers_ignored", "3. a\n1. b\n7. c", R"~(L+3["a"|"b"|"c"])~"},
        Case{"nine_digits", "999999999. x", R"~(L+999999999["x"])~"},
        Case{"ten_digits_is_text", "1234567890. x", R"~(P["1234567890. x"])~"},
        Case{"numbered_then_bullet", "1. a\n- b", R"~(L+1["a"], L-["b"])~"},
        Case{"list_ended_by_paragraph_line", "- a\nb", R"~(L-["a"], P["b"])~"},
        Case{"list_ended_by_blank", "- a\n\n- b", R"~(L-["a"], L-["b"])~"},
        Case{"paragraph_ended_by_item", "a\n- b", R"~(P["a"], L-["b"])~"},
        Case{"item_content_trimmed", "-    a   ", R"~(L-["a"])~"},
        Case{"item_is_one_line_of_inlines", "- **a** <!here>", R"~(L-[B["a"] " " @here])~"},
        Case{"no_headings_or_rules", "# h\n---", R"~(P["# h" / "---"])~"}));

// ---- Inlines ----
INSTANTIATE_TEST_SUITE_P(
    Inlines, ParseTable,
    ::testing::Values(
        Case{"bold", "**a**", R"~(P[B["a"]])~"},
        Case{"single_star_literal", "*a*", R"~(P["*a*"])~"},
        Case{"triple_star_literal", "***a***", R"~(P["***a***"])~"},
        Case{"italic", "_a_", R"~(P[I["a"]])~"},
        Case{"double_underscore_literal", "__a__", R"~(P["__a__"])~"},
        Case{"snake_case_stays_text", "snake_case_name", R"~(P["snake_case_name"])~"},
        Case{"italic_needs_non_alnum_outside", "a_b_ _c_d", R"~(P["a_b_ _c_d"])~"},
        Case{"italic_unicode_letters_count", "é_b_ _c_é", R"~(P["é_b_ _c_é"])~"},
        Case{"strike", "~~a~~", R"~(P[S["a"]])~"},
        Case{"single_tilde_literal", "~a~", R"~(P["~a~"])~"},
        Case{"opener_before_space", "** a**", R"~(P["** a**"])~"},
        Case{"closer_after_space", "**a **", R"~(P["**a **"])~"},
        Case{"nbsp_is_white_space", "**\u00a0a**", "P[\"**\u00a0a**\"]"},
        Case{"nested_kinds", "**a _b_ ~~c~~**", R"~(P[B["a " I["b"] " " S["c"]]])~"},
        Case{"crossing_resolves_to_outer", "**a _b** c_", R"~(P[B["a _b"] " c_"])~"},
        Case{"second_opener_of_kind_unpaired", "**a **b** c**", R"~(P[B["a **b"] " c**"])~"},
        Case{"unclosed_opener_is_text", "x **y", R"~(P["x **y"])~"},
        Case{"emphasis_not_across_lines", "**a\nb**", R"~(P["**a" / "b**"])~"},
        Case{"emphasis_wraps_code_link_mention", "**`c` <https://x.y> <!channel>**",
             R"~(P[B[`c` " " A<https://x.y> " " @channel]])~"},
        Case{"escapes", R"~(\*\*a\*\* \_ \\ \` \< \[)~", R"~(P["**a** _ \ ` < ["])~"},
        Case{"backslash_before_letter_literal", R"~(a\b)~", R"~(P["a\b"])~"},
        Case{"backslash_at_end_literal", "a\\", R"~(P["a\"])~"},
        Case{"escaped_then_delimiter", R"~(\***a**)~", R"~(P["*" B["a"]])~"},
        Case{"code_span", "a `b*c*` d", R"~(P["a " `b*c*` " d"])~"},
        Case{"code_span_no_escapes", "`a\\`b`", R"~(P[`a\` "b`"])~"},
        Case{"empty_code_span", "``", "P[``]"},
        Case{"lone_backtick_literal", "a ` b", R"~(P["a ` b"])~"},
        Case{"user_mention", "<@" + kMentionId + ">", "P[@0123abcd]"},
        Case{"mention_upper_case_id", "<#" + id_upper + ">", "P[#4567abcd]"},
        Case{"group_mention", "<!group:" + kMentionId + ">", "P[!0123abcd]"},
        Case{"here_and_channel", "<!here> <!channel>", "P[@here \" \" @channel]"},
        Case{"keywords_case_sensitive", "<!Here>", R"~(P["<!Here>"])~"},
        Case{"short_id_is_text", "<@" + kMentionId.substr(1) + ">",
             R"~(P["<@)~" + kMentionId.substr(1) + R"~(>"])~"},
        Case{"bad_id_digit_is_text", "<@" + kMentionId.substr(0, 35) + "g>",
             R"~(P["<@)~" + kMentionId.substr(0, 35) + R"~(g>"])~"},
        Case{"bad_group_is_text", "<!group:x>", R"~(P["<!group:x>"])~"},
        Case{"lone_angle_literal", "a < b", R"~(P["a < b"])~"},
        Case{"autolink", "<https://x.y>", "P[A<https://x.y>]"},
        Case{"autolink_mailto_any_case", "<MailTo:a@b>", "P[A<MailTo:a@b>]"},
        Case{"autolink_needs_more_than_scheme", "<https://>", R"~(P["<https://>"])~"},
        Case{"autolink_white_space_falls_back", "<https://x.y/a b>",
             R"~(P["<" A<https://x.y/a> " b>"])~"},
        Case{"autolink_with_inner_angle", "<a <https://x>", R"~(P["<a " A<https://x>])~"},
        Case{"other_scheme_no_autolink", "<ftp://x>", R"~(P["<ftp://x>"])~"},
        Case{"label_link", "[docs](https://x.y)", R"~(P[A<https://x.y>["docs"]])~"},
        Case{"label_link_other_scheme_text", "[docs](ftp://x)", R"~(P["[docs](ftp://x)"])~"},
        Case{"label_with_bold", "[a **b**](https://x)", R"~(P[A<https://x>["a " B["b"]]])~"},
        Case{"label_keeps_backticks", "[`c`](https://x)", R"~(P[A<https://x>["`c`"]])~"},
        Case{"label_escaped_bracket", R"~([a\]b](https://x))~", R"~(P[A<https://x>["a]b"]])~"},
        Case{"label_takes_inner_open_bracket", "[a[b](https://x)", R"~(P[A<https://x>["a[b"]])~"},
        Case{"label_ends_at_first_bracket", "[a]b](https://x)",
             R"~(P["[a]b](" A<https://x> ")"])~"},
        Case{"empty_label", "[](https://x)", "P[A<https://x>[]]"},
        Case{"url_with_space_is_text", "[a](https://x y)", R"~(P["[a](" A<https://x> " y)"])~"},
        Case{"url_needs_paren_right_after", "[a] (https://x)", R"~(P["[a] (" A<https://x> ")"])~"},
        Case{"url_stops_at_first_paren", "[a](https://x(y))", R"~(P[A<https://x(y>["a"] ")"])~"},
        Case{"bare_link", "see https://x.y/a.", R"~(P["see " A<https://x.y/a> "."])~"},
        Case{"bare_link_balanced_parens", "see (https://x.y/a_(b)).",
             R"~(P["see (" A<https://x.y/a_(b)> ")."])~"},
        Case{"bare_link_drops_unbalanced_paren", "https://x.y/a).",
             R"~(P[A<https://x.y/a> ")."])~"},
        Case{"bare_link_after_letter_is_text", "xhttps://a", R"~(P["xhttps://a"])~"},
        Case{"bare_link_after_unicode_letter_is_text", "éhttps://a", R"~(P["éhttps://a"])~"},
        Case{"bare_link_upper_case", "HTTP://A.B", "P[A<HTTP://A.B>]"},
        Case{"bare_mailto", "mailto:a@b.c?", R"~(P[A<mailto:a@b.c> "?"])~"},
        Case{"bare_scheme_only_is_text", "http:// https://.", R"~(P["http:// https://."])~"},
        Case{"bare_link_stops_at_angle", "http://a<b", R"~(P[A<http://a> "<b"])~"},
        Case{"bare_link_swallows_delimiters", "**http://a_b**", R"~(P["**" A<http://a_b**>])~"},
        Case{"no_bare_link_in_label", "[http://a](https://b)", R"~(P[A<https://b>["http://a"]])~"},
        Case{"ill_formed_bytes_become_replacement_characters", "a\xff**b**\xc3",
             "P[\"a\uFFFD\" B[\"b\"] \"\uFFFD\"]"}));

// Each maximal subpart of an ill-formed sequence is one U+FFFD, wherever it sits.
INSTANTIATE_TEST_SUITE_P(
    IllFormedUtf8, ParseTable,
    ::testing::Values(
        Case{"well_formed_four_bytes_kept", "\xf0\x9f\x98\x80", "P[\"\xf0\x9f\x98\x80\"]"},
        Case{"truncated_at_the_end_is_one", "a\xe2\x82", "P[\"a\uFFFD\"]"},
        Case{"truncated_before_ascii_is_one", "\xe2\x82x", "P[\"\uFFFDx\"]"},
        Case{"truncated_four_byte_is_one", "\xf0\x9f\x98 x", "P[\"\uFFFD x\"]"},
        Case{"overlong_two_bytes_is_two", "\xc0\xaf", "P[\"\uFFFD\uFFFD\"]"},
        Case{"overlong_three_bytes_is_three", "\xe0\x80\xaf", "P[\"\uFFFD\uFFFD\uFFFD\"]"},
        Case{"surrogate_is_three", "\xed\xa0\x80", "P[\"\uFFFD\uFFFD\uFFFD\"]"},
        Case{"above_the_last_code_point_is_four", "\xf4\x90\x80\x80",
             "P[\"\uFFFD\uFFFD\uFFFD\uFFFD\"]"},
        Case{"lone_continuation_bytes", "\x80\xbf", "P[\"\uFFFD\uFFFD\"]"},
        Case{"after_a_long_ascii_run", "abcdefghijklmnop\xffq", "P[\"abcdefghijklmnop\uFFFDq\"]"},
        Case{"with_a_crlf", "\xff\r\nb", "P[\"\uFFFD\" / \"b\"]"},
        Case{"inside_a_sixteen_byte_run", "abcdefgh\xffijklmnopqrstu",
             "P[\"abcdefgh\uFFFDijklmnopqrstu\"]"},
        Case{"cr_inside_a_sixteen_byte_run", "abcdefgh\r\nijklmnopqrstuv",
             "P[\"abcdefgh\" / \"ijklmnopqrstuv\"]"},
        Case{"in_a_code_span", "`\xff`", "P[`\uFFFD`]"},
        Case{"in_a_code_block", "```\n\xfe\n```", "C()\"\uFFFD\""},
        Case{"in_a_link_label", "[\xff](https://a)", "P[A<https://a>[\"\uFFFD\"]]"},
        Case{"next_to_a_delimiter", "_\xff_", "P[I[\"\uFFFD\"]]"},
        // After well-formed lines, inside the block those lines began.
        Case{"in_a_later_paragraph_line", "a\nb\xff", "P[\"a\" / \"b\uFFFD\"]"},
        Case{"in_a_later_quote_line", "> a\n> \xff\n> b",
             "Q[P[\"a\" / \"\uFFFD\" / \"b\"]]"},
        Case{"in_a_later_list_item", "- a\n- b\xc3\n- c",
             "L-[\"a\"|\"b\uFFFD\"|\"c\"]"},
        Case{"in_a_later_code_line", "```\na\n\xff\n```\nb",
             "C()\"a\n\uFFFD\", P[\"b\"]"},
        Case{"cr_after_well_formed_lines", "> a\n> b\r\n> c\rd",
             "Q[P[\"a\" / \"b\" / \"c\"]], P[\"d\"]"}));

// Input is checked sixteen bytes at a time: a sequence, an ill-formed byte or a line end is
// read the same at every offset, next to other sequences, across a block boundary or in the
// short tail of the text.
TEST(MarkdownInput, ReadsSequencesAtEveryOffset) {
  struct Piece {
    std::string bytes;
    std::string read;  // "/" for a line end
  };
  // The copy of e that follows starts with 0xC3, which continues nothing, so "\xe2\x82" is cut
  // short and its two bytes make one U+FFFD. In "\xc3\xa9\xa9" the first two bytes are complete
  // and just the last is replaced. "\r\n" must stay one line end even with a block boundary
  // between its bytes; two would leave a blank line and split the paragraph.
  const Piece pieces[] = {
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe6\x97\xa5", "\xe6\x97\xa5"},
      {"\xf0\x9f\x99\x82", "\xf0\x9f\x99\x82"},
      {"\xff", "\uFFFD"},
      {"\xe2\x82", "\uFFFD"},
      {"\xc3\xa9\xa9", "\xc3\xa9\uFFFD"},
      {"\r", "/"},
      {"\r\n", "/"},
      {"\n", "/"},
  };
  // Text on both sides keeps a line end inside one paragraph even when before and after are 0, and
  // it shows damage if the piece is read with a wrong length.
  const std::string e = "\xc3\xa9";
  for (const Piece& piece : pieces) {
    // The piece starts at byte before + 2: 13 puts it at byte 15, where a longer one runs over the
    // first sixteen-byte boundary, and 14 puts it right behind. Going up to 34 covers the second
    // boundary, at byte 32, as well.
    for (std::size_t before = 0; before <= 34; ++before) {
      for (const std::size_t after : {0, 1, 15, 16, 17, 33}) {
        const std::string a(before, 'a');
        const std::string b(after, 'b');
        const std::string markup = a + e + piece.bytes + e + b;
        const std::string expected = piece.read == "/"
                                         ? "P[\"" + a + e + "\" / \"" + e + b + "\"]"
                                         : "P[\"" + a + e + piece.read + e + b + "\"]";
        EXPECT_EQ(describe(parse_markdown(markup)), expected) << "markup: " << markup;
      }
    }
  }
}

// The scanner skips plain bytes in blocks; a construct must be found wherever it sits, in the
// first block, across a block boundary or in a short tail, in lines and in link labels.
TEST(MarkdownScan, FindsConstructsAtEveryOffset) {
  struct Construct {
    std::string markup;
    std::string node;  // its description; empty: it is text merged into the text around it
    // Used when node is empty: what the markup becomes within the surrounding text, such as "*"
    // for an escaped star.
    std::string text;
  };
  // Two link rows exercise the scan inside a label: in x_y_ the first underscore follows a letter
  // and opens nothing, and in [a b _c_ \]] the escaped bracket does not end the label.
  const Construct constructs[] = {
      {R"~(\*)~", "", "*"},
      {R"~(a\b)~", "", R"~(a\b)~"},
      {"x*y", "", "x*y"},
      {"**x**", R"~(B["x"])~", ""},
      {"_x_", R"~(I["x"])~", ""},
      {"~~x~~", R"~(S["x"])~", ""},
      {"`x`", "`x`", ""},
      {"<!here>", "@here", ""},
      {"<@" + kMentionId + ">", "@0123abcd", ""},
      {"[x](https://y)", R"~(A<https://y>["x"])~", ""},
      {"[x_y_](https://y)", R"~(A<https://y>["x_y_"])~", ""},
      {"[a b _c_ \\]](https://y)", R"~(A<https://y>["a b " I["c"] " ]"])~", ""},
      {"https://y", "A<https://y>", ""},
  };
  for (const Construct& c : constructs) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (const std::size_t after : {0, 1, 7, 15, 16, 17, 33}) {
        const std::string a(before, 'a');
        const std::string b(after, 'b');
        const std::string line = a + " " + c.markup + " " + b;
        // A paragraph line is trimmed; a label keeps its spaces.
        auto inlines = [&](bool trimmed) {
          // With no padding the line begins with the joining space, which a paragraph drops and a
          // label keeps; the end of the line works the same way.
          const std::string lead = trimmed && before == 0 ? "" : a + " ";
          const std::string tail = trimmed && after == 0 ? "" : " " + b;
          // Plain text gets no node of its own, so the line is one quoted string: before = 2,
          // after = 1 and x*y give "aa x*y b".
          if (c.node.empty()) return '"' + lead + c.text + tail + '"';
          // A node splits the text around it: the same padding with **x** gives "aa " B["x"] " b",
          // and an empty side adds no text node.
          return (lead.empty() ? "" : '"' + lead + "\" ") + c.node +
                 (tail.empty() ? "" : " \"" + tail + '"');
        };
        EXPECT_EQ(describe(parse_markdown(line)), "P[" + inlines(true) + "]") << "markup: " << line;
        if (c.markup.find_first_of("[`<:") == std::string::npos) {
          const std::string label = "[" + line + "](https://z)";
          EXPECT_EQ(describe(parse_markdown(label)), "P[A<https://z>[" + inlines(false) + "]]")
              << "markup: " << label;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tressavo::common::markdown

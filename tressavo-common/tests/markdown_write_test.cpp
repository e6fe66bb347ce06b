/*
 * Checks that writing a document gives markup which parses back to an equal document. Fixed cases
 * pin the exact output for escapes, line starts and the block kinds. Two randomized tests then
 * cover the round trip from both sides: one starts from random markup and writes what the parser
 * made of it, the other builds random trees directly and parses what was written. Both draw from
 * the same seeded generator, so a failing round comes back on the next run. Hand-built nodes only
 * view their texts and children, which therefore have to live until the document has copied them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "markdown_test_util.hpp"
#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown {
namespace {

using testing::describe;
using I = MarkdownInline;
using B = MarkdownBlock;

std::string write(const MarkdownDoc& doc) {
  std::string out;
  write_blocks(doc, out);
  return out;
}

// Nodes built by hand view their parts: a braced list lives to the end of the full expression
// that holds it, and the document copies what its blocks view before then.
template <class T>
std::span<const T> list(std::initializer_list<T> items) {
  return {items.begin(), items.size()};
}
MarkdownDoc paragraph(std::initializer_list<I> inlines) { return {B{B::Paragraph{list(inlines)}}}; }
I text(std::string_view s) { return I{I::Text{s}}; }

TEST(MarkdownWrite, EscapesTextThatWouldFormMarkup) {
  struct Row {
    std::string text, markup;
  };
  // A backslash before the colon keeps a url from linking itself, and one before the dot keeps a
  // number from starting a list. Characters that form nothing on their own, such as # or +, stay
  // bare.
  const Row rows[] = {
      {"1. not a list", R"(1\. not a list)"},
      {"- x", R"(\- x)"},
      {"see https://x", R"(see https\://x)"},
      {"MAILTO:a HTTP:b", R"(MAILTO\:a HTTP\:b)"},
      {"a - b 2. c", "a - b 2. c"},  // only at the start of a line
      {R"(\ ` * _ ~ [ ] < >)", R"(\\ \` \* \_ \~ \[ \] \< \>)"},
      {"# + ! ( ) : 1.", "# + ! ( ) : 1."},
  };
  for (const Row& r : rows) {
    const MarkdownDoc doc = paragraph({text(r.text)});
    EXPECT_EQ(write(doc), r.markup) << r.text;
    // Equality also requires that the parser joins the pieces around escapes into one text, since
    // the built paragraph holds a single text node.
    EXPECT_EQ(parse_markdown(write(doc)), doc) << r.text;
  }
}

// The same hyphen is bare in the middle of the first line and escaped right after the line break,
// so the writer has to track where a line starts across nodes.
TEST(MarkdownWrite, LineStartFollowsLineBreaks) {
  const MarkdownDoc doc = paragraph({text("a - b"), I{I::LineBreak{}}, text("- c 1. d")});
  EXPECT_EQ(write(doc), "a - b\n\\- c 1. d");
}

// Texts built in code (card fallbacks written as markup) may hold line feeds and leading
// white space; no line of them may turn into a list.
TEST(MarkdownWrite, TextWithLineFeedsFormsNoList) {
  const MarkdownDoc doc = paragraph({text("a\n  - b\n\u00a07. c\n\n\n- d")});
  // White space before the marker, the no-break space included, still counts as the start of a
  // line, so the escape goes after it.
  EXPECT_EQ(write(doc), "a\n  \\- b\n\u00a07\\. c\n\n\n\\- d");
  // The trees differ here by design: the line feeds inside the text become line breaks, the blank
  // lines split the paragraph and leading white space is dropped. The compact form is compared for
  // that reason.
  EXPECT_EQ(describe(parse_markdown(write(doc))), R"~(P["a" / "- b" / "7. c"], P["- d"])~");
  EXPECT_EQ(write(paragraph({text(" - x")})), " \\- x");
}

TEST(MarkdownWrite, Blocks) {
  const Uuid id = *parse_mention_id("0123abcd-0000-4000-8000-00000000000a");
  // Covers the inline kinds in one paragraph, then code, a quote holding a list, and a numbered
  // list that runs up to the largest number written.
  const MarkdownDoc doc{
      B{B::Paragraph{list({I{I::Bold{list({text("b "), I{I::Italic{list({text("i")})}}})}},
                           text(" "), I{I::Strike{list({text("s")})}}, I{I::Code{"c*"}},
                           I{I::Link{"https://x/(a", list({text("l]")})}},
                           I{I::Link{"http://y", std::nullopt}}, I{I::UserMention{id}},
                           I{I::ChannelMention{id}}, I{I::GroupMention{id}}, I{I::Here{}},
                           I{I::Everyone{}}})}},
      B{B::Code{"sql", "select 1\n  from t"}},
      B{B::Quote{list(
          {B{B::Paragraph{list({text("q")})}}, B{B::List{false, 1, list({list({text("x")})})}}})}},
      B{B::List{true, 999'999'998,
                list({list({text("a")}), list({text("b")}), list({text("c")})})}},
  };
  // Numbers stop growing at 999999999, so the third item repeats it. The list still reads back
  // equal, because its start comes from the first item. Inside code the asterisk stays bare, while
  // the bracket in the label is escaped.
  EXPECT_EQ(write(doc),
            "**b _i_** ~~s~~`c*`[l\\]](https://x/(a)<http://y>"
            "<@0123abcd-0000-4000-8000-00000000000a><#0123abcd-0000-4000-8000-00000000000a>"
            "<!group:0123abcd-0000-4000-8000-00000000000a><!here><!channel>\n\n"
            "```sql\nselect 1\n  from t\n```\n\n"
            "> q\n>\n> - x\n\n"
            "999999998. a\n999999999. b\n999999999. c");
  EXPECT_EQ(parse_markdown(write(doc)), doc) << describe(parse_markdown(write(doc)));
}

// ---- Round trips ----

// A small deterministic generator (splitmix64), the same sequence on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  // The state advances by a fixed step and wraps on overflow, which is well defined for unsigned
  // integers. Any change to these steps alters every generated case.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, so n must not be zero. The slight bias of the remainder does not matter for
  // test data.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // With 30 the draws 0 to 29 of 100 count as true; 0 is never true and 100 always is.
  bool chance(unsigned percent) { return below(100) < percent; }
  // Taking the array by reference lets the compiler deduce its length, so a table can grow without
  // touching the callers.
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t s_;
};

// Markup soup: tokens that start, end or break every construct, glued at random. Whatever the
// parser makes of it, writing that document back must give markup that parses to it again.
std::string random_markup(Rng& rng) {
  // The space and the line feed are listed twice to make them twice as likely. The last token is a
  // byte that is never valid in UTF-8.
  static const char* const tokens[] = {"a",
                                       "b",
                                       "Z",
                                       "9",
                                       "é",
                                       "中",
                                       " ",
                                       " ",
                                       "\t",
                                       "\u00a0",
                                       "\n",
                                       "\n",
                                       "\r",
                                       "\r\n",
                                       "**",
                                       "*",
                                       "_",
                                       "__",
                                       "~~",
                                       "~",
                                       "`",
                                       "```",
                                       "```py",
                                       "\\",
                                       "[",
                                       "]",
                                       "](",
                                       "(",
                                       ")",
                                       "<",
                                       ">",
                                       "<!here>",
                                       "<!channel>",
                                       "<@0123abcd-0000-4000-8000-00000000000a>",
                                       "<#0123ABCD-0000-4000-8000-00000000000B>",
                                       "<!group:0123abcd-0000-4000-8000-0000000000c1>",
                                       "<!group:",
                                       "@",
                                       "#",
                                       "!",
                                       "http://",
                                       "https://",
                                       "HTTP://",
                                       "mailto:",
                                       "http",
                                       ":",
                                       ".",
                                       ",",
                                       "?",
                                       "'",
                                       "\"",
                                       "- ",
                                       "* ",
                                       "1. ",
                                       "0012. ",
                                       "+ ",
                                       "> ",
                                       ">",
                                       "-",
                                       "1",
                                       "\xff"};
  std::string out;
  // The count runs from 0 to 39, so empty markup is among the cases.
  const std::size_t n = rng.below(40);
  for (std::size_t i = 0; i < n; ++i) out += rng.pick(tokens);
  return out;
}

TEST(MarkdownRoundTrip, ParsedMarkupSoupWritesBackToTheSameDocument) {
  Rng rng(20240611);
  for (int round = 0; round < 20000; ++round) {
    const std::string markup = random_markup(rng);
    const MarkdownDoc doc = parse_markdown(markup);
    const std::string written = write(doc);
    const MarkdownDoc again = parse_markdown(written);
    // Documents are compared and not markup, since many spellings give the same tree.
    // PrintToString shows control characters and stray bytes as escapes in the message.
    ASSERT_EQ(again, doc) << "markup: " << ::testing::PrintToString(markup)
                          << "\nwritten: " << ::testing::PrintToString(written)
                          << "\nfirst:  " << describe(doc) << "\nsecond: " << describe(again);
    // Output must be stable: once written, a document parsed and written again gives the same
    // bytes.
    ASSERT_EQ(write(again), written);
  }
}

// Random documents built directly, within the shapes the parser produces (no empty or adjacent
// texts, no white space at the ends of a line or of emphasis, no emphasis inside emphasis of
// its kind, italics not touching letters, no code line that would close its fence).
class DocGen {
 public:
  // One seed drives a whole series of documents, so each one depends on the draws made for those
  // before it.
  explicit DocGen(std::uint64_t seed) : rng_(seed) {}

  MarkdownDoc doc() {
    // Blocks at this level may be quotes, hence false. The pools may be emptied only after the
    // last block is in the document, because nested spans point into them.
    MarkdownDoc d;
    const std::size_t n = 1 + rng_.below(4);
    for (std::size_t i = 0; i < n; ++i) d.push_back(block(false));
    // The document holds copies of everything its blocks viewed.
    texts_.clear();
    inline_lists_.clear();
    item_lists_.clear();
    block_lists_.clear();
    return d;
  }

 private:
  // A text or any other inline: texts stay strings while they are joined and trimmed.
  using Entry = std::variant<std::string, I>;

  // What the generated nodes view, kept until the document has copied them (a deque never
  // moves what it holds as it grows).
  std::string_view keep(std::string s) { return texts_.emplace_back(std::move(s)); }
  std::span<const I> keep(std::vector<I> v) { return inline_lists_.emplace_back(std::move(v)); }
  // The inner spans view lists held in the inline pool, so both pools have to live equally long.
  std::span<const std::span<const I>> keep(std::vector<std::span<const I>> v) {
    return item_lists_.emplace_back(std::move(v));
  }
  std::span<const B> keep(std::vector<B> v) { return block_lists_.emplace_back(std::move(v)); }

  // The no-break space takes two bytes in UTF-8, so it is matched as a suffix and not by its last
  // byte.
  static bool ends_white(const std::string& s) {
    return !s.empty() && (s.back() == ' ' || s.back() == '\t' || s.ends_with("\u00a0"));
  }
  static bool starts_white(const std::string& s) {
    return !s.empty() && (s[0] == ' ' || s[0] == '\t' || s.starts_with("\u00a0"));
  }
  // The two letters named here are the only ones outside ASCII among the text atoms. An atom with
  // another such letter would have to be added to both alnum checks.
  static bool ends_alnum(const std::string& s) {
    return !s.empty() && (std::isalnum(static_cast<unsigned char>(s.back())) || s.ends_with("é") ||
                          s.ends_with("中"));
  }
  static bool starts_alnum(const std::string& s) {
    return !s.empty() && (std::isalnum(static_cast<unsigned char>(s[0])) || s.starts_with("é") ||
                          s.starts_with("中"));
  }

  // Code is built without backticks because one would end the code span early. If every drawn atom
  // was skipped, the fallback keeps the text from being empty.
  std::string text_atoms(bool allow_backtick) {
    static const char* const atoms[] = {
        "a", "Zq", "42", "é", "中", " ",  " ",    "\t",        "\u00a0",  "*",       "**", "_",
        "~", "\\", "[",  "]", "<",  ">",  "-",    ".",         ":",       "#",       "+",  "!",
        "(", ")",  "'",  "?", "1.", "- ", "http", "https://x", "mailto:", "<!here>", "`"};
    std::string s;
    const std::size_t n = 1 + rng_.below(6);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string atom = rng_.pick(atoms);
      if (!allow_backtick && atom == "`") continue;
      s += atom;
    }
    return s.empty() ? "x" : s;
  }

  // Hyphens go before digits 8, 12, 16 and 20, which gives groups of 8, 4, 4, 4 and 12. The digits
  // are fully random, so the callers rely on the id parser accepting any hex digits.
  std::string id() {
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
      s += hex[rng_.below(16)];
    }
    return s;
  }

  std::string url(bool for_label) {
    static const char* const schemes[] = {"http://", "https://", "HTTPS://", "mailto:"};
    // Leaves out the closing parenthesis and angle brackets, which are added below just for the
    // link form that can hold them.
    static const char url_chars[] = "abcxyz019./?=&%_-*`[]~!'(";
    std::string s = rng_.pick(schemes);
    const std::size_t n = 1 + rng_.below(8);
    // The - 1 drops the terminating null of the string literal from the choice.
    for (std::size_t i = 0; i < n; ++i) s += url_chars[rng_.below(sizeof url_chars - 1)];
    if (!for_label && rng_.chance(30)) s += ')';  // autolinks may hold ')'
    if (for_label && rng_.chance(30)) s += "<>";  // labelled urls may hold angle brackets
    return s;
  }

  // Returns the marker character of an emphasis, or 0 for a text and for the other inlines.
  static char kind_of(const Entry& e) {
    const I* in = std::get_if<I>(&e);
    if (in == nullptr) return 0;
    if (std::holds_alternative<I::Bold>(in->value)) return '*';
    if (std::holds_alternative<I::Italic>(in->value)) return '_';
    if (std::holds_alternative<I::Strike>(in->value)) return '~';
    return 0;
  }

  // One line's (or one emphasis' or label's) inlines. `open` holds the emphasis kinds around.
  std::span<const I> inlines(bool in_label, const std::string& open, int depth) {
    // Collects the entries first, joining neighbours as it goes, then trims both ends, and turns
    // texts into nodes last, once they can no longer change.
    std::vector<Entry> out;
    const std::size_t n = 1 + rng_.below(4);
    for (std::size_t k = 0; k < n; ++k) {
      Entry next = one_inline(in_label, open, depth);
      const char kind = kind_of(next);
      // Skipping leaves the earlier emphasis as the last entry, so a run of draws of the same kind
      // is reduced to one.
      if (kind != 0 && !out.empty() && kind_of(out.back()) == kind) continue;  // "****" etc.
      // Points into the vector, so it must not be used after the push_back below, which may move
      // the entries.
      auto* prev_text = out.empty() ? nullptr : std::get_if<std::string>(&out.back());
      if (auto* t = std::get_if<std::string>(&next)) {
        // Neighbouring texts would come back from the parser as one, so a then 42 is stored as
        // a42.
        if (prev_text) {
          *prev_text += *t;
          continue;
        }
        // An underscore next to a letter or digit does not act as emphasis. A comma is put between
        // them on either side: a text b after an italic becomes ,b and a text a before one becomes
        // a, instead.
        if (!out.empty() && kind_of(out.back()) == '_' && starts_alnum(*t)) t->insert(0, ",");
      } else if (kind == '_' && prev_text && ends_alnum(*prev_text)) {
        *prev_text += ',';
      }
      out.push_back(std::move(next));
    }
    // No white space at either end: lines are trimmed and emphasis must touch its content.
    if (!in_label || !open.empty()) {
      // The first entry drawn is always stored, so front is valid here. As texts were joined, the
      // entry after a removed text is not a text, and one pass per end is enough.
      if (auto* t = std::get_if<std::string>(&out.front())) {
        while (starts_white(*t)) t->erase(0, (*t)[0] == ' ' || (*t)[0] == '\t' ? 1 : 2);
        if (t->empty()) out.erase(out.begin());
      }
      if (!out.empty()) {
        if (auto* t = std::get_if<std::string>(&out.back())) {
          while (ends_white(*t))
            t->erase(t->size() - (t->back() == ' ' || t->back() == '\t' ? 1 : 2));
          if (t->empty()) out.pop_back();
        }
      }
      // White space alone trims down to nothing, and an empty line or emphasis would not read back
      // as the same tree.
      if (out.empty()) out.emplace_back(std::string("x"));
    }
    std::vector<I> nodes;
    nodes.reserve(out.size());
    for (Entry& e : out) {
      if (auto* t = std::get_if<std::string>(&e)) {
        // The string moves into the pool before the node is made, so the node views the pooled
        // copy and not the local entry.
        nodes.push_back(I{I::Text{keep(std::move(*t))}});
      } else {
        nodes.push_back(std::get<I>(e));
      }
    }
    return keep(std::move(nodes));
  }

  Entry one_inline(bool in_label, const std::string& open, int depth) {
    // Inside a label the draw stops at 3, which leaves text and emphasis: no code, links or
    // mentions.
    const std::size_t choice = rng_.below(in_label ? 4 : 11);
    if (choice >= 1 && choice <= 3 && depth < 3) {
      const char kind = "*_~"[choice - 1];
      // When the kind is already open, or the depth limit is reached, the choice falls through to
      // the switch and gives a plain text.
      if (open.find(kind) == std::string::npos) {
        const std::span<const I> children = inlines(in_label, open + kind, depth + 1);
        if (kind == '*') return I{I::Bold{children}};
        if (kind == '_') return I{I::Italic{children}};
        return I{I::Strike{children}};
      }
    }
    switch (choice) {
      case 4:
        return I{I::Code{keep(text_atoms(false))}};
      case 5:
        return I{I::Link{keep(url(false)), std::nullopt}};
      case 6: {
        std::span<const I> label;  // an empty label is still a label
        // The open kinds start afresh in a label, so a link inside bold may have bold in its
        // label. The depth carries over and keeps the nesting bounded.
        if (rng_.chance(80)) label = inlines(true, "", depth);
        return I{I::Link{keep(url(true)), label}};
      }
      case 7:
        return I{I::UserMention{*parse_mention_id(id())}};
      case 8:
        return I{I::ChannelMention{*parse_mention_id(id())}};
      case 9:
        return I{I::GroupMention{*parse_mention_id(id())}};
      case 10:
        return rng_.chance(50) ? I{I::Here{}} : I{I::Everyone{}};
      default:
        return text_atoms(true);
    }
  }

  std::string code_text(bool in_quote) {
    static const char* const atoms[] = {"x",  " ",  "  ", "\t", "`", "```",
                                        "> ", "- ", "**", "\\", "é"};
    std::string text;
    // Gives 0 to 3 lines, each possibly empty, so both empty code and blank lines inside code
    // occur.
    const std::size_t lines = rng_.below(4);
    for (std::size_t l = 0; l < lines; ++l) {
      std::string line;
      const std::size_t n = rng_.below(5);
      for (std::size_t i = 0; i < n; ++i) line += rng_.pick(atoms);
      if (in_quote) {  // quote lines are trimmed: no white space at the end
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      }
      std::string_view trimmed = line;
      while (!trimmed.empty() && (trimmed[0] == ' ' || trimmed[0] == '\t'))
        trimmed.remove_prefix(1);
      while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.remove_suffix(1);
      // A line holding nothing but the fence and white space would end the block, so two spaces
      // and a fence get an x appended. The trimmed view serves the test alone; the line keeps its
      // white space.
      if (trimmed == "```") line += "x";
      if (l > 0) text += '\n';
      text += line;
    }
    return text;
  }

  B block(bool in_quote) {
    // Within a quote the draw stops at 2, which excludes case 3, so quotes do not nest. A draw of
    // 2 reaches the default and gives a paragraph.
    switch (rng_.below(in_quote ? 3 : 4)) {
      case 0: {
        B::Code code;
        static const char* const langs[] = {"sql", "c++", "x.y-z_#", "abcdefghijklmnopqrst"};
        if (rng_.chance(50)) code.lang = rng_.pick(langs);
        code.text = keep(code_text(in_quote));
        return B{std::move(code)};
      }
      case 1: {
        B::List list;
        list.ordered = rng_.chance(50);
        static const std::uint32_t starts[] = {0, 1, 2, 7, 999'999'998, 999'999'999, 123456};
        // Bullet lists carry the start 1, as the parser gives them; another value would make the
        // comparison fail. The two largest starts exercise the cap on written numbers.
        list.start = list.ordered ? rng_.pick(starts) : 1;
        const std::size_t n = 1 + rng_.below(3);
        std::vector<std::span<const I>> items;
        // An item is one line, so it never holds a line break.
        for (std::size_t i = 0; i < n; ++i) items.push_back(inlines(false, "", 0));
        list.items = keep(std::move(items));
        return B{list};
      }
      case 3: {
        B::Quote quote;
        // The count may be 0, so empty quotes have to survive the round trip too.
        const std::size_t n = rng_.below(3);
        std::vector<B> blocks;
        for (std::size_t i = 0; i < n; ++i) blocks.push_back(block(true));
        quote.blocks = keep(std::move(blocks));
        return B{quote};
      }
      default: {
        // Each line holds at least one inline, so a break always has content on both sides and
        // also keeps the texts of two lines from touching.
        std::vector<I> inlines_of_lines;
        const std::size_t lines = 1 + rng_.below(3);
        for (std::size_t l = 0; l < lines; ++l) {
          if (l > 0) inlines_of_lines.push_back(I{I::LineBreak{}});
          for (const I& in : inlines(false, "", 0)) inlines_of_lines.push_back(in);
        }
        return B{B::Paragraph{keep(std::move(inlines_of_lines))}};
      }
    }
  }

  Rng rng_;
  // These pools own what the nodes view while a document is being built. They are emptied together
  // at its end, so no generated node may be kept outside the returned document.
  std::deque<std::string> texts_;
  std::deque<std::vector<I>> inline_lists_;
  std::deque<std::vector<std::span<const I>>> item_lists_;
  std::deque<std::vector<B>> block_lists_;
};

// Starts from the tree and not from markup, so shapes that random markup would seldom form are
// covered as well. A failure means that the writer, the parser or the generator's own limits
// disagree.
TEST(MarkdownRoundTrip, GeneratedDocumentsSurviveWriteThenParse) {
  DocGen gen(7);
  for (int round = 0; round < 5000; ++round) {
    const MarkdownDoc doc = gen.doc();
    const std::string written = write(doc);
    const MarkdownDoc again = parse_markdown(written);
    ASSERT_EQ(again, doc) << "written: " << ::testing::PrintToString(written)
                          << "\nbuilt:  " << describe(doc) << "\nparsed: " << describe(again);
  }
}

}  // namespace
}  // namespace tressavo::common::markdown

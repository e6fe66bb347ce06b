// A document's nodes view storage the document owns: copies, moves and appends must leave no
// node viewing storage that is gone (reading it after is what ASan reports).
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "markdown_test_util.hpp"
#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown {
namespace {

using testing::describe;
using I = MarkdownInline;
using B = MarkdownBlock;

// Every node that views text or children: emphasis, code, labelled, empty-labelled and bare
// links, a mention, a code block with its language, a quote with a list, a numbered list.
const std::string kMarkup =
    "**bold _it_ ~~st~~** `code` [label **b**](https://x.y) [](https://e) <https://a.b> "
    "https://c.d <@0123abcd-0000-4000-8000-00000000000a>\nline two\n\n```sql\nselect 1\n```\n\n"
    "> quoted **q**\n> - item\n\n3. one\n4. two";

// Many blocks, so that the nodes fill more than one chunk of storage.
std::string long_markup(const std::string& word) {
  std::string s;
  for (int i = 0; i < 12000; ++i) s += "**" + word + "** _x_ [l](https://y) w\n\n";
  return s;
}

TEST(MarkdownDoc, CopiesHaveStorageOfTheirOwn) {
  for (const std::string& markup : {kMarkup, long_markup("c")}) {
    auto original = std::make_unique<MarkdownDoc>(parse_markdown(markup));
    const std::string expected = describe(*original);
    const MarkdownDoc copy(*original);
    MarkdownDoc assigned = parse_markdown("replaced");
    assigned = *original;
    const auto from_blocks = MarkdownDoc(std::span<const MarkdownBlock>(*original));
    original.reset();
    EXPECT_EQ(describe(copy), expected);
    EXPECT_EQ(describe(assigned), expected);
    EXPECT_EQ(describe(from_blocks), expected);
    EXPECT_EQ(copy, parse_markdown(markup));
  }
}

TEST(MarkdownDoc, MovesKeepTheViews) {
  std::vector<MarkdownDoc> docs;  // each growth moves every document in it
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string markup = kMarkup + " " + std::to_string(i);
    docs.push_back(parse_markdown(markup));
    expected.push_back(describe(parse_markdown(markup)));
  }
  for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(describe(docs[i]), expected[i]);

  MarkdownDoc target = parse_markdown("old **text**");
  target = std::move(docs.back());
  EXPECT_EQ(describe(target), expected.back());
  MarkdownDoc moved(std::move(target));
  EXPECT_EQ(describe(moved), expected.back());
  docs.back() = parse_markdown("_again_");  // a moved-from document takes a new value
  EXPECT_EQ(describe(docs.back()), R"(P[I["again"]])");
}

TEST(MarkdownDoc, AppendTakesOverTheOtherStorage) {
  struct Row {
    std::string first, second;
  };
  const std::string big = long_markup("a");
  const Row rows[] = {{"first", kMarkup}, {"", kMarkup}, {kMarkup, ""}, {big, long_markup("b")}};
  for (const Row& r : rows) {
    MarkdownDoc doc = parse_markdown(r.first);
    doc.append(parse_markdown(r.second));  // the appended document is gone after this line
    std::string expected = describe(parse_markdown(r.first));
    const std::string second = describe(parse_markdown(r.second));
    if (!expected.empty() && !second.empty()) expected += ", ";
    expected += second;
    EXPECT_EQ(describe(doc), expected) << r.first.substr(0, 20) << " + " << r.second.substr(0, 20);
    doc.append(parse_markdown("tail"));  // and the document still takes more
    EXPECT_EQ(doc.back(), parse_markdown("tail").front());
  }
}

TEST(MarkdownDoc, HandBuiltBlocksAreCopiedIn) {
  std::string word = "mutable";
  std::string url = "https://x";
  MarkdownDoc doc;
  {
    const I text{I::Text{word}};
    const I bold{I::Bold{std::span(&text, 1)}};
    const I link{I::Link{url, std::span(&bold, 1)}};
    const std::span<const I> item(&link, 1);
    doc.push_back(B{B::Paragraph{std::span(&bold, 1)}});
    const B list{B::List{true, 2, std::span(&item, 1)}};
    doc.push_back(B{B::Quote{std::span(&list, 1)}});
    doc.push_back(B{B::Code{std::string_view(url), word}});
  }
  word.assign(word.size(), '#');
  url.assign(url.size(), '#');
  EXPECT_EQ(describe(doc),
            R"~(P[B["mutable"]], Q[L+2[A<https://x>[B["mutable"]]]], C(https://x)"mutable")~");
}

// Documents compare by what their nodes hold, wherever it is stored; an empty label is still
// a label.
TEST(MarkdownDoc, ComparesByValue) {
  const MarkdownDoc parsed = parse_markdown(kMarkup);
  EXPECT_EQ(parsed, MarkdownDoc(parsed));
  EXPECT_EQ(parsed, parse_markdown(kMarkup));
  EXPECT_NE(parse_markdown("[](https://x)"), parse_markdown("<https://x>"));
  EXPECT_NE(parse_markdown("**a**"), parse_markdown("_a_"));
  EXPECT_NE(parse_markdown("- a\n- b"), parse_markdown("- a\n- c"));
  EXPECT_NE(parse_markdown("1. a"), parse_markdown("2. a"));
  EXPECT_NE(parse_markdown("> a"), parse_markdown("> a\n>\n> b"));
  EXPECT_EQ(MarkdownDoc{}, parse_markdown("\n\n"));
}

}  // namespace
}  // namespace tressavo::common::markdown

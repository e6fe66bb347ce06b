// Random text built from the fragments every tokenizer reacts to: whatever the mix, the tokens
// must give the text back exactly, with no empty token and no two neighbours of one kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "describe.hpp"
#include "tressavo/core/highlight/code_block.hpp"
#include "tressavo/core/highlight/languages.hpp"
#include "tressavo/core/highlight/tokenizers.hpp"

namespace tressavo::core::highlight {
namespace {

// splitmix64: small, seeded and the same on every standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

constexpr std::string_view fragments[] = {
    "/*",   "*/",       "//",     "#",    "#[",    "#![",   "[",          "]",        "\"",
    "'",    "`",        "\"\"\"", "'''",  "\\",    "\n",    " ",          "\t",       "\r",
    "r#\"", "\"#",      "br",     "b'",   "${",    "}",     "$",          "@",        "@@",
    "@\"",  ":",        "::",     "-",    "--",    ".",     "0x",         "1",        "e-",
    "e+",   "fn",       "class",  "x",    "Abc",   "MAX_1", "(",          "!",        "!=",
    "=",    "==",       "<",      "</",   ">",     "/>",    "<!--",       "-->",      "<![CDATA[",
    "]]>",  "<?",       "<!",     "&",    "&amp;", "&#",    ";",          "{",        "+",
    "+++",  "@@ ",      "---",    "...",  "- ",    "%",     "!important", "\xC3\xA9", "\xFF",
    "\x80", "\xE2\x82", "RUN",    "FROM", "diff ", "?",     "~",          "yes",      "*",
    ",",    "defined",  "'a",     "'\\",  "f\"",   "def",   "struct",     "[x]",      "k = ",
};

// One fence word per tokenizer and rule set, and no fence word at all.
constexpr const char* fence_words[] = {
    "rust", "ts",   "js",   "py",  "go",  "java", "kt",         "swift",
    "c",    "cpp",  "cs",   "php", "rb",  "sql",  "sh",         "json",
    "yaml", "toml", "html", "xml", "css", "diff", "dockerfile", nullptr,
};

std::string random_text(Random& random) {
  std::string text;
  const std::size_t pieces = random.below(120);
  for (std::size_t i = 0; i < pieces; ++i) {
    if (random.below(8) == 0) {
      text += static_cast<char>(random.below(256));  // any byte at all
    } else {
      text += fragments[random.below(std::size(fragments))];
    }
  }
  return text;
}

TEST(Partition, RandomTextInEveryLanguage) {
  Random random(20261215);
  for (int round = 0; round < 400; ++round) {
    // Every other text is cut at a random byte, so that texts also end inside a token.
    std::string text = random_text(random);
    if (round % 2 == 1 && !text.empty()) text.resize(random.below(text.size()));
    for (const char* word : fence_words) {
      const auto lang = word ? std::optional<std::string_view>(word) : std::nullopt;
      RangeList ranges(text.size());
      tokenize(lang ? language_alias(*lang) : std::nullopt, text, ranges);
      ASSERT_LE(ranges.end(), text.size()) << "language " << (word ? word : "none");
      const auto tokens = code_tokens(lang, text);
      ASSERT_EQ(tokens.empty(), text.empty());
      const std::string fault = testing::partition_fault(text, tokens);
      ASSERT_EQ(fault, "") << "language " << (word ? word : "none") << ", round " << round;
    }
  }
}

void highlight_range(Language language, std::string_view text, std::size_t start, std::size_t end,
                     RangeList& out) {
  switch (language) {
    case Language::json:
      return highlight_json(text, start, end, out);
    case Language::yaml:
      return highlight_yaml(text, start, end, out);
    case Language::html:
    case Language::xml:
      return highlight_tags(text, start, end, out);
    case Language::css:
      return highlight_css(text, start, end, out);
    case Language::diff:
      return highlight_diff(text, start, end, out);
    case Language::dockerfile:
      return highlight_dockerfile(text, start, end, out);
    default:
      return highlight_code(text, start, end, *language_rules(language), out);
  }
}

// A tokenizer given a middle part of a text colours only that part.
TEST(Partition, TokenizersStayInsideTheirRange) {
  Random random(7);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(random) + "\"tail /* x";
    const std::size_t start = random.below(text.size() - 9);
    const std::size_t end = text.size() - 9;
    for (std::size_t lang = 0; lang < language_count; ++lang) {
      const auto language = static_cast<Language>(lang);
      RangeList ranges(text.size());
      highlight_range(language, text, start, end, ranges);
      ASSERT_LE(ranges.end(), end) << language_label(language) << ", round " << round;
      for (const TokenRange& r : ranges.ranges()) {
        if (r.kind != TokenKind::plain) {
          ASSERT_GE(r.start, start) << language_label(language) << ", round " << round;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tressavo::core::highlight

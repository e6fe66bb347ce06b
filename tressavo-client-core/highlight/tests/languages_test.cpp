/*
 * Checks how fence words lead to a language, a label and a set of rules, and how code_tokens
 * treats size limits and unknown words. One table of languages, labels and accepted words drives
 * both the alias test and the rules test, so a new language row is covered by both. The remaining
 * tests fix the label shown for odd input, the fallback to generic rules and the names of the
 * token kinds.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tressavo/core/highlight/code_block.hpp"
#include "tressavo/core/highlight/languages.hpp"

namespace tressavo::core::highlight {
namespace {

struct AliasCase {
  Language language;
  const char* label;
  // Split on whitespace by the alias test, so one entry cannot hold a word with a blank inside.
  const char* fence_words;  // space separated
};

// Every fence word, as the page's users type them.
const AliasCase alias_cases[] = {
    {Language::rust, "Rust", "rust rs"},
    {Language::typescript, "TypeScript", "typescript ts tsx mts cts"},
    {Language::javascript, "JavaScript", "javascript js jsx mjs cjs node"},
    {Language::python, "Python", "python python3 py py3"},
    {Language::go, "Go", "go golang"},
    {Language::java, "Java", "java"},
    {Language::kotlin, "Kotlin", "kotlin kt kts"},
    {Language::swift, "Swift", "swift"},
    {Language::c, "C", "c h"},
    {Language::cpp, "C++", "cpp c++ cc cxx hh hpp hxx"},
    {Language::csharp, "C#", "csharp cs c#"},
    {Language::php, "PHP", "php"},
    {Language::ruby, "Ruby", "ruby rb"},
    {Language::sql, "SQL", "sql psql pgsql mysql sqlite postgres postgresql"},
    {Language::shell, "Shell", "sh bash zsh ksh shell console shellsession"},
    {Language::json, "JSON", "json jsonc json5 geojson"},
    {Language::yaml, "YAML", "yaml yml"},
    {Language::toml, "TOML", "toml ini cfg conf"},
    {Language::html, "HTML", "html htm xhtml vue svelte"},
    {Language::xml, "XML", "xml svg xsd xsl plist"},
    {Language::css, "CSS", "css scss sass less"},
    {Language::diff, "Diff", "diff patch"},
    {Language::dockerfile, "Dockerfile", "dockerfile docker containerfile"},
};

TEST(LanguageAlias, EveryFenceWordNamesItsLanguage) {
  for (const AliasCase& c : alias_cases) {
    EXPECT_EQ(language_label(c.language), c.label);
    std::istringstream words(c.fence_words);
    for (std::string word; words >> word;) {
      // Prints the word on failure, since one row tests several.
      EXPECT_EQ(language_alias(word), c.language) << word;
    }
  }
}

TEST(LanguageAlias, TrimsAndIgnoresAsciiCase) {
  EXPECT_EQ(language_alias(" Py\t"), Language::python);
  EXPECT_EQ(language_alias("C++"), Language::cpp);
  EXPECT_EQ(language_alias("YAML"), Language::yaml);
  // Neither a prefix of an alias nor an alias with a blank inside counts as a match; only the
  // outer blanks are trimmed.
  EXPECT_EQ(language_alias("pyth"), std::nullopt);
  EXPECT_EQ(language_alias("py thon"), std::nullopt);
  EXPECT_EQ(language_alias(""), std::nullopt);
}

TEST(LanguageRulesTable, OnlyRuleLanguagesHaveRules) {
  for (const AliasCase& c : alias_cases) {
    // These languages must return null and the others must not. The comparison checks both
    // directions, so a rule language without rules fails too. Code that dereferences the result,
    // as the partition test does, relies on this.
    const bool own_tokenizer = c.language == Language::json || c.language == Language::yaml ||
                               c.language == Language::html || c.language == Language::xml ||
                               c.language == Language::css || c.language == Language::diff ||
                               c.language == Language::dockerfile;
    EXPECT_EQ(language_rules(c.language) == nullptr, own_tokenizer) << c.label;
  }
}

struct LabelCase {
  std::optional<std::string_view> lang;
  std::optional<std::string> label;
};

TEST(CodeLabel, FromFenceWord) {
  // Three outcomes: a missing or blank word gives no label, a known word gives the language's own
  // label, and an unknown word is trimmed but keeps its case and inner blanks, so "  My Lang "
  // gives "My Lang".
  const LabelCase cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"Py", "Python"},
      {" rust ", "Rust"},
      {"c#", "C#"},
      {"CONTAINERFILE", "Dockerfile"},
      {"Brainfuck", "Brainfuck"},
      {"  My Lang ", "My Lang"},
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(code_label(c.lang), c.label) << (c.lang ? *c.lang : "<none>");
  }
}

// The parsed block keeps its fence word as an owned optional string.
TEST(CodeLabel, AcceptsAnOwnedFenceWord) {
  const std::optional<std::string> lang = std::string(" ts ");
  EXPECT_EQ(highlight_code_block(lang, "x").label, "TypeScript");
}

TEST(CodeTokens, CutOffAndEmptyText) {
  EXPECT_TRUE(code_tokens("rust", "").empty());

  // The limit is inclusive: exactly max_highlighted_bytes is still tokenized. A run of one letter
  // is a single word, hence one token of full length.
  const std::string at_limit(max_highlighted_bytes, 'x');
  const auto tokens = code_tokens("rust", at_limit);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].text.size(), max_highlighted_bytes);

  // One byte more gives no tokens at all, not one plain token, so callers cannot rebuild the text
  // from the tokens here.
  EXPECT_TRUE(code_tokens("rust", at_limit + "x").empty());
  EXPECT_TRUE(code_tokens(std::nullopt, std::string(max_highlighted_bytes + 1, '1')).empty());
}

TEST(CodeTokens, WithoutLanguageUsesGenericRules) {
  const HighlightedCode block = highlight_code_block(std::nullopt, "return 1");
  EXPECT_EQ(block.label, std::nullopt);
  // The blank between the words counts as a token of its own, because the tokens must cover the
  // whole text.
  ASSERT_EQ(block.tokens.size(), 3u);
  EXPECT_EQ(block.tokens[0], (CodeToken{TokenKind::keyword, "return"}));
  EXPECT_EQ(block.tokens[1], (CodeToken{TokenKind::plain, " "}));
  EXPECT_EQ(block.tokens[2], (CodeToken{TokenKind::number, "1"}));
}

TEST(CodeTokens, UnknownWordKeepsItsLabelAndUsesGenericRules) {
  const HighlightedCode block = highlight_code_block("Zig", "const x = null;");
  EXPECT_EQ(block.label, "Zig");
  ASSERT_FALSE(block.tokens.empty());
  EXPECT_EQ(block.tokens[0], (CodeToken{TokenKind::keyword, "const"}));
}

TEST(TokenKindName, WireNames) {
  // The index is cast to TokenKind, so this order must follow the numeric values of the enum:
  // "plain" is 0 and "deleted" is 13. A kind inserted in the middle shifts the names after it.
  const char* names[] = {"plain",    "keyword",  "type",     "function", "string",
                         "number",   "comment",  "meta",     "tag",      "attribute",
                         "property", "variable", "inserted", "deleted"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(token_kind_name(static_cast<TokenKind>(i)), names[i]);
  }
}

}  // namespace
}  // namespace tressavo::core::highlight

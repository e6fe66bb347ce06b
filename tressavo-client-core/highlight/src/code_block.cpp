/*
 * Resolves a fence word to a display label and splits the text into owned tokens, each a copy of
 * one range the tokenizer produced. The two results are independent, so an unknown word still
 * serves as the label while its text gets the generic rules.
 */
#include "tressavo/core/highlight/code_block.hpp"

#include "scan.hpp"
#include "tressavo/core/highlight/languages.hpp"

namespace tressavo::core::highlight {

std::optional<std::string> code_label(std::optional<std::string_view> lang) {
  if (!lang) return std::nullopt;
  const std::string_view word = scan::trim_word(*lang);
  if (word.empty()) return std::nullopt;
  if (auto language = language_alias(word)) return std::string(language_label(*language));
  return std::string(word);
}

std::vector<CodeToken> code_tokens(std::optional<std::string_view> lang, std::string_view text) {
  std::vector<CodeToken> tokens;
  if (text.empty() || text.size() > max_highlighted_bytes) return tokens;
  RangeList ranges(text.size());
  tokenize(lang ? language_alias(*lang) : std::nullopt, text, ranges);
  // Covers what follows the last range with plain, so the tokens joined together give back the
  // text.
  ranges.push(TokenKind::plain, ranges.end(), text.size());
  tokens.reserve(ranges.ranges().size());
  for (const TokenRange& r : ranges.ranges()) {
    tokens.push_back({r.kind, std::string(text.substr(r.start, r.end - r.start))});
  }
  return tokens;
}

HighlightedCode highlight_code_block(std::optional<std::string_view> lang, std::string_view text) {
  return {code_label(lang), code_tokens(lang, text)};
}

}  // namespace tressavo::core::highlight

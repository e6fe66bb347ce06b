#pragma once
// Test helpers: a compact picture of a token list and the partition check.
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/highlight/engine.hpp"

namespace tressavo::core::highlight::testing {

// "kind(text) kind(text)" for every token that is not plain.
inline std::string describe(const std::vector<CodeToken>& tokens) {
  std::string out;
  for (const CodeToken& t : tokens) {
    if (t.kind == TokenKind::plain) continue;
    if (!out.empty()) out += ' ';
    out += token_kind_name(t.kind);
    out += '(';
    out += t.text;
    out += ')';
  }
  return out;
}

// Empty when the tokens partition `text`; otherwise what is wrong.
inline std::string partition_fault(std::string_view text, const std::vector<CodeToken>& tokens) {
  std::string joined;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].text.empty()) return "empty token at " + std::to_string(i);
    if (i > 0 && tokens[i].kind == tokens[i - 1].kind) {
      return "neighbours of one kind at " + std::to_string(i);
    }
    joined += tokens[i].text;
  }
  if (joined != text) return "tokens do not give the text back";
  return {};
}

}  // namespace tressavo::core::highlight::testing

#pragma once
// The languages a fenced code block can name, their fence words, labels and tokenizers.
#include <cstdint>
#include <optional>
#include <string_view>

#include "tressavo/core/highlight/engine.hpp"

namespace tressavo::core::highlight {

enum class Language : std::uint8_t {
  rust,
  typescript,
  javascript,
  python,
  go,
  java,
  kotlin,
  swift,
  c,
  cpp,
  csharp,
  php,
  ruby,
  sql,
  shell,
  json,
  yaml,
  toml,
  html,
  xml,
  css,
  diff,
  dockerfile,
};

inline constexpr std::size_t language_count = 23;

// The language of a fence word (trimmed, ASCII case ignored), or none for an unknown word.
std::optional<Language> language_alias(std::string_view word);

// Display label, such as "C++" or "TypeScript".
std::string_view language_label(Language language);

// The rules of a rule-driven language; nullptr for those with a tokenizer of their own.
const LanguageRules* language_rules(Language language);

// The rules for code of no known language.
const LanguageRules& generic_rules();

// Fills `out` over the whole text with the tokenizer of the language (generic when none).
void tokenize(std::optional<Language> language, std::string_view text, RangeList& out);

}  // namespace tressavo::core::highlight

#pragma once
// Colouring of one fenced code block: its display label and its tokens. The renderer puts
// both into the code variant of a rendered block.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/highlight/engine.hpp"

namespace tressavo::core::highlight {

// Longer code is shown without tokens, so that a huge paste cannot stall building a view.
inline constexpr std::size_t max_highlighted_bytes = 24576;

struct HighlightedCode {
  std::optional<std::string> label;
  std::vector<CodeToken> tokens;
  bool operator==(const HighlightedCode&) const = default;
};

// Absent without a fence word or for a blank one; a known language's label; otherwise the
// trimmed word as written.
std::optional<std::string> code_label(std::optional<std::string_view> lang);

// Tokens that partition `text` exactly (none for empty text or text over the cut-off); no token
// is empty and neighbours never share a kind.
std::vector<CodeToken> code_tokens(std::optional<std::string_view> lang, std::string_view text);

HighlightedCode highlight_code_block(std::optional<std::string_view> lang, std::string_view text);

}  // namespace tressavo::core::highlight

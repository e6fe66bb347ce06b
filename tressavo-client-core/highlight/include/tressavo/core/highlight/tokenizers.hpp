#pragma once
// Tokenizers for the formats whose structure the rule table cannot express.
#include <cstddef>
#include <string_view>

#include "tressavo/core/highlight/engine.hpp"

namespace tressavo::core::highlight {

// Each appends the ranges of text[start, end).
void highlight_json(std::string_view text, std::size_t start, std::size_t end, RangeList& out);
void highlight_yaml(std::string_view text, std::size_t start, std::size_t end, RangeList& out);
void highlight_css(std::string_view text, std::size_t start, std::size_t end, RangeList& out);
// HTML and XML.
void highlight_tags(std::string_view text, std::size_t start, std::size_t end, RangeList& out);
void highlight_diff(std::string_view text, std::size_t start, std::size_t end, RangeList& out);
void highlight_dockerfile(std::string_view text, std::size_t start, std::size_t end,
                          RangeList& out);

}  // namespace tressavo::core::highlight

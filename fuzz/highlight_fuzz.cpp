// Any bytes as the code of a fenced block: the first byte picks the fence word. Checks that the
// tokens partition the text and that a direct run of the tokenizer stays inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/core/highlight/code_block.hpp"
#include "tressavo/core/highlight/languages.hpp"

using namespace tressavo::core::highlight;

namespace {

constexpr const char* fence_words[] = {
    "rust", "ts",   "js",   "py",  "go",  "java", "kt",         "swift",
    "c",    "cpp",  "cs",   "php", "rb",  "sql",  "sh",         "json",
    "yaml", "toml", "html", "xml", "css", "diff", "dockerfile", "unknown-word",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % (std::size(fence_words) + 1);
  const std::optional<std::string_view> lang =
      pick < std::size(fence_words) ? std::optional<std::string_view>(fence_words[pick])
                                    : std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  RangeList ranges(text.size());
  tokenize(lang ? language_alias(*lang) : std::nullopt, text, ranges);
  if (ranges.end() > text.size()) std::abort();

  const HighlightedCode block = highlight_code_block(lang, text);
  if (block.tokens.empty() != (text.empty() || text.size() > max_highlighted_bytes)) std::abort();
  std::string joined;
  for (std::size_t i = 0; i < block.tokens.size(); ++i) {
    if (block.tokens[i].text.empty()) std::abort();
    if (i > 0 && block.tokens[i].kind == block.tokens[i - 1].kind) std::abort();
    joined += block.tokens[i].text;
  }
  if (!block.tokens.empty() && joined != text) std::abort();

  // The text as a fence word too: labels never fail either.
  (void)code_label(text.substr(0, 64));
  return 0;
}

// Any bytes into the markup parser. Besides not crashing, checks what callers rely on: the
// writer's markup parses back to the same document, and writing is stable from then on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tressavo/common/markdown.hpp"

using namespace tressavo::common::markdown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const MarkdownDoc doc = parse_markdown(text);
  (void)markdown_plain_text(doc);
  (void)collect_mentions(doc);
  std::string written;
  write_blocks(doc, written);
  const MarkdownDoc again = parse_markdown(written);
  if (again != doc) std::abort();
  std::string rewritten;
  write_blocks(again, rewritten);
  if (rewritten != written) std::abort();
  return 0;
}

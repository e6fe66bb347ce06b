#pragma once
// What the parser and the document's copies share: building nodes in a document's storage.
#include <span>
#include <vector>

#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown::detail {

// Copies nodes, with everything they view, into one document's storage.
struct DocCopier {
  DocStorage& storage;
  std::span<const MarkdownInline> inlines(std::span<const MarkdownInline> in);
  MarkdownBlock block(const MarkdownBlock& b);
};

// The parser builds a document in place: its blocks, and their nodes in its storage.
struct DocAccess {
  static DocStorage& storage(MarkdownDoc& doc) { return doc.storage_; }
  static std::vector<MarkdownBlock>& blocks(MarkdownDoc& doc) { return doc.blocks_; }
};

}  // namespace tressavo::common::markdown::detail

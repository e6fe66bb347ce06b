// The markup tree's unions copied, moved, destroyed and compared here once (value_members.hpp).
#include "tressavo/common/markdown.hpp"
#include "tressavo/common/value_members.hpp"

namespace tressavo::common::markdown {

MarkdownInline::MarkdownInline() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(MarkdownInline, MarkdownInline::Value);
bool operator==(const MarkdownInline&, const MarkdownInline&) = default;

MarkdownBlock::MarkdownBlock() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(MarkdownBlock, MarkdownBlock::Value);
bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;

}  // namespace tressavo::common::markdown

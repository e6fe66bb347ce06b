// The markup tree's unions copied, moved, destroyed and compared here once (value_members.hpp).
#include <memory>
#include <utility>
#include <vector>

#include "tressavo/common/markdown.hpp"
#include "tressavo/common/value_members.hpp"

namespace tressavo::common::markdown {

MarkdownInline::MarkdownInline() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(MarkdownInline, MarkdownInline::Value);
bool operator==(const MarkdownInline&, const MarkdownInline&) = default;

// A null inlines_ means no label, which is a different state from a label holding an empty vector.
LinkLabel::LinkLabel() noexcept = default;
LinkLabel::LinkLabel(std::nullopt_t) noexcept {}
LinkLabel::LinkLabel(std::vector<MarkdownInline> inlines)
    : inlines_(std::make_unique<std::vector<MarkdownInline>>(std::move(inlines))) {}
// Copies the vector itself, so two labels never share their inlines.
LinkLabel::LinkLabel(const LinkLabel& other)
    : inlines_(other ? std::make_unique<std::vector<MarkdownInline>>(*other) : nullptr) {}
LinkLabel::LinkLabel(LinkLabel&& other) noexcept = default;
LinkLabel& LinkLabel::operator=(const LinkLabel& other) {
  // The copy is built in a temporary and then moved in, so if copying throws, this label keeps its
  // old value.
  if (this != &other) *this = LinkLabel(other);
  return *this;
}
LinkLabel& LinkLabel::operator=(LinkLabel&& other) noexcept = default;
LinkLabel& LinkLabel::operator=(std::nullopt_t) noexcept {
  inlines_.reset();
  return *this;
}
LinkLabel::~LinkLabel() = default;
// When either side has no label, the two are equal only if both have none; the vectors are
// compared only when both exist.
bool operator==(const LinkLabel& a, const LinkLabel& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

MarkdownBlock::MarkdownBlock() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(MarkdownBlock, MarkdownBlock::Value);
bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;

}  // namespace tressavo::common::markdown

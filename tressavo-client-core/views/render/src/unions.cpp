// The rendered views' unions copied, moved, destroyed and compared here once (value_members.hpp).
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/views/message_view.hpp"

namespace tressavo::core::views {

RenderedInline::RenderedInline() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(RenderedInline, RenderedInline::Value);
bool RenderedInline::operator==(const RenderedInline&) const = default;

RenderedBlock::RenderedBlock() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(RenderedBlock, RenderedBlock::Value);
bool RenderedBlock::operator==(const RenderedBlock&) const = default;

CardBlockView::CardBlockView() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(CardBlockView, CardBlockView::Value);
bool CardBlockView::operator==(const CardBlockView&) const = default;

CardView::CardView() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(CardView, CardView::Value);
bool CardView::operator==(const CardView&) const = default;

}  // namespace tressavo::core::views

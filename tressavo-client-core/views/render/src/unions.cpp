// The rendered views' unions copied, moved, destroyed and compared here once (value_members.hpp).
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/views/message_view.hpp"

namespace tressavo::core::views {

TRESSAVO_VALUE_TYPE_DEFAULT(RenderedInline);
TRESSAVO_VALUE_TYPE_DEFAULT(RenderedBlock);
TRESSAVO_VALUE_TYPE_DEFAULT(CardBlockView);
TRESSAVO_VALUE_TYPE_DEFAULT(CardView);

}  // namespace tressavo::core::views

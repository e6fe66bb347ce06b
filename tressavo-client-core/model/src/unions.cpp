// The model's unions copied, moved, destroyed and compared here once (value_members.hpp).
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/card_block.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::model {

TRESSAVO_VALUE_TYPE_DEFAULT(Attachment);
TRESSAVO_VALUE_TYPE_DEFAULT(CardBlock);

TRESSAVO_VALUE_COPY_MOVE_DEFAULT(CoreError, CoreError::Value);
bool operator==(const CoreError&, const CoreError&) = default;

}  // namespace tressavo::core::model

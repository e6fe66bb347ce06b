// The model's unions copied, moved, destroyed and compared here once (value_members.hpp).
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/card_block.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::model {

Attachment::Attachment() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(Attachment, Attachment::Value);
bool Attachment::operator==(const Attachment&) const = default;

CardBlock::CardBlock() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(CardBlock, CardBlock::Value);
bool CardBlock::operator==(const CardBlock&) const = default;

TRESSAVO_VALUE_COPY_MOVE_DEFAULT(CoreError, CoreError::Value);
bool operator==(const CoreError&, const CoreError&) = default;

}  // namespace tressavo::core::model

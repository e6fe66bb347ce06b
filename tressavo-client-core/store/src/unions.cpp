// The store's writes copied, moved and destroyed here once (value_members.hpp).
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/store/store_write.hpp"

namespace tressavo::core::store {

TRESSAVO_VALUE_COPY_MOVE_DEFAULT(StoreWrite, StoreWrite::Value);

}  // namespace tressavo::core::store

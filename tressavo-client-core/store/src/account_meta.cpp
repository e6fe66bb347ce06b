#include "tressavo/core/store/account_meta.hpp"

namespace tressavo::core::store {

wire::Result<ReminderTriple> wire_read(wire::Tag<ReminderTriple>, wire::ContentRef value) {
  if (!value.is_array())
    return std::unexpected(wire::invalid_type(value.head(), "a tuple of size 3"));
  if (value.size() < 3)
    return std::unexpected(wire::invalid_length(value.size(), "a tuple of size 3"));
  if (value.size() > 3)
    return std::unexpected(wire::DecodeError{"array had incorrect length, expected 3"});
  auto it = value.items().begin();
  auto channel = wire::decode_content<Uuid>(*it);
  if (!channel) return std::unexpected(std::move(channel).error());
  ++it;
  auto seq = wire::decode_content<std::uint64_t>(*it);
  if (!seq) return std::unexpected(std::move(seq).error());
  ++it;
  auto at = wire::decode_content<Timestamp>(*it);
  if (!at) return std::unexpected(std::move(at).error());
  return ReminderTriple{*channel, *seq, *at};
}

}  // namespace tressavo::core::store

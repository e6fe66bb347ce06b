/*
 * Finds length errors in a stored account record before they go unnoticed, and reads the
 * three-element reminder tuple. The record's bytes become a generic content tree, whose outer
 * array is measured first; then each saved list is walked and its entries are measured. The first
 * mismatch comes back as text, and no value means no mismatch was found.
 */
#include "tressavo/core/store/account_meta.hpp"

#include "tressavo/common/result.hpp"

namespace tressavo::core::store {

namespace {

constexpr std::size_t META_FIELDS = 12;
constexpr std::size_t SAVED_ENTRY_FIELDS = 5;

std::string too_long(std::size_t fields) {
  return "array had incorrect length, expected " + std::to_string(fields);
}

// A saved entry in array form has every one of its five elements, nil for an absent reminder
// time or message.
std::optional<std::string> saved_entry_shape_error(wire::ContentRef entry) {
  if (!entry.is_array()) return std::nullopt;
  if (entry.size() < SAVED_ENTRY_FIELDS)
    return wire::invalid_length(entry.size(), "struct SavedEntry with 5 elements").message();
  if (entry.size() > SAVED_ENTRY_FIELDS) return too_long(SAVED_ENTRY_FIELDS);
  return std::nullopt;
}

// A map may key the saved list by its number, 7, or by its name; 7 is also its position in array
// form.
bool names_saved(wire::ContentRef key) {
  if (key.kind() == wire::Kind::Uint) return key.node().u == 7;
  return key.text() == std::optional<std::string_view>("saved");
}

}  // namespace

std::optional<std::string> row_shape_error(std::type_identity<AccountMeta>,
                                           std::span<const std::uint8_t> bytes) {
  auto content = wire::decode_msgpack<wire::Content>(bytes);
  // Bytes that do not decode at all give no shape error here.
  if (!content) return std::nullopt;
  auto root = content->root();
  std::vector<wire::ContentRef> saved;
  if (root.is_array()) {
    // The length error names the first required element that is absent: 2 elements report 2, but 5
    // report 6, since 4 and 5 may be left out.
    const std::size_t n = root.size();
    // Positions 0 to 3 and 6 are required elements; 4 and 5 may be missing before 6.
    if (n < 7)
      return wire::invalid_length(n <= 3 ? n : 6, "struct AccountMeta with 12 elements").message();
    if (n > META_FIELDS) return too_long(META_FIELDS);
    if (n > 7) {
      auto it = root.items().begin();
      for (int k = 0; k < 7; ++k) ++it;
      saved.push_back(*it);
    }
  } else if (root.is_map()) {
    for (auto [key, value] : root.entries())
      if (names_saved(key)) saved.push_back(value);
  }
  // A saved value that is not an array is passed over, as is an entry in map form.
  for (auto list : saved) {
    if (!list.is_array()) continue;
    for (auto entry : list.items())
      if (auto e = saved_entry_shape_error(entry)) return e;
  }
  return std::nullopt;
}

wire::Result<ReminderTriple> wire_read(wire::Tag<ReminderTriple>, wire::ContentRef value) {
  if (!value.is_array())
    return std::unexpected(wire::invalid_type(value.head(), "a tuple of size 3"));
  if (value.size() < 3)
    return std::unexpected(wire::invalid_length(value.size(), "a tuple of size 3"));
  if (value.size() > 3) return std::unexpected(wire::incorrect_length(3));
  auto it = value.items().begin();
  auto channel = TRY(wire::decode_content<Uuid>(*it));
  ++it;
  auto seq = TRY(wire::decode_content<std::uint64_t>(*it));
  ++it;
  auto at = TRY(wire::decode_content<Timestamp>(*it));
  return ReminderTriple{channel, seq, at};
}

}  // namespace tressavo::core::store

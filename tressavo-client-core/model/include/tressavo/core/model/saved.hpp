/*
 * Pairs each saved entry and the list around it with a schema, where the list's items are read
 * through SavedItem's own schema.
 */
#pragma once
// The user's saved messages, page by page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/message.hpp"

namespace tressavo::core::model {

struct SavedItem {
  common::Uuid channel;
  std::uint64_t seq = 0;
  std::optional<common::Timestamp> remind_at;
  common::Timestamp created_at;
  // Channel and seq are required while this is optional, so an entry without it still says which
  // message was saved; check it before dereferencing.
  std::optional<Message> message;  // when the server includes it
  bool operator==(const SavedItem&) const = default;
};

constexpr auto wire_schema(wire::Tag<SavedItem>) {
  using namespace wire::fields;
  return wire::record("SavedItem", req("channel", &SavedItem::channel), req("seq", &SavedItem::seq),
                      opt("remind_at", &SavedItem::remind_at),
                      req("created_at", &SavedItem::created_at),
                      opt("message", &SavedItem::message));
}

struct SavedItemList {
  std::vector<SavedItem> items;
  std::optional<std::string> next_cursor;  // absent on the last page
  bool operator==(const SavedItemList&) const = default;
};

// Only items is required: an empty list with no cursor is a valid reply, and is both first and
// last page.
constexpr auto wire_schema(wire::Tag<SavedItemList>) {
  using namespace wire::fields;
  return wire::record("SavedItemList", req("items", &SavedItemList::items),
                      opt("next_cursor", &SavedItemList::next_cursor));
}

}  // namespace tressavo::core::model

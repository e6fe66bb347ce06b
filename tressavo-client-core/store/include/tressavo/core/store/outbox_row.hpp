/*
 * Models a pending operation and its stored form. An OutboxRow combines bookkeeping (status,
 * attempts, acknowledgement, failure) with an OutboxPayload, which holds exactly one of four
 * operation types. On writing, the row's schema leads to the payload's codec, which emits the
 * operation's name and then hands its fields to that operation's own schema. The variant, the name
 * table and the codec depend on one another and have to change together.
 */
#pragma once
// One operation the server has not confirmed yet, as kept in the outbox table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/message.hpp"
#include "tressavo/core/model/tagged_union.hpp"

namespace tressavo::core::store {

using common::Timestamp;
using common::Uuid;

enum class OutboxStatus { Queued, InFlight, Acked, Failed };

constexpr auto wire_enum(wire::Tag<OutboxStatus>) {
  // Nothing derives the text from the enumerator, so a new status needs its own pair here. The
  // texts are part of the stored format.
  return wire::enum_spec<OutboxStatus>("OutboxStatus", {{OutboxStatus::Queued, "Queued"},
                                                        {OutboxStatus::InFlight, "InFlight"},
                                                        {OutboxStatus::Acked, "Acked"},
                                                        {OutboxStatus::Failed, "Failed"}});
}

struct OutboxSend {
  std::string body;
  std::optional<std::uint64_t> thread_root_seq;
  std::vector<model::Attachment> attachments;
  friend bool operator==(const OutboxSend&, const OutboxSend&) = default;
};
struct OutboxEdit {
  std::uint64_t seq = 0;
  std::string body;
  // None and an empty list are different values, stored as nil and as an empty array, so code that
  // copies or converts an edit must not merge them.
  std::optional<std::vector<model::Attachment>> attachments;
  friend bool operator==(const OutboxEdit&, const OutboxEdit&) = default;
};
struct OutboxDelete {
  std::uint64_t seq = 0;
  friend bool operator==(const OutboxDelete&, const OutboxDelete&) = default;
};
struct OutboxReaction {
  std::uint64_t seq = 0;
  std::string emoji;
  bool add = false;
  friend bool operator==(const OutboxReaction&, const OutboxReaction&) = default;
};

constexpr auto wire_schema(wire::Tag<OutboxSend>) {
  using namespace wire::fields;
  // The qualified name labels the record type; the key stored in front of the fields is the plain
  // "Send" from OUTBOX_PAYLOAD_NAMES.
  return wire::record("OutboxPayload::Send", req("body", &OutboxSend::body),
                      opt_nil("thread_root_seq", &OutboxSend::thread_root_seq),
                      req("attachments", &OutboxSend::attachments));
}
constexpr auto wire_schema(wire::Tag<OutboxEdit>) {
  using namespace wire::fields;
  return wire::record("OutboxPayload::Edit", req("seq", &OutboxEdit::seq),
                      req("body", &OutboxEdit::body),
                      opt_nil("attachments", &OutboxEdit::attachments));
}
constexpr auto wire_schema(wire::Tag<OutboxDelete>) {
  using namespace wire::fields;
  return wire::record("OutboxPayload::Delete", req("seq", &OutboxDelete::seq));
}
constexpr auto wire_schema(wire::Tag<OutboxReaction>) {
  using namespace wire::fields;
  return wire::record("OutboxPayload::Reaction", req("seq", &OutboxReaction::seq),
                      req("emoji", &OutboxReaction::emoji), req("add", &OutboxReaction::add));
}

// Stored as a map of one entry: {variant name: {fields}} (or the fields as an array).
struct OutboxPayload {
  // The order of the alternatives must match OUTBOX_PAYLOAD_NAMES, because index() selects the
  // name: OutboxDelete is alternative 2 and is stored under "Delete". Reordering only one of the
  // two would still compile but label operations wrongly, and a fifth alternative without a name
  // would index past the table. A default-constructed payload holds an empty OutboxSend.
  std::variant<OutboxSend, OutboxEdit, OutboxDelete, OutboxReaction> value;
  friend bool operator==(const OutboxPayload&, const OutboxPayload&) = default;
};

inline constexpr std::string_view OUTBOX_PAYLOAD_NAMES[] = {"Send", "Edit", "Delete", "Reaction"};

// The payload on the one union reader.
struct OutboxPayloadUnion {
  using type = OutboxPayload;
  static constexpr auto& names = OUTBOX_PAYLOAD_NAMES;
  // This text is spelled out separately from the table, so it has to be updated by hand when a
  // name is added.
  static constexpr std::string_view expected = "one of `Send`, `Edit`, `Delete`, `Reaction`";
  static constexpr wire::ReadRules rules{};
  template <class Out>
  static void write(const OutboxPayload& p, Out& out) {
    out.map(1);
    // For a delete of seq 7, this writes the key "Delete" and the visit then adds the fields,
    // giving {"Delete": {"seq": 7}}.
    out.key(OUTBOX_PAYLOAD_NAMES[p.value.index()]);
    std::visit([&](const auto& v) { wire::write_value(v, out); }, p.value);
    out.end_map();
  }
};

}  // namespace tressavo::core::store

namespace tressavo::core::wire {
// A specialization has to be declared in an enclosing namespace of the template, hence the switch
// to wire, and before the first use that would instantiate the generic Codec for this type. That
// is why it stands ahead of OutboxRow.
template <>
struct Codec<store::OutboxPayload> : ExternalUnion<store::OutboxPayloadUnion> {};
}  // namespace tressavo::core::wire

namespace tressavo::core::store {

struct OutboxRow {
  std::int64_t order = 0;
  Uuid id;
  Uuid channel;
  OutboxPayload payload;
  OutboxStatus status = OutboxStatus::Queued;
  Timestamp created_at;
  std::uint32_t attempts = 0;
  std::optional<std::uint64_t> acked_seq;
  std::optional<Timestamp> acked_at;
  std::optional<std::string> failure;
  std::optional<Timestamp> send_at;
  friend bool operator==(const OutboxRow&, const OutboxRow&) = default;
};

constexpr auto wire_schema(wire::Tag<OutboxRow>) {
  using namespace wire::fields;
  using R = OutboxRow;
  // Seven req fields and three opt_nil fields, which keep their place with a nil, make the 10
  // elements of the shortest array; send_at is the eleventh. It can be left out only because it is
  // last, so a field inserted before it would shift the positions of existing arrays and the
  // accepted lengths.
  return wire::record("OutboxRow", req("order", &R::order), req("id", &R::id),
                      req("channel", &R::channel), req("payload", &R::payload),
                      req("status", &R::status), req("created_at", &R::created_at),
                      req("attempts", &R::attempts), opt_nil("acked_seq", &R::acked_seq),
                      opt_nil("acked_at", &R::acked_at), opt_nil("failure", &R::failure),
                      opt("send_at", &R::send_at));
}

// The stored array form of a row: every field but `send_at` has an element, so an array holds
// 10 or 11 elements. None when the row has that shape (or is not readable at all).
std::optional<std::string> row_shape_error(std::type_identity<OutboxRow>,
                                           std::span<const std::uint8_t> bytes);

}  // namespace tressavo::core::store

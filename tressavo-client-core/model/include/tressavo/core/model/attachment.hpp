#pragma once
// One item a message carries besides its text, {"kind": ..., "data": ...}. What this client
// cannot read as a known kind (a kind it does not know, or a known kind whose data does not fit)
// is kept as UnknownKind with the kind text alone and written back as {"kind": ...}.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tressavo/core/model/card.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/drive_file.hpp"

namespace tressavo::core::model {

struct UnknownKind {
  std::string kind;  // exactly as received; may even be a known kind's text
  bool operator==(const UnknownKind&) const = default;
};

struct Attachment {
  // Known kinds in position order ("file", "call", "event", "mail", "unfurl", "card"), then
  // the fallback.
  using Value =
      std::variant<DriveFile, CallCard, EventCard, MailCard, LinkPreview, MessageCard, UnknownKind>;
  Value value;
  bool operator==(const Attachment&) const = default;
};

// The kind text written for an attachment (the fallback's own text for UnknownKind).
std::string_view attachment_kind(const Attachment& a);

// Reads an UnknownKind alone: a map holding "kind" (or key 0) once with a text value, every
// other entry skipped, or an array of one text. Shared with the other open-ended records.
wire::Result<UnknownKind> read_unknown_kind(wire::ContentRef value);

// Known form first, then the fallback. A known kind whose data fails is logged as a warning
// (the data is dropped for good) and read as the fallback.
wire::Result<Attachment> wire_read(wire::Tag<Attachment>, wire::ContentRef value);

template <class Out>
void wire_write(const Attachment& a, Out& out) {
  if (const auto* u = std::get_if<UnknownKind>(&a.value)) {
    out.map(1);
    out.key("kind");
    out.str(u->kind);
    out.end_map();
    return;
  }
  out.map(2);
  out.key("kind");
  out.str(attachment_kind(a));
  out.key("data");
  std::visit(
      [&](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (!std::is_same_v<P, UnknownKind>) wire::write_value(payload, out);
      },
      a.value);
  out.end_map();
}

// The form this client writes, read straight from MessagePack into `out`: {"kind": known text,
// "data": payload} in that order, the key and kind as fixstr. False when the attachment must be
// read through buffered content instead (`out` is then left half-read, the reader anywhere).
bool read_attachment_in_place(NarrowMsgpackReader& r, const wire::Head& h, Attachment& out);

// An attachment holding text that is not UTF-8 (kept as binary data in `value`): the unknown
// form of its kind, with the loss logged, so that one such attachment does not fail its list.
wire::Result<Attachment> wire_read_unreadable_text(wire::Tag<Attachment>, wire::ContentRef value);

}  // namespace tressavo::core::model

namespace tressavo::core::wire {

template <>
struct Codec<model::Attachment>
    : OpenEndedCodec<model::Attachment, &model::read_attachment_in_place, 2> {};

}  // namespace tressavo::core::wire

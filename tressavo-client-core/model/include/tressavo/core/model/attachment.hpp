#pragma once
// One item a message carries besides its text, {"kind": ..., "data": ...}. What this client
// cannot read as a known kind (a kind it does not know, or a known kind whose data does not fit)
// is kept as UnknownKind with the kind text alone and written back as {"kind": ...}.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/card.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/drive_file.hpp"
#include "tressavo/core/model/tagged_union.hpp"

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
  TRESSAVO_VALUE_TYPE(Attachment);
};

// The kind text written for an attachment (the fallback's own text for UnknownKind).
std::string_view attachment_kind(const Attachment& a);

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

// The position of a known kind's text, ATTACHMENT_KINDS.size() for any other text.
inline constexpr std::array<std::string_view, 6> ATTACHMENT_KINDS = {"file", "call",   "event",
                                                                     "mail", "unfurl", "card"};
std::size_t attachment_kind_index(std::string_view text);

// {"kind": ..., "data": ...} in either order (or [kind, data]) on the one union reader. The kind
// as its text, binary data with the same bytes, its position, or {text: nil}. A known kind
// whose data does not read is logged as a warning (the data is dropped for good) and read as
// the fallback, as is any other kind text ([kind] too).
struct AttachmentUnion {
  using type = Attachment;
  static constexpr std::string_view tag = "kind", content = "data";
  static constexpr std::string_view expected = "an attachment (map or array)";
  static constexpr wire::ReadRules rules{}, rules_set_aside{};

  template <class S>
  static std::size_t choose(const wire::detail::TagValue& t, const S&, wire::DecodeError* why) {
    using wire::Kind;
    const bool named_unit = t.unit_map && (t.key.kind == Kind::Str || t.key.kind == Kind::Bin);
    const wire::Head& v = named_unit ? t.key : t.value;
    if (v.kind == Kind::Str || v.kind == Kind::Bin) {
      const std::size_t k = attachment_kind_index(v.bytes);
      if (k < ATTACHMENT_KINDS.size()) return k;
      *why = v.kind == Kind::Str ? wire::unknown_variant(v.bytes, "an attachment kind")
                                 : wire::invalid_type(v, "an attachment kind");
      return wire::detail::no_kind;
    }
    if (wire::detail::narrow_position(v) && v.u < ATTACHMENT_KINDS.size())
      return static_cast<std::size_t>(v.u);
    *why = wire::invalid_type(v, "an attachment kind");
    return wire::detail::no_kind;
  }
  template <class S>
  static std::size_t choose_in_array(const wire::detail::TagValue& t, const S& src,
                                     wire::DecodeError* why) {
    return choose(t, src, why);
  }
  static bool is_known_text(std::string_view t) {
    return attachment_kind_index(t) < ATTACHMENT_KINDS.size();
  }
  static void dropped(std::string_view kind, std::string_view error);
  static wire::DecodeError neither(wire::DecodeError known);
  template <class W>
  static void write(const Attachment& a, W& out) {
    wire_write(a, out);
  }
};

}  // namespace tressavo::core::model

namespace tressavo::core::wire {

template <>
struct Codec<model::Attachment> : AdjacentUnion<model::AttachmentUnion> {};

// A list of attachments in MessagePack takes binary data as the list of its bytes, so an empty one
// is no attachment and any other fails (a byte is never an attachment).
template <>
inline constexpr bool list_from_binary<model::Attachment> = true;

}  // namespace tressavo::core::wire

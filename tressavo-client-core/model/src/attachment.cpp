#include "tressavo/core/model/attachment.hpp"

#include "tressavo/common/log.hpp"

namespace tressavo::core::model {

std::size_t attachment_kind_index(std::string_view t) {
  auto is = [&](std::size_t k) { return wire::detail::same_text(t, ATTACHMENT_KINDS[k]); };
  switch (t.size()) {
    case 4:
      for (std::size_t k : {0, 1, 3, 5})
        if (is(k)) return k;
      break;
    case 5:
      if (is(2)) return 2;
      break;
    case 6:
      if (is(4)) return 4;
      break;
    default:
      break;
  }
  return ATTACHMENT_KINDS.size();
}

std::string_view attachment_kind(const Attachment& a) {
  if (const auto* u = std::get_if<UnknownKind>(&a.value)) return u->kind;
  return ATTACHMENT_KINDS[a.value.index()];
}

void AttachmentUnion::dropped(std::string_view kind, std::string_view error) {
  // A kind this client knows whose data did not fit: kept as the fallback, and so written back
  // without its data. Say what was lost.
  common::log_warn("attachment data dropped",
                   {{"kind", std::string(kind)}, {"error", std::string(error)}});
}

wire::DecodeError AttachmentUnion::neither(wire::DecodeError known) {
  return wire::DecodeError::with_reason(
      "attachment matches neither a known kind nor the unknown form (", std::move(known));
}

}  // namespace tressavo::core::model

#pragma once
// The chat message: one message of one channel, addressed by channel id and sequence number.
// The same record is read from REST replies and frames and is the store's row.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/reaction.hpp"

namespace tressavo::core::model {

enum class AuthorKind { user, webhook, bot, system };

constexpr auto wire_enum(wire::Tag<AuthorKind>) {
  return wire::enum_spec<AuthorKind>("AuthorKind", {{AuthorKind::user, "user"},
                                                    {AuthorKind::webhook, "webhook"},
                                                    {AuthorKind::bot, "bot"},
                                                    {AuthorKind::system, "system"}});
}

struct Message {
  common::Uuid channel;
  std::uint64_t seq = 0;
  common::Uuid id;
  common::Uuid author_id;
  AuthorKind author_kind = AuthorKind::user;
  std::optional<std::string> author_name;
  std::optional<common::Uuid> client_msg_id;  // given by the sending client when queued
  std::string body;
  std::optional<std::uint64_t> thread_root_seq;  // a reply: the root's seq in the same channel
  std::optional<std::uint32_t> reply_count;      // a root: replies in its thread (0 is a value)
  std::optional<common::Timestamp> last_reply_at;
  std::vector<Attachment> attachments;
  std::vector<ReactionSummary> reactions;
  bool pinned = false;
  std::optional<common::Timestamp> edited_at;
  std::optional<common::Timestamp> deleted_at;
  common::Timestamp created_at;
  bool operator==(const Message&) const = default;
};

constexpr auto wire_schema(wire::Tag<Message>) {
  using namespace wire::fields;
  using M = Message;
  return wire::record("Message", req("channel", &M::channel), req("seq", &M::seq),
                      req("id", &M::id), req("author_id", &M::author_id),
                      req("author_kind", &M::author_kind), opt("author_name", &M::author_name),
                      opt("client_msg_id", &M::client_msg_id), req("body", &M::body),
                      opt("thread_root_seq", &M::thread_root_seq),
                      opt("reply_count", &M::reply_count), opt("last_reply_at", &M::last_reply_at),
                      req("attachments", &M::attachments), req("reactions", &M::reactions),
                      req("pinned", &M::pinned), opt("edited_at", &M::edited_at),
                      opt("deleted_at", &M::deleted_at), req("created_at", &M::created_at));
}

}  // namespace tressavo::core::model

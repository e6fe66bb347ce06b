#pragma once
// One change to the account's database; a batch of them is applied all or nothing.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/message.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/store/account_meta.hpp"
#include "tressavo/core/store/channel_record.hpp"
#include "tressavo/core/store/outbox_row.hpp"

namespace tressavo::core::store {

struct StoreWrite {
  struct Wipe {};
  struct ClearCaches {};
  struct PutMessage {
    model::Message message;
  };
  // The thread whose root is seq got a reply at `at`.
  struct ThreadReply {
    Uuid channel;
    std::uint64_t seq = 0;
    Timestamp at;
  };
  struct EditMessage {
    Uuid channel;
    std::uint64_t seq = 0;
    std::string body;
    std::vector<model::Attachment> attachments;
    Timestamp edited_at;
  };
  struct DeleteMessage {
    Uuid channel;
    std::uint64_t seq = 0;
    Timestamp deleted_at;
  };
  struct React {
    Uuid channel;
    std::uint64_t seq = 0;
    std::string emoji;
    Uuid user;
    bool add = false;
  };
  struct SetPinned {
    Uuid channel;
    std::uint64_t seq = 0;
    bool pinned = false;
  };
  struct PutChannel {
    ChannelRecord record;
  };
  struct DeleteChannel {
    Uuid id;
  };
  struct PutMeta {
    AccountMeta meta;
  };
  struct PutUsers {
    std::vector<model::User> users;
  };
  struct PutOutbox {
    OutboxRow row;
  };
  struct DeleteOutbox {
    Uuid id;
  };

  using Value = std::variant<Wipe, ClearCaches, PutMessage, ThreadReply, EditMessage, DeleteMessage,
                             React, SetPinned, PutChannel, DeleteChannel, PutMeta, PutUsers,
                             PutOutbox, DeleteOutbox>;

  template <class V>
  requires std::is_constructible_v<Value, V&&> StoreWrite(V&& v)  // NOLINT: implicit from each kind
      : value(std::forward<V>(v)) {}
  TRESSAVO_VALUE_COPY_MOVE(StoreWrite);

  Value value;
};

// Reactors listed per emoji; a longer list only grows the count.
inline constexpr std::size_t REACTION_USERS_KEPT = 50;

}  // namespace tressavo::core::store

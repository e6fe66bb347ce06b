#pragma once
// Everything other tasks ask of an account's engine travels as one RuntimeCommand through the
// account's command queue; a request that needs an answer carries the sending half of a
// one-shot reply. The arms keep their order (the tag of each is its index).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>
#include "tressavo/common/result.hpp"

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/card.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/runtime/oneshot.hpp"
#include "tressavo/core/store/outbox_row.hpp"

namespace tressavo::core::engine {

using common::Timestamp;
using common::Uuid;

template <class T>
using CommandReply = runtime::OneShotSender<common::Result<T, model::CoreError>>;

// A call or event card attached to a message as it is written.
using DraftCard = std::variant<model::CallCard, model::EventCard>;

// A message the user wrote.
struct Draft {
  std::string body;
  std::optional<std::uint64_t> thread_root_seq;
  std::vector<model::Attachment> files;  // drive files
  std::vector<DraftCard> cards;          // attached after the files, in order
  std::optional<Timestamp> send_at;
};

// A message's saved state after the server accepted the change.
struct NotSaved {};
struct Saved {};
struct SavedWithReminder {
  Timestamp remind_at;
};
using SavedState = std::variant<NotSaved, Saved, SavedWithReminder>;

// Channel settings as the server accepted them.
struct MembershipSettings {
  std::optional<std::string> section;
  bool muted = false;
  bool hidden = false;
  model::NotifyLevel notify = model::NotifyLevel::all;
};

struct ChannelWithMembership {
  model::Channel channel;
  model::Membership membership;
};

struct RuntimeCommand {
  struct Send {
    Draft draft;
    Uuid channel;
    std::optional<CommandReply<Uuid>> reply;  // the new entry's client message id
  };
  struct Mutate {
    store::OutboxPayload change;  // Edit, Delete or Reaction
    Uuid channel;
    std::optional<CommandReply<void>> reply;
  };
  struct Retry {
    Uuid client_msg_id;
  };
  struct Discard {
    Uuid client_msg_id;
  };
  struct OpenChannel {
    std::optional<Uuid> channel;
  };
  struct MarkRead {
    Uuid channel;
    std::uint64_t seq = 0;
  };
  struct Typing {
    std::optional<std::uint64_t> thread_root_seq;
    Uuid channel;
  };
  struct LoadOlder {
    Uuid channel;
    std::uint64_t before = 0;
  };
  struct LoadThread {
    Uuid channel;
    std::uint64_t root = 0;
  };
  struct LoadPictures {
    std::vector<std::string> urls;
  };
  struct LoadAvatars {
    std::vector<std::pair<Uuid, std::string>> avatars;  // user, URL
  };
  struct MarkThreadRead {
    Uuid channel;
    std::uint64_t root = 0;
    std::uint64_t seq = 0;
  };
  struct SavedChanged {
    SavedState saved;
    Uuid channel;
    std::uint64_t seq = 0;
  };
  struct MembershipChanged {
    MembershipSettings settings;
    Uuid channel;
  };
  // Boxed: the one large payload, so that every command stays small.
  struct PutChannel {
    std::unique_ptr<ChannelWithMembership> record;
    CommandReply<void> reply;
  };
  struct MarkUnread {
    Uuid channel;
    std::uint64_t seq = 0;
  };
  struct SetDraft {
    std::optional<std::string> text;
    Uuid channel;
  };
  struct SetThreadDraft {
    std::optional<std::string> text;
    Uuid channel;
    std::uint64_t root = 0;
  };
  struct SendNow {
    Uuid client_msg_id;
  };
  struct Leave {
    Uuid channel;
    CommandReply<void> reply;
  };
  struct GuestAccessEnded {
    Uuid channel;
  };
  struct SetStatus {
    model::UserStatus status;
  };
  struct SetDoNotDisturb {
    std::optional<Timestamp> until;  // none ends do-not-disturb
  };
  struct RingCall {
    std::string url;
    Uuid channel;
    std::string call_id;
    std::optional<CommandReply<void>> reply;
  };
  struct AnswerCall {
    Uuid channel;
    std::string call_id;
  };
  struct DeclineCall {
    std::optional<std::string> reply_text;
    Uuid channel;
    std::string call_id;
  };
  struct CancelCall {
    Uuid channel;
    std::string call_id;
  };
  struct SetActive {
    bool active = false;
  };
  struct NetworkChanged {};
  // Answered when the runtime has ended.
  struct Stop {
    runtime::OneShotSender<runtime::Done> reply;
  };

  using Value = std::variant<Send, Mutate, Retry, Discard, OpenChannel, MarkRead, Typing, LoadOlder,
                             LoadThread, LoadPictures, LoadAvatars, MarkThreadRead, SavedChanged,
                             MembershipChanged, PutChannel, MarkUnread, SetDraft, SetThreadDraft,
                             SendNow, Leave, GuestAccessEnded, SetStatus, SetDoNotDisturb, RingCall,
                             AnswerCall, DeclineCall, CancelCall, SetActive, NetworkChanged, Stop>;
  Value value;
  RuntimeCommand();
  TRESSAVO_VALUE_FROM_ALTERNATIVES(RuntimeCommand)
  TRESSAVO_VALUE_MOVE_ONLY(RuntimeCommand);
};

// The caller of the last Stop; its answer goes out once the runtime has ended.
struct StopReply {
  runtime::OneShotSender<runtime::Done> sender;
};

}  // namespace tressavo::core::engine

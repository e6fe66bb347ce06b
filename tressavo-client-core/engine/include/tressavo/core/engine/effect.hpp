#pragma once
// What the engine wants done outside itself. The engine never does input or output: after each
// input the session task takes the queued effects and carries them out in order.
#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/event_kind.hpp"
#include "tressavo/core/model/page.hpp"
#include "tressavo/core/model/saved.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/model/user_profile.hpp"
#include "tressavo/core/protocol/client_op.hpp"
#include "tressavo/core/protocol/ws_frame.hpp"

namespace tressavo::core::engine {

using common::Uuid;
using model::EventKind;

// What a desktop notification shows: the "notify" event's fields as values, so the shell
// never reads its text back.
struct AlertNote {
  Uuid account_id;
  std::string company_name;
  std::string channel_label;
  Uuid channel_id;
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> thread_root_seq;
  std::string author;  // display name
  std::string body;
  bool mentions_me = false;
  bool sound = false;
  bool reminder = false;
  bool operator==(const AlertNote&) const = default;
};

// An event for the user interface: its kind and its payload as the JSON text the page
// receives without the leading "type" (written once by whoever builds the event, EventWriter;
// event_json puts the two together). The facts the manager and the shell decide on travel
// beside the text, so that nothing on the way reads the text back.
struct CoreEvent {
  CoreEvent() = default;
  explicit CoreEvent(model::EventKind k, std::string payload = "{}")
      : kind(k), data(std::move(payload)) {}

  model::EventKind kind = model::EventKind::SidebarChanged;
  std::string data = "{}";
  bool mentions_me = false;            // notify: the message mentions the user
  bool online = false;                 // connectionChanged: the new state is "online"
  std::optional<std::uint32_t> badge;  // accountsChanged, allChanged: total mentions
  std::optional<AlertNote> note;       // notify
  std::string_view type() const { return model::event_kind_text(kind); }
  bool operator==(const CoreEvent&) const = default;
};

// The whole object: {"type":"…", then the payload's keys}.
std::string event_json(const CoreEvent& event);

// Why the server ends or moves the live session.
struct SessionNotice {
  struct Unauthorized {
    bool operator==(const Unauthorized&) const = default;
  };
  struct SessionExpired {
    bool operator==(const SessionExpired&) const = default;
  };
  struct SessionRevoked {
    bool wipe = false;
    bool operator==(const SessionRevoked&) const = default;
  };
  struct Moved {
    std::string url;
    bool operator==(const Moved&) const = default;
  };
  struct ClientTooOld {
    bool operator==(const ClientTooOld&) const = default;
  };
  using Value = std::variant<Unauthorized, SessionExpired, SessionRevoked, Moved, ClientTooOld>;
  Value value;
  TRESSAVO_VALUE_TYPE(SessionNotice);
};

// A REST request of the fetch task; compared as a whole value (pending requests are a set).
struct FetchRequest {
  struct Me {
    auto operator<=>(const Me&) const = default;
  };
  struct Channels {
    std::vector<Uuid> ids;  // empty: all of the user's channels
    auto operator<=>(const Channels&) const = default;
  };
  struct Latest {
    Uuid channel;
    auto operator<=>(const Latest&) const = default;
  };
  struct Before {
    Uuid channel;
    std::uint64_t before = 0;
    auto operator<=>(const Before&) const = default;
  };
  struct Thread {
    Uuid channel;
    std::uint64_t root = 0;
    auto operator<=>(const Thread&) const = default;
  };
  struct User {
    Uuid id;
    auto operator<=>(const User&) const = default;
  };
  struct Saved {
    auto operator<=>(const Saved&) const = default;
  };
  struct Threads {
    auto operator<=>(const Threads&) const = default;
  };
  struct Avatar {
    Uuid user;
    std::string url;
    auto operator<=>(const Avatar&) const = default;
  };
  struct Logo {
    std::string url;
    auto operator<=>(const Logo&) const = default;
  };
  struct Picture {
    std::string url;
    auto operator<=>(const Picture&) const = default;
  };
  struct Groups {
    auto operator<=>(const Groups&) const = default;
  };
  struct Directory {
    auto operator<=>(const Directory&) const = default;
  };
  // One channel's own record, which names its members (the list of channels does not).
  struct Channel {
    Uuid id;
    auto operator<=>(const Channel&) const = default;
  };
  using Value = std::variant<Me, Channels, Latest, Before, Thread, User, Saved, Threads, Avatar,
                             Logo, Picture, Groups, Directory, Channel>;
  Value value;
  FetchRequest();
  TRESSAVO_VALUE_FROM_ALTERNATIVES(FetchRequest)
  TRESSAVO_VALUE_COPY_MOVE(FetchRequest);
  std::strong_ordering operator<=>(const FetchRequest&) const;
  bool operator==(const FetchRequest&) const;
};

// What one fetch task brings back for its request.
struct FetchOutcome {
  struct Me {
    model::Me me;
  };
  struct Channels {
    std::vector<model::MyChannel> channels;
  };
  struct Messages {
    model::MessagePage page;
  };
  struct Thread {
    model::ThreadPage page;
  };
  struct User {
    model::User user;
  };
  struct Saved {
    std::vector<model::SavedItem> items;
    std::optional<std::string> next_cursor;
  };
  struct Threads {
    std::vector<model::FollowedThread> threads;
    std::optional<std::string> next_cursor;
  };
  struct Groups {
    std::vector<model::UserGroup> groups;
  };
  struct Directory {
    std::vector<model::User> users;
    std::optional<std::string> next_cursor;
  };
  struct Image {
    std::string content_type;  // lower case
    std::vector<std::uint8_t> body;
  };
  struct Failed {
    model::CoreError error;
  };
  using Value = std::variant<Me, Channels, Messages, Thread, User, Saved, Threads, Groups,
                             Directory, Image, Failed>;
  Value value;
  FetchOutcome();
  TRESSAVO_VALUE_FROM_ALTERNATIVES(FetchOutcome)
  TRESSAVO_VALUE_COPY_MOVE(FetchOutcome);
};

struct Effect {
  struct Op {
    protocol::ClientOp op;
    std::uint32_t request_id = 0;  // 0: no reply expected
    bool operator==(const Op&) const = default;
  };
  struct Emit {
    CoreEvent event;
    bool operator==(const Emit&) const = default;
  };
  struct EmitAlert {
    CoreEvent event;
    bool operator==(const EmitAlert&) const = default;
  };
  struct Fetch {
    FetchRequest request;
    bool operator==(const Fetch&) const = default;
  };
  struct Close {
    std::uint16_t code = protocol::ws_close_normal;
    bool operator==(const Close&) const = default;
  };
  struct Notice {
    SessionNotice notice;
    bool operator==(const Notice&) const = default;
  };
  using Value = std::variant<Op, Emit, EmitAlert, Fetch, Close, Notice>;
  Value value;
  TRESSAVO_VALUE_FROM_ALTERNATIVES(Effect)
  TRESSAVO_VALUE_COPY_MOVE(Effect);
  bool operator==(const Effect&) const;
};

using Effects = std::vector<Effect>;

}  // namespace tressavo::core::engine

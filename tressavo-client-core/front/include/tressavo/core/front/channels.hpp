#pragma once
// The channel commands of the page: creating, changing, archiving, browsing, joining and leaving
// channels, membership settings, members, pins, saves, slash command lists and card presses.
//
// Each call checks what it can locally, then starts its work on the core's async runtime and
// returns at once; `done` is called exactly once, from a core thread, with the answer's JSON text
// (null for the changes) or the error. A change the server accepted whose follow-up (the channel
// read again, the hand-over to the account's runtime) failed is reported as such: the message
// says the server made the change and the reason is "not_updated_locally" unless the failure
// brought its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"
#include "tressavo/core/front/preferences.hpp"

namespace tressavo::core::front {

using Done = std::move_only_function<void(Result<std::string>)>;

struct NewChannelInput {
  std::string name;
  std::optional<std::string> topic;
  bool is_private = false;
  std::vector<Uuid> members;
};

struct ChannelChangeInput {
  std::optional<std::string> name;
  std::optional<std::string> topic;
  std::optional<bool> is_private;
};

struct MembershipInput {
  NotifyLevel notify = NotifyLevel::All;
  bool muted = false;
  bool hidden = false;
  std::optional<std::string> sidebar_section;
};

struct CardPress {
  std::uint64_t seq = 0;
  std::string action_id;
  std::optional<std::string> block_id;
  std::optional<std::string> value;
};

// The new channel's id as a JSON string.
void create_channel(Core& core, const Uuid& account, NewChannelInput input, Done done);
// The id of the existing direct conversation, or of the one made, as a JSON string.
void open_conversation(Core& core, const Uuid& account, std::vector<Uuid> people, Done done);
void update_channel(Core& core, const Uuid& account, const Uuid& channel, ChannelChangeInput change,
                    Done done);
void archive_channel(Core& core, const Uuid& account, const Uuid& channel, bool archived,
                     Done done);
// {"accountId","channels":[…]}.
void browse_channels(Core& core, const Uuid& account, std::string query, Done done);
void join_channel(Core& core, const Uuid& account, const Uuid& channel, Done done);
void leave_channel(Core& core, const Uuid& account, const Uuid& channel, Done done);
void set_membership(Core& core, const Uuid& account, const Uuid& channel, MembershipInput settings,
                    Done done);
void add_members(Core& core, const Uuid& account, const Uuid& channel, std::vector<Uuid> users,
                 Done done);
void remove_member(Core& core, const Uuid& account, const Uuid& channel, const Uuid& user,
                   Done done);
void card_action(Core& core, const Uuid& account, const Uuid& channel, CardPress press, Done done);
void set_pin(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq, bool pinned,
             Done done);
void save_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                  std::optional<common::Timestamp> remind_at, Done done);
void unsave_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                    Done done);
// {"accountId","channelId","total","members":[{"user","role","presence"?}]}: the own user
// first, then by name.
void channel_members(Core& core, const Uuid& account, const Uuid& channel, Done done);
// {"accountId","channelId","messages":[…]} in the server's order.
void channel_pins(Core& core, const Uuid& account, const Uuid& channel, Done done);

struct SlashCommand {
  std::string command;  // with its leading "/"
  std::string text;
  std::optional<std::uint64_t> thread_root_seq;
};
// The app's reply rendered: {"blocks","cards","inChannel"}.
void run_command(Core& core, const Uuid& account, const Uuid& channel, SlashCommand command,
                 Done done);

// The slash commands usable in the channel: [{"command","description"?,"usageHint"?,"appName"}].
void channel_commands(Core& core, const Uuid& account, const Uuid& channel, Done done);

}  // namespace tressavo::core::front

#pragma once
// Applying one runtime command on the session task. The effects a command queues stay in the
// engine's queue; the session task flushes them to the socket when one is up, or dispatches
// them without it.
#include <cstdint>
#include "tressavo/common/result.hpp"
#include <optional>

#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/runtime_command.hpp"

namespace tressavo::core::engine {

struct CommandOutcome {
  std::optional<std::uint16_t> close;  // the live connection is to close with this code
  bool operator==(const CommandOutcome&) const = default;
};

CommandOutcome dispatch_runtime_command(Engine& engine, RuntimeCommand command, Instant now,
                                        common::Timestamp wall_now);

// The message, channel, read-mark, presence, call and picture arms are the sync engine's
// handlers (defined in sync_commands.cpp). Send answers the new entry's client message id.
using SyncCommandResult = common::Result<std::optional<Uuid>, model::CoreError>;
SyncCommandResult apply_sync_command(Engine& engine, RuntimeCommand& command, Instant now,
                                     common::Timestamp wall_now);

// One handler per sync arm, each defined with its area's handlers.
using C = RuntimeCommand;
// Messages (message_commands.cpp).
SyncCommandResult handle_command(Engine&, C::Send&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::Mutate&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::Retry&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::Discard&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::SendNow&, Instant, common::Timestamp);
// Read marks (read_marks.cpp).
SyncCommandResult handle_command(Engine&, C::MarkRead&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::MarkUnread&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::MarkThreadRead&, Instant, common::Timestamp);
// Channels (channel_commands.cpp).
SyncCommandResult handle_command(Engine&, C::OpenChannel&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::MembershipChanged&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::PutChannel&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::SetDraft&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::SetThreadDraft&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::SavedChanged&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::Leave&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::GuestAccessEnded&, Instant, common::Timestamp);
// Presence, typing, status and calls (presence.cpp).
SyncCommandResult handle_command(Engine&, C::Typing&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::SetStatus&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::SetDoNotDisturb&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::RingCall&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::AnswerCall&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::DeclineCall&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::CancelCall&, Instant, common::Timestamp);
// Pictures (pictures.cpp).
SyncCommandResult handle_command(Engine&, C::LoadPictures&, Instant, common::Timestamp);
SyncCommandResult handle_command(Engine&, C::LoadAvatars&, Instant, common::Timestamp);

}  // namespace tressavo::core::engine

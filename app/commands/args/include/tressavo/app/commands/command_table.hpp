/*
 * Builds everything that depends on the set of commands from one macro list: the ids, a lookup
 * table and the link from an id to its argument type. A request's name goes through find_command
 * to a CommandId; command_info then gives its kind by array index, and ArgsOf_t gives at compile
 * time the struct that decode_args fills. Since all three expansions walk the same list in the
 * same order, an id's number is also its table position. A command is therefore added, moved or
 * removed in the list alone, never in one expansion.
 */
#pragma once
// The 98 commands the page may invoke: each name, how it runs and what it reads.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tressavo/app/commands/command_args.hpp"

namespace tressavo::app::commands {

// sync: runs to its end on the main thread, inside the call that delivered the request;
// inline: the same, with a body the dispatcher holds itself; task: runs on the pool and answers
// on the main thread when it ends. shell_set_launch_at_login and core_set_preferences are tasks:
// they write and flush a file (the autostart entry, prefs.json), which the main thread must not
// wait for.
enum class CommandKind : std::uint8_t { sync, inline_body, task };

// X(name, kind, argument type), in the order of the command table.
#define TRESSAVO_COMMANDS(X)                             \
  X(shell_set_launch_at_login, task, LaunchAtLoginArgs)  \
  X(shell_set_locale, sync, LocaleArgs)                  \
  X(shell_notify, sync, NotifyArgs)                      \
  X(shell_test_notification, sync, TestNotificationArgs) \
  X(shell_ready, sync, ReadyArgs)                        \
  X(shell_frame, sync, NoArgs)                           \
  X(shell_set_badge, inline_body, BadgeArgs)             \
  X(shell_open_external, inline_body, OpenExternalArgs)  \
  X(shell_update_status, inline_body, NoArgs)            \
  X(shell_check_update, task, NoArgs)                    \
  X(shell_install_update, task, NoArgs)                  \
  X(core_begin_sign_in, task, EmailArgs)                 \
  X(core_device_sign_in, task, SignInArgs)               \
  X(core_confirm_sign_in, task, SignInArgs)              \
  X(core_cancel_sign_in, sync, SignInArgs)               \
  X(core_devices, task, AccountArgs)                     \
  X(core_revoke_device, task, DeviceArgs)                \
  X(core_sign_out, task, AccountArgs)                    \
  X(core_guest_operation, task, GuestArgs)               \
  X(core_download_file, task, DownloadArgs)              \
  X(core_export_channel, task, ChannelArgs)              \
  X(core_preferences, sync, NoArgs)                      \
  X(core_set_preferences, task, PreferencesArgs)         \
  X(core_set_utc_offset, sync, OffsetArgs)               \
  X(core_network_changed, sync, NoArgs)                  \
  X(core_message_link, sync, SeqArgs)                    \
  X(core_resolve_link, sync, UrlArgs)                    \
  X(core_channel_header, sync, ChannelArgs)              \
  X(core_accounts, sync, NoArgs)                         \
  X(core_set_active, sync, AccountArgs)                  \
  X(core_sidebar, sync, AccountArgs)                     \
  X(core_search, sync, QueryArgs)                        \
  X(core_channel_info, sync, ChannelArgs)                \
  X(core_messages, sync, WindowArgs)                     \
  X(core_thread, sync, ThreadArgs)                       \
  X(core_everything, sync, NoArgs)                       \
  X(core_saved, sync, AccountArgs)                       \
  X(core_scheduled, sync, AccountOnlyArgs)               \
  X(core_draft, sync, DraftKeyArgs)                      \
  X(core_quick_switch, sync, QueryArgs)                  \
  X(core_message_source, sync, SourceArgs)               \
  X(core_guest_ui_context, sync, GuestUiContextArgs)     \
  X(core_typing, inline_body, ChannelArgs)               \
  X(core_send, task, SendArgs)                           \
  X(core_edit, task, EditArgs)                           \
  X(core_delete, task, SeqArgs)                          \
  X(core_react, task, ReactArgs)                         \
  X(core_retry, task, KeyArgs)                           \
  X(core_discard, task, KeyArgs)                         \
  X(core_send_now, task, KeyArgs)                        \
  X(core_set_draft, task, DraftArgs)                     \
  X(core_mark_read, task, SeqArgs)                       \
  X(core_mark_unread, task, SeqArgs)                     \
  X(core_mark_thread_read, task, ThreadReadArgs)         \
  X(core_complete, task, CompleteArgs)                   \
  X(core_search_server, task, AccountQueryArgs)          \
  X(core_channel, task, ChannelArgs)                     \
  X(core_browse_channels, task, BrowseArgs)              \
  X(core_join_channel, task, ChannelArgs)                \
  X(core_leave_channel, task, ChannelArgs)               \
  X(core_open_conversation, task, ConversationArgs)      \
  X(core_create_channel, task, CreateChannelArgs)        \
  X(core_update_channel, task, UpdateChannelArgs)        \
  X(core_archive_channel, task, ArchiveArgs)             \
  X(core_set_membership, task, MembershipArgs)           \
  X(core_channel_members, task, ChannelArgs)             \
  X(core_add_members, task, AddMembersArgs)              \
  X(core_remove_member, task, RemoveMemberArgs)          \
  X(core_save, task, SaveArgs)                           \
  X(core_unsave, task, SeqArgs)                          \
  X(core_pins, task, ChannelArgs)                        \
  X(core_pin, task, PinArgs)                             \
  X(core_commands, task, ChannelArgs)                    \
  X(core_run_command, task, RunCommandArgs)              \
  X(core_card_action, task, CardActionArgs)              \
  X(core_set_status, task, StatusArgs)                   \
  X(core_set_dnd, task, DndArgs)                         \
  X(core_set_server_prefs, task, ServerPrefsArgs)        \
  X(core_respond_to_event, task, EventArgs)              \
  X(core_event_answer, task, EventArgs)                  \
  X(core_schedule_meeting, task, MeetingArgs)            \
  X(core_free_busy, task, RangeArgs)                     \
  X(core_drive_folder, task, FolderArgs)                 \
  X(core_pick_from_drive, task, NodeArgs)                \
  X(core_grant_drive_access, task, NodeArgs)             \
  X(core_upload_data, task, UploadArgs)                  \
  X(core_start_call, task, ChannelArgs)                  \
  X(core_answer_call, task, CallArgs)                    \
  X(core_decline_call, task, CallArgs)                   \
  X(core_cancel_call, task, CallArgs)                    \
  X(core_apps, task, AccountArgs)                        \
  X(core_create_app, task, CreateAppArgs)                \
  X(core_import_app_manifest, task, ManifestArgs)        \
  X(core_update_app, task, UpdateAppArgs)                \
  X(core_delete_app, task, AppArgs)                      \
  X(core_webhooks, task, ChannelArgs)                    \
  X(core_create_webhook, task, CreateWebhookArgs)        \
  X(core_delete_webhook, task, WebhookArgs)

// Numbered from 0 in list order: shell_set_launch_at_login is 0, core_begin_sign_in is 11 and
// core_delete_webhook, the last of 98, is 97. One byte leaves room for 256 commands. Inserting a
// row shifts the numbers after it, so a number is only meaningful within one build; the name is
// the stable form.
enum class CommandId : std::uint8_t {
// Each expansion defines its own X, uses it once and undefines it, which keeps these short-lived
// macros from leaking into the files that include this header. Here the kind and the argument type
// are dropped.
#define TRESSAVO_COMMAND_ID(name, kind, Args) name,
  // The comma after the last enumerator that this leaves behind is allowed in an enum.
  TRESSAVO_COMMANDS(TRESSAVO_COMMAND_ID)
#undef TRESSAVO_COMMAND_ID
};

// What can be known about a command at run time. The argument type is missing because a type can't
// be stored in a value; ArgsOf supplies it where the id is a template argument.
struct CommandInfo {
  // Views the string literal made by #name, which lives as long as the program, so copies of the
  // row stay valid.
  std::string_view name;
  CommandKind kind;
  CommandId id;
};

// The element type and the size are deduced from the rows, so no count needs updating with the
// list. The second column is pasted behind CommandKind:: and must be spelled as an enumerator;
// that is why rows say inline_body, as inline is a keyword. A misspelled kind fails to compile.
inline constexpr std::array command_table = {
#define TRESSAVO_COMMAND_INFO(name, kind, Args) \
  CommandInfo{#name, CommandKind::kind, CommandId::name},
    TRESSAVO_COMMANDS(TRESSAVO_COMMAND_INFO)
#undef TRESSAVO_COMMAND_INFO
};

// The argument type of each command.
template <CommandId Id>
struct ArgsOf;
// The primary template is only declared, so asking for the arguments of an id without a
// specialization is a compile error rather than a silent default. ArgsOf_t<CommandId::core_send>,
// for example, is SendArgs.
#define TRESSAVO_COMMAND_ARGS(name, kind, Args) \
  template <>                                   \
  struct ArgsOf<CommandId::name> {              \
    using type = Args;                          \
  };
// Each row becomes a full specialization, so a command listed twice would not compile. The
// argument types must be declared by this point, which is why command_args.hpp is included above.
TRESSAVO_COMMANDS(TRESSAVO_COMMAND_ARGS)
#undef TRESSAVO_COMMAND_ARGS
template <CommandId Id>
using ArgsOf_t = typename ArgsOf<Id>::type;

// Returns a reference into the constant table, so it stays valid for the whole run and nothing is
// copied.
constexpr const CommandInfo& command_info(CommandId id) {
  // Works only because ids and rows share one order: id 11 gives the row of core_begin_sign_in.
  // The index is not checked, so the id must be a listed enumerator, such as one from
  // find_command, and not a number cast to CommandId.
  return command_table[static_cast<std::size_t>(id)];
}

// The command named exactly `name` (byte for byte, whole name), or none.
std::optional<CommandId> find_command(std::string_view name);

// `core_` commands check that the client core runs; `shell_` commands do not.
inline bool is_core_command(CommandId id) { return command_info(id).name.starts_with("core_"); }

}  // namespace tressavo::app::commands

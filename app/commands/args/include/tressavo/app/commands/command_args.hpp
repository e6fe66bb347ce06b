/*
 * Gives each command's JSON arguments a plain struct with typed members. Each record struct is
 * followed by a TRESSAVO_ARGS_RECORD line that ties its members to JSON keys, marked req or opt,
 * and the record reader in detail/payload.hpp takes the record's name and key count from that
 * schema. The table in command_table.hpp picks one struct per command, so several commands may
 * share a struct and a change to it reaches them all. Key order is part of the format, because a
 * record may also arrive as a JSON array read by position. The structs at the end have no such
 * line.
 */
#pragma once
// The record each `core_` command reads from its `args` member, keys in declaration order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/app/commands/records.hpp"

namespace tressavo::app::commands {

// Six commands of the table take this record, among them core_sign_out, core_sidebar and
// core_apps.
struct AccountArgs {
  Uuid account_id;
  // Compares member by member, as in the structs below, so a new member joins the comparison by
  // itself; if its type has no ==, this operator is deleted.
  friend bool operator==(const AccountArgs&, const AccountArgs&) = default;
};
// The keys are bound through member pointers, which need the complete type, so this line must come
// after the struct. In the array form the length is checked first: [] fails at key 0, and two
// elements are too many for one key.
TRESSAVO_ARGS_RECORD(AccountArgs, req("accountId", &R::account_id))

// The same key as AccountArgs, under its own name in error texts.
struct AccountOnlyArgs {
  Uuid account_id;
  friend bool operator==(const AccountOnlyArgs&, const AccountOnlyArgs&) = default;
};
// Only core_scheduled reads this record. Merging it into AccountArgs would change the record name
// which that command's errors report.
TRESSAVO_ARGS_RECORD(AccountOnlyArgs, req("accountId", &R::account_id))

struct SignInArgs {
  Uuid sign_in_id;
  friend bool operator==(const SignInArgs&, const SignInArgs&) = default;
};
// Shared by core_device_sign_in, core_confirm_sign_in and core_cancel_sign_in, which name the
// attempt by this id and pass no account id.
TRESSAVO_ARGS_RECORD(SignInArgs, req("signInId", &R::sign_in_id))

struct EmailArgs {
  std::string email;
  // The host the person accepted after a "confirmHost" step of the same address.
  std::optional<std::string> confirmed_host;
  friend bool operator==(const EmailArgs&, const EmailArgs&) = default;
};
// payload.hpp lets optional keys end this record's array form: with one element the check reaches
// key 1, confirmedHost, finds that it may be left off and reports no error. A new required key
// after it would refuse that short form.
TRESSAVO_ARGS_RECORD(EmailArgs, req("email", &R::email), opt("confirmedHost", &R::confirmed_host))

struct DeviceArgs {
  Uuid account_id;
  Uuid device_id;
  friend bool operator==(const DeviceArgs&, const DeviceArgs&) = default;
};
// Both members are Uuids, so swapping the two keys here would still compile, yet it would exchange
// the ids of a payload in the array form.
TRESSAVO_ARGS_RECORD(DeviceArgs, req("accountId", &R::account_id), req("deviceId", &R::device_id))

struct ChannelArgs {
  Uuid account_id;
  Uuid channel_id;
  friend bool operator==(const ChannelArgs&, const ChannelArgs&) = default;
};
// Twelve commands read this record, so a new required key here would make all twelve refuse
// payloads that lack it.
TRESSAVO_ARGS_RECORD(ChannelArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id))

struct SeqArgs {
  Uuid account_id;
  Uuid channel_id;
  // The 0 only gives a record built in code a fixed value. As seq is a required key, leaving it
  // out is an error and does not read as 0.
  std::uint64_t seq = 0;
  friend bool operator==(const SeqArgs&, const SeqArgs&) = default;
};
// payload.hpp sets optional_keys_may_end_array for this record, which changes nothing while all
// three keys are required: an array of two still fails at key 2.
TRESSAVO_ARGS_RECORD(SeqArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("seq", &R::seq))

struct KeyArgs {
  Uuid account_id;
  Uuid key;
  friend bool operator==(const KeyArgs&, const KeyArgs&) = default;
};
// core_retry, core_discard and core_send_now find their target by account and key, without a
// channel id or a seq.
TRESSAVO_ARGS_RECORD(KeyArgs, req("accountId", &R::account_id), req("key", &R::key))

struct SourceArgs {
  Uuid account_id;
  Uuid channel_id;
  // The schema does not tie seq and key together, so a command body can receive either one, both
  // or neither.
  std::optional<std::uint64_t> seq;
  std::optional<Uuid> key;
  friend bool operator==(const SourceArgs&, const SourceArgs&) = default;
};
// Optional keys may not be left off the array form here, unlike DraftArgs. Two elements fail at
// key 2 with a text that ends in "with 4 elements"; null has to stand for an absent seq or key.
TRESSAVO_ARGS_RECORD(SourceArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     opt("seq", &R::seq), opt("key", &R::key))

struct ThreadArgs {
  Uuid account_id;
  Uuid channel_id;
  std::uint64_t root_seq = 0;
  friend bool operator==(const ThreadArgs&, const ThreadArgs&) = default;
};
// The root is spelled "rootSeq" here and in ThreadReadArgs, "threadRoot" in the draft records and
// "threadRootSeq" in RunCommandArgs. The page sends these exact keys, so they can't be unified on
// this side alone.
TRESSAVO_ARGS_RECORD(ThreadArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("rootSeq", &R::root_seq))

struct ThreadReadArgs {
  Uuid account_id;
  Uuid channel_id;
  std::uint64_t root_seq = 0;
  std::uint64_t seq = 0;
  friend bool operator==(const ThreadReadArgs&, const ThreadReadArgs&) = default;
};
// Two sequence numbers of the same type stand side by side, so their order matters in the array
// form: third and fourth elements 12 and 40 give root_seq 12 and seq 40.
TRESSAVO_ARGS_RECORD(ThreadReadArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("rootSeq", &R::root_seq),
                     req("seq", &R::seq))

struct WindowArgs {
  Uuid account_id;
  Uuid channel_id;
  Anchor anchor;
  // Required as well, so 0 is not a default page size for a missing key. The record itself sets no
  // bound narrower than the type's range.
  std::uint32_t limit = 0;
  friend bool operator==(const WindowArgs&, const WindowArgs&) = default;
};
TRESSAVO_ARGS_RECORD(WindowArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("anchor", &R::anchor), req("limit", &R::limit))

struct DraftKeyArgs {
  Uuid account_id;
  Uuid channel_id;
  std::optional<std::uint64_t> thread_root;
  friend bool operator==(const DraftKeyArgs&, const DraftKeyArgs&) = default;
};
// The array form needs all three elements, with null for no thread. Two elements fail at key 2,
// although DraftArgs does accept an array without its threadRoot.
TRESSAVO_ARGS_RECORD(DraftKeyArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), opt("threadRoot", &R::thread_root))

struct DraftArgs {
  Uuid account_id;
  Uuid channel_id;
  std::string text;
  std::optional<std::uint64_t> thread_root;
  friend bool operator==(const DraftArgs&, const DraftArgs&) = default;
};
// An array of three elements is enough here, since threadRoot is last and payload.hpp lets this
// record's optional keys be left off. Moving text behind threadRoot would end that, as the check
// stops at the first missing required key.
TRESSAVO_ARGS_RECORD(DraftArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("text", &R::text), opt("threadRoot", &R::thread_root))

struct SendArgs {
  Uuid account_id;
  Uuid channel_id;
  Draft draft;
  friend bool operator==(const SendArgs&, const SendArgs&) = default;
};
// The draft is a record of its own under one key, so its fields are not keys of this one. In
// payload.hpp, Draft and SendArgs each have their own setting for short arrays.
TRESSAVO_ARGS_RECORD(SendArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("draft", &R::draft))

struct EditArgs {
  Uuid account_id;
  Uuid channel_id;
  std::uint64_t seq = 0;
  std::string body;
  friend bool operator==(const EditArgs&, const EditArgs&) = default;
};
// The new text travels under "body", whereas DraftArgs calls its text "text".
TRESSAVO_ARGS_RECORD(EditArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("seq", &R::seq), req("body", &R::body))

struct ReactArgs {
  Uuid account_id;
  Uuid channel_id;
  std::uint64_t seq = 0;
  std::string emoji;
  // Required, so the page has to say which way the reaction goes; a missing flag is refused and
  // not taken as false. The same holds for pinned in PinArgs and archived in ArchiveArgs.
  bool add = false;
  friend bool operator==(const ReactArgs&, const ReactArgs&) = default;
};
TRESSAVO_ARGS_RECORD(ReactArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("seq", &R::seq), req("emoji", &R::emoji), req("add", &R::add))

struct PinArgs {
  Uuid account_id;
  Uuid channel_id;
  std::uint64_t seq = 0;
  bool pinned = false;
  friend bool operator==(const PinArgs&, const PinArgs&) = default;
};
TRESSAVO_ARGS_RECORD(PinArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("seq", &R::seq), req("pinned", &R::pinned))

struct SaveArgs {
  Uuid account_id;
  Uuid channel_id;
  std::uint64_t seq = 0;
  std::optional<Timestamp> remind_at;
  friend bool operator==(const SaveArgs&, const SaveArgs&) = default;
};
// Without a reminder the object form may omit remindAt, but the array form must still carry null
// as its fourth element; three elements fail at key 3.
TRESSAVO_ARGS_RECORD(SaveArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("seq", &R::seq), opt("remindAt", &R::remind_at))

struct CompleteArgs {
  Uuid account_id;
  Uuid channel_id;
  std::string prefix;
  friend bool operator==(const CompleteArgs&, const CompleteArgs&) = default;
};
TRESSAVO_ARGS_RECORD(CompleteArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("prefix", &R::prefix))

struct AccountQueryArgs {
  Uuid account_id;
  std::string query;
  friend bool operator==(const AccountQueryArgs&, const AccountQueryArgs&) = default;
};
TRESSAVO_ARGS_RECORD(AccountQueryArgs, req("accountId", &R::account_id), req("query", &R::query))

// The same keys as AccountQueryArgs, under its own name in error texts.
struct BrowseArgs {
  Uuid account_id;
  std::string query;
  friend bool operator==(const BrowseArgs&, const BrowseArgs&) = default;
};
// Read by core_browse_channels alone, while core_search_server reads AccountQueryArgs.
TRESSAVO_ARGS_RECORD(BrowseArgs, req("accountId", &R::account_id), req("query", &R::query))

struct QueryArgs {
  std::string query;
  friend bool operator==(const QueryArgs&, const QueryArgs&) = default;
};
// core_search and core_quick_switch carry no account id, in contrast to core_search_server, whose
// record requires one.
TRESSAVO_ARGS_RECORD(QueryArgs, req("query", &R::query))

struct UrlArgs {
  std::string url;
  friend bool operator==(const UrlArgs&, const UrlArgs&) = default;
};
TRESSAVO_ARGS_RECORD(UrlArgs, req("url", &R::url))

struct OffsetArgs {
  // Signed, because an offset from UTC can lie on either side of zero.
  std::int32_t minutes = 0;
  friend bool operator==(const OffsetArgs&, const OffsetArgs&) = default;
};
TRESSAVO_ARGS_RECORD(OffsetArgs, req("minutes", &R::minutes))

struct PreferencesArgs {
  Preferences preferences;
  friend bool operator==(const PreferencesArgs&, const PreferencesArgs&) = default;
};
// The page sends a whole Preferences value under one key, not just the setting that changed.
TRESSAVO_ARGS_RECORD(PreferencesArgs, req("preferences", &R::preferences))

struct ServerPrefsArgs {
  AccountServerPrefs prefs;
  friend bool operator==(const ServerPrefsArgs&, const ServerPrefsArgs&) = default;
};
// No accountId key stands beside prefs, though most records that concern an account have one.
TRESSAVO_ARGS_RECORD(ServerPrefsArgs, req("prefs", &R::prefs))

struct DownloadArgs {
  Uuid account_id;
  Uuid channel_id;
  FileRef file;
  friend bool operator==(const DownloadArgs&, const DownloadArgs&) = default;
};
TRESSAVO_ARGS_RECORD(DownloadArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("file", &R::file))

struct ArchiveArgs {
  Uuid account_id;
  Uuid channel_id;
  bool archived = false;
  friend bool operator==(const ArchiveArgs&, const ArchiveArgs&) = default;
};
TRESSAVO_ARGS_RECORD(ArchiveArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("archived", &R::archived))

struct UpdateChannelArgs {
  Uuid account_id;
  Uuid channel_id;
  std::optional<std::string> name;
  std::optional<std::string> topic;
  // The member can't carry the key's own name, since private is a C++ keyword; only the string in
  // the schema has to match what the page sends.
  std::optional<bool> is_private;
  friend bool operator==(const UpdateChannelArgs&, const UpdateChannelArgs&) = default;
};
// The optionals keep an absent key apart from an empty string or false, so a body can tell "not
// sent" from "sent empty". In the array form all five elements are needed, with null for those not
// sent.
TRESSAVO_ARGS_RECORD(UpdateChannelArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), opt("name", &R::name),
                     opt("topic", &R::topic), opt("private", &R::is_private))

struct ConversationArgs {
  Uuid account_id;
  // The schema sets no rule on the number of ids or on repeated ones, so a body sees the list
  // without such a check.
  std::vector<Uuid> people;
  friend bool operator==(const ConversationArgs&, const ConversationArgs&) = default;
};
TRESSAVO_ARGS_RECORD(ConversationArgs, req("accountId", &R::account_id), req("people", &R::people))

struct CreateChannelArgs {
  Uuid account_id;
  NewChannel input;
  friend bool operator==(const CreateChannelArgs&, const CreateChannelArgs&) = default;
};
TRESSAVO_ARGS_RECORD(CreateChannelArgs, req("accountId", &R::account_id), req("input", &R::input))

struct MembershipArgs {
  Uuid account_id;
  Uuid channel_id;
  MembershipSettings settings;
  friend bool operator==(const MembershipArgs&, const MembershipArgs&) = default;
};
TRESSAVO_ARGS_RECORD(MembershipArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("settings", &R::settings))

struct AddMembersArgs {
  Uuid account_id;
  Uuid channel_id;
  std::vector<Uuid> users;
  friend bool operator==(const AddMembersArgs&, const AddMembersArgs&) = default;
};
TRESSAVO_ARGS_RECORD(AddMembersArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("users", &R::users))

struct RemoveMemberArgs {
  Uuid account_id;
  Uuid channel_id;
  Uuid user_id;
  friend bool operator==(const RemoveMemberArgs&, const RemoveMemberArgs&) = default;
};
// Takes a single userId, where AddMembersArgs takes a list under "users".
TRESSAVO_ARGS_RECORD(RemoveMemberArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("userId", &R::user_id))

struct RunCommandArgs {
  Uuid account_id;
  Uuid channel_id;
  std::string command;
  std::string text;
  std::optional<std::uint64_t> thread_root_seq;
  friend bool operator==(const RunCommandArgs&, const RunCommandArgs&) = default;
};
// An array must hold all five elements, with null when the command runs outside a thread; four
// fail at key 4.
TRESSAVO_ARGS_RECORD(RunCommandArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("command", &R::command),
                     req("text", &R::text), opt("threadRootSeq", &R::thread_root_seq))

struct CardActionArgs {
  Uuid account_id;
  Uuid channel_id;
  std::uint64_t seq = 0;
  std::string action_id;
  std::optional<std::string> block_id;
  std::optional<std::string> value;
  friend bool operator==(const CardActionArgs&, const CardActionArgs&) = default;
};
// Four keys are required and two optional, yet an array of four is refused at key 4: blockId and
// value need null when absent.
TRESSAVO_ARGS_RECORD(CardActionArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("seq", &R::seq),
                     req("actionId", &R::action_id), opt("blockId", &R::block_id),
                     opt("value", &R::value))

struct StatusArgs {
  Uuid account_id;
  std::optional<std::string> text;
  std::optional<std::string> emoji;
  std::optional<Timestamp> until;
  friend bool operator==(const StatusArgs&, const StatusArgs&) = default;
};
// Only the account is required, so an object may leave out text, emoji and until all at once. As
// an array, the same request needs three nulls after the account id.
TRESSAVO_ARGS_RECORD(StatusArgs, req("accountId", &R::account_id), opt("text", &R::text),
                     opt("emoji", &R::emoji), opt("until", &R::until))

struct DndArgs {
  Uuid account_id;
  std::optional<Timestamp> until;
  friend bool operator==(const DndArgs&, const DndArgs&) = default;
};
TRESSAVO_ARGS_RECORD(DndArgs, req("accountId", &R::account_id), opt("until", &R::until))

struct EventArgs {
  Uuid account_id;
  std::string uid;
  Timestamp starts_at;
  Timestamp ends_at;
  std::optional<Answer> answer;
  friend bool operator==(const EventArgs&, const EventArgs&) = default;
};
// core_respond_to_event and core_event_answer share this record, and answer is optional for both,
// so decoding succeeds without it and each body has to handle its absence.
TRESSAVO_ARGS_RECORD(EventArgs, req("accountId", &R::account_id), req("uid", &R::uid),
                     req("startsAt", &R::starts_at), req("endsAt", &R::ends_at),
                     opt("answer", &R::answer))

struct MeetingArgs {
  Uuid account_id;
  Uuid channel_id;
  MeetingDraft draft;
  friend bool operator==(const MeetingArgs&, const MeetingArgs&) = default;
};
TRESSAVO_ARGS_RECORD(MeetingArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("draft", &R::draft))

struct RangeArgs {
  Uuid account_id;
  Uuid channel_id;
  Timestamp from;
  Timestamp to;
  friend bool operator==(const RangeArgs&, const RangeArgs&) = default;
};
// Both ends are Timestamps, so in the array form only position tells them apart: the third element
// is from, the fourth is to.
TRESSAVO_ARGS_RECORD(RangeArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("from", &R::from), req("to", &R::to))

struct FolderArgs {
  Uuid account_id;
  std::optional<Uuid> folder;
  friend bool operator==(const FolderArgs&, const FolderArgs&) = default;
};
TRESSAVO_ARGS_RECORD(FolderArgs, req("accountId", &R::account_id), opt("folder", &R::folder))

struct NodeArgs {
  Uuid account_id;
  Uuid channel_id;
  Uuid node_id;
  friend bool operator==(const NodeArgs&, const NodeArgs&) = default;
};
TRESSAVO_ARGS_RECORD(NodeArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("nodeId", &R::node_id))

// The largest upload the program takes (64 MiB).
inline constexpr std::size_t MAX_UPLOAD_BYTES = 67'108'864;

// With upload packing on, read_payload gathers the array under args.data, or args[4], into one
// block of bytes. The 4 is the position of data in the schema below (0 accountId, 1 channelId, 2
// name, 3 mime), so a key added or moved ahead of data would break packing for the array form.
struct UploadArgs {
  Uuid account_id;
  Uuid channel_id;
  std::string name;
  std::string mime;
  wire::Bytes data;
  // Set while reading when `data` held more than MAX_UPLOAD_BYTES; `data` then holds nothing.
  bool too_large = false;
  // The comparison includes too_large, so an upload refused for its size does not equal one whose
  // data was simply empty.
  friend bool operator==(const UploadArgs&, const UploadArgs&) = default;
};
// too_large is left out on purpose of the five keys: it is a result of reading, not something the
// page sends. Listing it would make a sixth element and change the length rules of the array form.
TRESSAVO_ARGS_RECORD(UploadArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("name", &R::name), req("mime", &R::mime), req("data", &R::data))

struct CallArgs {
  Uuid account_id;
  Uuid channel_id;
  Uuid call_id;
  std::optional<std::string> reply;
  friend bool operator==(const CallArgs&, const CallArgs&) = default;
};
// core_answer_call, core_decline_call and core_cancel_call share this record, so reply is accepted
// for all three.
TRESSAVO_ARGS_RECORD(CallArgs, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     req("callId", &R::call_id), opt("reply", &R::reply))

struct WebhookArgs {
  Uuid account_id;
  Uuid webhook_id;
  friend bool operator==(const WebhookArgs&, const WebhookArgs&) = default;
};
TRESSAVO_ARGS_RECORD(WebhookArgs, req("accountId", &R::account_id),
                     req("webhookId", &R::webhook_id))

struct CreateWebhookArgs {
  Uuid account_id;
  Uuid channel_id;
  std::string name;
  friend bool operator==(const CreateWebhookArgs&, const CreateWebhookArgs&) = default;
};
TRESSAVO_ARGS_RECORD(CreateWebhookArgs, req("accountId", &R::account_id),
                     req("channelId", &R::channel_id), req("name", &R::name))

struct AppArgs {
  Uuid account_id;
  Uuid app_id;
  friend bool operator==(const AppArgs&, const AppArgs&) = default;
};
TRESSAVO_ARGS_RECORD(AppArgs, req("accountId", &R::account_id), req("appId", &R::app_id))

struct UpdateAppArgs {
  Uuid account_id;
  Uuid app_id;
  AppSettings settings;
  friend bool operator==(const UpdateAppArgs&, const UpdateAppArgs&) = default;
};
TRESSAVO_ARGS_RECORD(UpdateAppArgs, req("accountId", &R::account_id), req("appId", &R::app_id),
                     req("settings", &R::settings))

struct CreateAppArgs {
  Uuid account_id;
  std::string name;
  std::optional<std::string> request_url;
  friend bool operator==(const CreateAppArgs&, const CreateAppArgs&) = default;
};
// The array form takes null for a missing requestUrl; an array of two fails at key 2.
TRESSAVO_ARGS_RECORD(CreateAppArgs, req("accountId", &R::account_id), req("name", &R::name),
                     opt("requestUrl", &R::request_url))

struct ManifestArgs {
  Uuid account_id;
  std::string manifest;
  friend bool operator==(const ManifestArgs&, const ManifestArgs&) = default;
};
TRESSAVO_ARGS_RECORD(ManifestArgs, req("accountId", &R::account_id), req("manifest", &R::manifest))

struct GuestArgs {
  Uuid account_id;
  std::string action;
  std::string request;
  friend bool operator==(const GuestArgs&, const GuestArgs&) = default;
};
// Both action and request are plain strings to the record, so checking the action and reading any
// structure inside request is left to the command.
TRESSAVO_ARGS_RECORD(GuestArgs, req("accountId", &R::account_id), req("action", &R::action),
                     req("request", &R::request))

// ---- Plain arguments of the commands without a record ----

// Commands that read nothing from the payload.
struct NoArgs {
  // Eight commands use this type, which gives them an argument type like the others; with no
  // members, two values are equal in every case.
  friend bool operator==(const NoArgs&, const NoArgs&) = default;
};
// A `core_` command with a plain argument instead of a record. The optional has three states: not
// sent, false and true.
struct GuestUiContextArgs {
  std::optional<bool> consume_invitation;
  friend bool operator==(const GuestUiContextArgs&, const GuestUiContextArgs&) = default;
};
struct LaunchAtLoginArgs {
  bool enabled = false;
  friend bool operator==(const LaunchAtLoginArgs&, const LaunchAtLoginArgs&) = default;
};
struct LocaleArgs {
  std::string locale;
  friend bool operator==(const LocaleArgs&, const LocaleArgs&) = default;
};
struct NotifyArgs {
  Note note;
  friend bool operator==(const NotifyArgs&, const NotifyArgs&) = default;
};
struct TestNotificationArgs {
  std::string label;
  std::string body;
  friend bool operator==(const TestNotificationArgs&, const TestNotificationArgs&) = default;
};
struct ReadyArgs {
  // Empty means that no time was sent, which differs from a time of 0.
  std::optional<double> ui_ms;
  friend bool operator==(const ReadyArgs&, const ReadyArgs&) = default;
};
struct BadgeArgs {
  std::uint32_t count = 0;
  friend bool operator==(const BadgeArgs&, const BadgeArgs&) = default;
};
// The same member as UrlArgs, but without a schema, as shell_open_external takes its url as a
// plain argument.
struct OpenExternalArgs {
  std::string url;
  friend bool operator==(const OpenExternalArgs&, const OpenExternalArgs&) = default;
};

}  // namespace tressavo::app::commands

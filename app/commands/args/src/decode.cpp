/*
 * Turns the JSON text of a command's payload into that command's typed arguments, or into an error
 * text that names the command and the member. `decode_args` checks the size, has
 * `detail::read_payload` build the content, and passes it to `Reading`, which picks members by
 * name through `required_member` and `optional_member`. `check_args` takes the same path for an id
 * known only at run time and drops the value, while `decode_record` reads one bare record without
 * the command around it. A failure at any step ends the call with that step's error.
 */
#include "tressavo/app/commands/decode.hpp"

#include <optional>
#include <string>

#include "tressavo/app/commands/detail/payload.hpp"
#include "tressavo/common/result.hpp"

namespace tressavo::app::commands {
namespace {

using detail::Payload;

// The decoder's message as the page knows it: an id field expects "a formatted UUID string".
std::string page_reason(const wire::DecodeError& e) {
  std::string m = e.message();
  constexpr std::string_view model_id = ", expected a UUID";
  // Only the end of the message is tested and replaced: `X, expected a UUID` becomes `X, expected
  // a formatted UUID string`. Messages with any other ending pass through unchanged.
  if (m.ends_with(model_id)) {
    m.resize(m.size() - model_id.size());
    m += ", expected a formatted UUID string";
  }
  return m;
}

// Gives the argument errors of this source one form: member `count`, command `c` and reason `r`
// give "invalid args `count` for command `c`: r".
ArgumentError argument_error(std::string_view member, std::string_view command,
                             std::string_view reason) {
  std::string t = "invalid args `";
  t += member;
  t += "` for command `";
  t += command;
  t += "`: ";
  t += reason;
  return ArgumentError{std::move(t)};
}

// The command and key appear twice in the final text, once in the prefix from `argument_error` and
// once in the reason built here.
ArgumentError missing_member(std::string_view member, std::string_view command) {
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += member;
  return argument_error(member, command, reason);
}

// The payload's one member named `name`: none when absent (or when the payload is no object).
common::Result<std::optional<wire::ContentRef>, ArgumentError> find_member(
    const Payload& p, std::string_view name, std::string_view command) {
  const wire::ContentRef root = p.content.root();
  // A payload that is an array or a bare value is treated as one without the member: a required
  // member is then reported missing, and an optional one reads as none.
  if (!root.is_map()) return std::nullopt;
  std::optional<wire::ContentRef> found;
  for (const auto& e : root.entries()) {
    if (e.key.bytes() != name) continue;
    // The loop runs on after a match so that a second occurrence is refused instead of replacing
    // the first. Only `name` is checked; repeats of other keys at this level go unnoticed until
    // they are asked for themselves.
    if (found) {
      std::string reason = "duplicate field `";
      reason += name;
      reason += '`';
      return std::unexpected(argument_error(name, command, reason));
    }
    found = e.value;
  }
  return found;
}

// The whole-payload checks: its size, then its syntax (the error names the command's first
// member).
common::Result<Payload, ArgumentError> read_checked(std::string_view text, std::string_view command,
                                                    std::string_view member, bool upload,
                                                    const DecodeLimits& limits) {
  // The limit counts bytes of JSON text and not decoded data: one upload byte such as 255 takes
  // four characters with its comma. A text exactly at the limit passes, and the check comes first
  // so that a larger one is never parsed.
  const std::size_t limit = upload ? MAX_UPLOAD_PAYLOAD_TEXT : MAX_PAYLOAD_TEXT;
  if (text.size() > limit) {
    std::string reason = "the arguments are larger than ";
    reason += std::to_string(limit);
    reason += " bytes";
    return std::unexpected(argument_error(member, command, reason));
  }
  // `upload_bytes` is a second, separate limit on the packed data. Passing it is no error here; it
  // only sets `bytes_too_large` in the result.
  auto p = detail::read_payload(text, upload, limits.upload_bytes);
  if (!p) return std::unexpected(argument_error(member, command, page_reason(p.error())));
  // The value is moved out because the two result types carry different errors, so `p` cannot be
  // returned as it is.
  return std::move(*p);
}

// A null counts as present here and goes to the decoder, unlike in `optional_member`. An absent
// member, a repeated one and a value of the wrong kind each end in an ArgumentError under `name`.
template <class T>
common::Result<T, ArgumentError> required_member(const Payload& p, std::string_view name,
                                                 std::string_view command) {
  auto m = TRY(find_member(p, name, command));
  if (!m) return std::unexpected(missing_member(name, command));
  wire::Result<T> v = [&] {
    // Types with a field table go through the record reader, and plain ones such as `bool` or
    // `std::string` straight to the content decoder. The lambda lets both branches fill one result
    // that is checked once.
    if constexpr (wire::HasSchema<T>)
      return detail::decode_record_value<T>(*m);
    else
      return wire::decode_content<T>(*m);
  }();
  if (!v) return std::unexpected(argument_error(name, command, page_reason(v.error())));
  return std::move(*v);
}

// Absent or null: none.
template <class T>
common::Result<std::optional<T>, ArgumentError> optional_member(const Payload& p,
                                                                std::string_view name,
                                                                std::string_view command) {
  auto m = TRY(find_member(p, name, command));
  // Null is caught before decoding, so `T`'s decoder never has to accept it. A value that is
  // present but of the wrong kind is still an error and does not fall back to none.
  if (!m || m->is_nil()) return std::optional<T>{};
  auto v = wire::decode_content<T>(*m);
  if (!v) return std::unexpected(argument_error(name, command, page_reason(v.error())));
  return std::optional<T>(std::move(*v));
}

// Each argument type's reading: its members, by name.
template <class A>
struct Reading;

// A type with a field table is read whole from the payload's `args` member. The specialisations
// that follow serve commands whose members sit directly in the payload. `first` is the member that
// size and syntax errors are reported under, since no member has been read by then.
template <class R>
requires wire::HasSchema<R>
struct Reading<R> {
  static constexpr std::string_view first = "args";
  static common::Result<R, ArgumentError> read(const Payload& p, std::string_view command) {
    return required_member<R>(p, "args", command);
  }
};

// The flag has three outcomes: true, false, and none when the page sends null or leaves it out.
template <>
struct Reading<GuestUiContextArgs> {
  static constexpr std::string_view first = "consumeInvitation";
  static common::Result<GuestUiContextArgs, ArgumentError> read(const Payload& p,
                                                                std::string_view command) {
    return GuestUiContextArgs{TRY(optional_member<bool>(p, first, command))};
  }
};
// There is no fallback: leaving out `enabled` is an error and is not taken as false.
template <>
struct Reading<LaunchAtLoginArgs> {
  static constexpr std::string_view first = "enabled";
  static common::Result<LaunchAtLoginArgs, ArgumentError> read(const Payload& p,
                                                               std::string_view command) {
    return LaunchAtLoginArgs{TRY(required_member<bool>(p, first, command))};
  }
};
template <>
struct Reading<LocaleArgs> {
  static constexpr std::string_view first = "locale";
  static common::Result<LocaleArgs, ArgumentError> read(const Payload& p,
                                                        std::string_view command) {
    return LocaleArgs{TRY(required_member<std::string>(p, first, command))};
  }
};
// Note has a field table, so `required_member` takes its record branch, and the fields sit one
// level down, under `note`.
template <>
struct Reading<NotifyArgs> {
  static constexpr std::string_view first = "note";
  static common::Result<NotifyArgs, ArgumentError> read(const Payload& p,
                                                        std::string_view command) {
    return NotifyArgs{TRY(required_member<Note>(p, first, command))};
  }
};
template <>
struct Reading<TestNotificationArgs> {
  static constexpr std::string_view first = "label";
  static common::Result<TestNotificationArgs, ArgumentError> read(const Payload& p,
                                                                  std::string_view command) {
    TestNotificationArgs a;
    // `label` is read before `body`, so when both are missing the error names `label`.
    a.label = TRY(required_member<std::string>(p, "label", command));
    a.body = TRY(required_member<std::string>(p, "body", command));
    return a;
  }
};
// Both `{}` and `{"uiMs": null}` succeed and give none.
template <>
struct Reading<ReadyArgs> {
  static constexpr std::string_view first = "uiMs";
  static common::Result<ReadyArgs, ArgumentError> read(const Payload& p, std::string_view command) {
    return ReadyArgs{TRY(optional_member<double>(p, first, command))};
  }
};
// Read as an unsigned 32-bit number, so a count that gets through lies between 0 and 4294967295.
template <>
struct Reading<BadgeArgs> {
  static constexpr std::string_view first = "count";
  static common::Result<BadgeArgs, ArgumentError> read(const Payload& p, std::string_view command) {
    return BadgeArgs{TRY(required_member<std::uint32_t>(p, first, command))};
  }
};
template <>
struct Reading<OpenExternalArgs> {
  static constexpr std::string_view first = "url";
  static common::Result<OpenExternalArgs, ArgumentError> read(const Payload& p,
                                                              std::string_view command) {
    return OpenExternalArgs{TRY(required_member<std::string>(p, first, command))};
  }
};

}  // namespace

// The match is exact and case-sensitive. The length bounds must be widened along with the table if
// a shorter or longer name is added, or that command would never be found.
std::optional<CommandId> find_command(std::string_view name) {
  // Names are 8 to 25 bytes; a compare per name is cheap next to the request's own work.
  if (name.size() < 8 || name.size() > 25) return std::nullopt;
  for (const CommandInfo& c : command_table)
    if (c.name == name) return c.id;
  return std::nullopt;
}

template <CommandId Id>
common::Result<ArgsOf_t<Id>, ArgumentError> decode_args(std::string_view payload,
                                                        const DecodeLimits& limits) {
  using A = ArgsOf_t<Id>;
  const std::string_view command = command_info(Id).name;
  // This branch comes before every check, so a command without arguments succeeds even on
  // malformed, empty or oversized text.
  if constexpr (std::is_same_v<A, NoArgs>) {
    (void)payload;  // whatever the payload holds is ignored
    (void)command;
    (void)limits;
    return NoArgs{};
  } else {
    constexpr bool upload = std::is_same_v<A, UploadArgs>;
    // The whole payload is checked before any member is looked up, so a syntax error anywhere in
    // the text is reported ahead of a missing member.
    Payload p = TRY(read_checked(payload, command, Reading<A>::first, upload, limits));
    A a = TRY(Reading<A>::read(p, command));
    // The flag comes from the packing step and not from the JSON, so it is copied after the record
    // is read. With a limit of 3 bytes, `[1,2,3]` is kept, while `[1,2,3,4]` still decodes, with
    // empty data and `too_large` set.
    if constexpr (upload) a.too_large = p.bytes_too_large;
    return a;
  }
}

#define TRESSAVO_DECODE_ARGS(name, kind, Args)                                                \
  template common::Result<Args, ArgumentError> decode_args<CommandId::name>(std::string_view, \
                                                                            const DecodeLimits&);
// Expands to one explicit instantiation for each row of the command list. The template body lives
// in this source, so other sources can link only to the instantiations made here.
TRESSAVO_COMMANDS(TRESSAVO_DECODE_ARGS)
#undef TRESSAVO_DECODE_ARGS

common::Result<void, ArgumentError> check_args(CommandId id, std::string_view payload) {
  // Maps the run-time id to the template argument that `decode_args` needs, one case for each row.
  // The decoded value is discarded, and the default limits apply.
  switch (id) {
#define TRESSAVO_CHECK_ARGS(name, kind, Args)        \
  case CommandId::name: {                            \
    TRY_VOID(decode_args<CommandId::name>(payload)); \
    return {};                                       \
  }
    TRESSAVO_COMMANDS(TRESSAVO_CHECK_ARGS)
#undef TRESSAVO_CHECK_ARGS
  }
  // Every case returns, so this line is reached only by an id that has no row in the list.
  return {};
}

// The text is the record itself, with no `args` member around it. No text size limit is applied,
// an upload's data array is not packed, and the error is the bare reason without the command
// prefix.
template <class R>
common::Result<R, std::string> decode_record(std::string_view json) {
  auto p = detail::read_payload(json, false);
  if (!p) return std::unexpected(page_reason(p.error()));
  auto r = detail::decode_record_value<R>(p->content.root());
  if (!r) return std::unexpected(page_reason(r.error()));
  return std::move(*r);
}

#define TRESSAVO_DECODE_RECORD(R) \
  template common::Result<R, std::string> decode_record<R>(std::string_view);
// Each record that another source decodes on its own needs a line here, or the call fails at link
// time. Nested records such as FileRef and WorkHours are listed because being part of another
// record does not instantiate this function for them.
TRESSAVO_DECODE_RECORD(AccountArgs)
TRESSAVO_DECODE_RECORD(AccountOnlyArgs)
TRESSAVO_DECODE_RECORD(SignInArgs)
TRESSAVO_DECODE_RECORD(EmailArgs)
TRESSAVO_DECODE_RECORD(DeviceArgs)
TRESSAVO_DECODE_RECORD(ChannelArgs)
TRESSAVO_DECODE_RECORD(SeqArgs)
TRESSAVO_DECODE_RECORD(KeyArgs)
TRESSAVO_DECODE_RECORD(SourceArgs)
TRESSAVO_DECODE_RECORD(ThreadArgs)
TRESSAVO_DECODE_RECORD(ThreadReadArgs)
TRESSAVO_DECODE_RECORD(WindowArgs)
TRESSAVO_DECODE_RECORD(DraftKeyArgs)
TRESSAVO_DECODE_RECORD(DraftArgs)
TRESSAVO_DECODE_RECORD(SendArgs)
TRESSAVO_DECODE_RECORD(EditArgs)
TRESSAVO_DECODE_RECORD(ReactArgs)
TRESSAVO_DECODE_RECORD(PinArgs)
TRESSAVO_DECODE_RECORD(SaveArgs)
TRESSAVO_DECODE_RECORD(CompleteArgs)
TRESSAVO_DECODE_RECORD(AccountQueryArgs)
TRESSAVO_DECODE_RECORD(BrowseArgs)
TRESSAVO_DECODE_RECORD(QueryArgs)
TRESSAVO_DECODE_RECORD(UrlArgs)
TRESSAVO_DECODE_RECORD(OffsetArgs)
TRESSAVO_DECODE_RECORD(PreferencesArgs)
TRESSAVO_DECODE_RECORD(ServerPrefsArgs)
TRESSAVO_DECODE_RECORD(DownloadArgs)
TRESSAVO_DECODE_RECORD(ArchiveArgs)
TRESSAVO_DECODE_RECORD(UpdateChannelArgs)
TRESSAVO_DECODE_RECORD(ConversationArgs)
TRESSAVO_DECODE_RECORD(CreateChannelArgs)
TRESSAVO_DECODE_RECORD(MembershipArgs)
TRESSAVO_DECODE_RECORD(AddMembersArgs)
TRESSAVO_DECODE_RECORD(RemoveMemberArgs)
TRESSAVO_DECODE_RECORD(RunCommandArgs)
TRESSAVO_DECODE_RECORD(CardActionArgs)
TRESSAVO_DECODE_RECORD(StatusArgs)
TRESSAVO_DECODE_RECORD(DndArgs)
TRESSAVO_DECODE_RECORD(EventArgs)
TRESSAVO_DECODE_RECORD(MeetingArgs)
TRESSAVO_DECODE_RECORD(RangeArgs)
TRESSAVO_DECODE_RECORD(FolderArgs)
TRESSAVO_DECODE_RECORD(NodeArgs)
TRESSAVO_DECODE_RECORD(UploadArgs)
TRESSAVO_DECODE_RECORD(CallArgs)
TRESSAVO_DECODE_RECORD(WebhookArgs)
TRESSAVO_DECODE_RECORD(CreateWebhookArgs)
TRESSAVO_DECODE_RECORD(AppArgs)
TRESSAVO_DECODE_RECORD(UpdateAppArgs)
TRESSAVO_DECODE_RECORD(CreateAppArgs)
TRESSAVO_DECODE_RECORD(ManifestArgs)
TRESSAVO_DECODE_RECORD(GuestArgs)
TRESSAVO_DECODE_RECORD(Draft)
TRESSAVO_DECODE_RECORD(DraftCard)
TRESSAVO_DECODE_RECORD(FileRef)
TRESSAVO_DECODE_RECORD(NewChannel)
TRESSAVO_DECODE_RECORD(MembershipSettings)
TRESSAVO_DECODE_RECORD(MeetingDraft)
TRESSAVO_DECODE_RECORD(AppSettings)
TRESSAVO_DECODE_RECORD(AppCommand)
TRESSAVO_DECODE_RECORD(Preferences)
TRESSAVO_DECODE_RECORD(AccountNotifyPrefs)
TRESSAVO_DECODE_RECORD(WorkHours)
TRESSAVO_DECODE_RECORD(AccountServerPrefs)
TRESSAVO_DECODE_RECORD(Anchor)
TRESSAVO_DECODE_RECORD(Note)
#undef TRESSAVO_DECODE_RECORD

}  // namespace tressavo::app::commands

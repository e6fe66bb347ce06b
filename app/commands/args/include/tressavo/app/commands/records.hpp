/*
 * Defines the values that the page's commands carry, from small enums up to whole drafts and
 * preferences, and how each is spelled on the wire. A struct holds the data and compares member by
 * member; a `wire_schema` or `wire_enum` overload on `wire::Tag` pairs its wire keys or texts with
 * its members or enumerators. DraftCard and Anchor hold one of several shapes, so they go through
 * a traits struct and a `Codec` specialisation instead. The order of declarations matters: those
 * specialisations stand before the table of Draft, which contains DraftCard values.
 */
#pragma once
// The argument records of the page's commands: each a plain struct and its field table, read by
// the model's one record reader from the command's `args` member (camelCase keys, an object or an
// array in declaration order, unknown keys skipped, a key given twice refused).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/model/tagged_union.hpp"

namespace tressavo::app::commands {

namespace wire = core::wire;
using common::Timestamp;
using common::Uuid;
using core::model::NotifyLevel;

// The records' names appear in the decoder's texts ("struct SeqArgs with 3 elements"), which the
// page shows and tests; each is written as the page knows it.
#define TRESSAVO_ARGS_RECORD(Name, ...)         \
  constexpr auto wire_schema(wire::Tag<Name>) { \
    using namespace wire::fields;               \
    using R = Name;                             \
    return wire::record(#Name, __VA_ARGS__);    \
  }

// ---- Enumerations ----

enum class Answer { needs_action, accepted, declined, tentative };
// Taking `wire::Tag<Answer>` lets an unqualified call find this overload through the enum's own
// namespace, so it has to stay in that namespace. The texts are written out because they need not
// match the enumerators: `needs_action` travels as `needsAction`.
constexpr auto wire_enum(wire::Tag<Answer>) {
  return wire::enum_spec<Answer>("Answer", {{Answer::needs_action, "needsAction"},
                                            {Answer::accepted, "accepted"},
                                            {Answer::declined, "declined"},
                                            {Answer::tentative, "tentative"}})
      .without_numbers()
      .without_binary();
}

enum class Theme { system, light, dark };
// The texts are not derived from the enumerators, so a new theme needs a pair in this list as well
// as a name in the enum.
constexpr auto wire_enum(wire::Tag<Theme>) {
  return wire::enum_spec<Theme>(
             "Theme", {{Theme::system, "system"}, {Theme::light, "light"}, {Theme::dark, "dark"}})
      .without_numbers()
      .without_binary();
}

enum class Density { comfortable, compact };
constexpr auto wire_enum(wire::Tag<Density>) {
  // Each enumerator is paired with the exact lower-case text used on the wire; renaming the C++
  // side alone leaves the wire form unchanged.
  return wire::enum_spec<Density>(
             "Density", {{Density::comfortable, "comfortable"}, {Density::compact, "compact"}})
      .without_numbers()
      .without_binary();
}

// ---- Nested records ----

struct FileRef {
  std::string drive;
  Uuid node_id;
  Uuid version;
  std::string name;
  // The initialiser gives a default-made record a definite value; without it the defaulted
  // equality could read an indeterminate integer. The `bool` members of these records are
  // initialised for the same reason.
  std::uint64_t size = 0;
  std::string mime;
  // None and an empty string are different values here, and equality tells them apart.
  std::optional<std::string> thumb;
  bool received = false;
  std::optional<Timestamp> delete_after;
  friend bool operator==(const FileRef&, const FileRef&) = default;
};
// In the array form a field is known by its position alone: `drive` is element 0, `size` element 4
// and `deleteAfter` element 8. Inserting or moving an entry changes what the later elements mean,
// so table order is part of the wire format.
TRESSAVO_ARGS_RECORD(FileRef, req("drive", &R::drive), req("nodeId", &R::node_id),
                     req("version", &R::version), req("name", &R::name), req("size", &R::size),
                     req("mime", &R::mime), opt("thumb", &R::thumb), dflt("received", &R::received),
                     opt("deleteAfter", &R::delete_after))

// A call or event card the page attaches to a draft: {"type": "call" | "event", ...fields}.
struct DraftCard {
  struct Call {
    std::string url;
    std::optional<Timestamp> started_at;
    friend bool operator==(const Call&, const Call&) = default;
  };
  struct Event {
    std::string uid;
    std::string title;
    // Both times are marked `req` in the table, whatever `all_day` says, and nothing in this
    // record compares one with the other.
    Timestamp starts_at;
    Timestamp ends_at;
    bool all_day = false;
    std::optional<std::string> location;
    std::optional<std::string> meet_url;
    std::optional<std::string> organizer;
    friend bool operator==(const Event&, const Event&) = default;
  };
  // A default-made card holds a Call, the first alternative. Equality looks at which alternative
  // is held before its fields, so a Call and an Event are never equal.
  std::variant<Call, Event> value;
  friend bool operator==(const DraftCard&, const DraftCard&) = default;
};
// Written by hand because TRESSAVO_ARGS_RECORD turns its argument into the record's name: it would
// give `DraftCard::Call`, while the name wanted here is `Call`.
constexpr auto wire_schema(wire::Tag<DraftCard::Call>) {
  using namespace wire::fields;
  using R = DraftCard::Call;
  return wire::record("Call", req("url", &R::url), opt("startedAt", &R::started_at));
}
// Spelled out for the same reason as Call, to keep the record's name at plain `Event`.
constexpr auto wire_schema(wire::Tag<DraftCard::Event>) {
  using namespace wire::fields;
  using R = DraftCard::Event;
  return wire::record("Event", req("uid", &R::uid), req("title", &R::title),
                      req("startsAt", &R::starts_at), req("endsAt", &R::ends_at),
                      req("allDay", &R::all_day), opt("location", &R::location),
                      opt("meetUrl", &R::meet_url), opt("organizer", &R::organizer));
}
// The traits that `InternalUnion` is built from when `Codec<DraftCard>` derives from it. `type` is
// the struct to produce and `tag` the member whose text picks the alternative; the two string
// constants after it are wording, so changing them changes texts and not the format.
struct DraftCardUnion {
  using type = DraftCard;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view expected = "internally tagged enum DraftCard";
  static constexpr std::string_view unit_array_length = "1 element";
  static constexpr wire::ReadRules rules{.enum_text_only = true};
  static std::size_t choose(const wire::Head& tag, wire::DecodeError* why);
};

struct Draft {
  std::string body;
  // An optional rather than a zero default, so that the absence of a thread root stays distinct
  // from sequence number 0.
  std::optional<std::uint64_t> thread_root_seq;
  std::vector<FileRef> files;
  std::vector<DraftCard> cards;
  std::optional<Timestamp> send_at;
  friend bool operator==(const Draft&, const Draft&) = default;
};

struct NewChannel {
  std::string name;
  std::optional<std::string> topic;
  // The wire key is `private`, which is a C++ keyword and cannot name a member, hence the
  // different name here.
  bool is_private = false;
  // A plain list: neither the type nor the table removes a repeated id, and the order given is
  // kept in the record.
  std::vector<Uuid> members;
  friend bool operator==(const NewChannel&, const NewChannel&) = default;
};
TRESSAVO_ARGS_RECORD(NewChannel, req("name", &R::name), opt("topic", &R::topic),
                     req("private", &R::is_private), dflt("members", &R::members))

struct MembershipSettings {
  NotifyLevel notify = NotifyLevel::all;
  bool muted = false;
  bool hidden = false;
  std::optional<std::string> sidebar_section;
  friend bool operator==(const MembershipSettings&, const MembershipSettings&) = default;
};
TRESSAVO_ARGS_RECORD(MembershipSettings, req("notify", &R::notify), req("muted", &R::muted),
                     req("hidden", &R::hidden), opt("sidebarSection", &R::sidebar_section))

struct MeetingDraft {
  std::string title;
  Timestamp starts_at;
  Timestamp ends_at;
  // An empty list is a valid value of this member, but the table marks the key `req`, unlike
  // `members` of NewChannel, which is `dflt`.
  std::vector<Uuid> attendees;
  bool with_meet = false;
  friend bool operator==(const MeetingDraft&, const MeetingDraft&) = default;
};
TRESSAVO_ARGS_RECORD(MeetingDraft, req("title", &R::title), req("startsAt", &R::starts_at),
                     req("endsAt", &R::ends_at), req("attendees", &R::attendees),
                     req("withMeet", &R::with_meet))

struct AppCommand {
  std::string command;
  std::optional<std::string> description;
  std::optional<std::string> usage_hint;
  friend bool operator==(const AppCommand&, const AppCommand&) = default;
};
TRESSAVO_ARGS_RECORD(AppCommand, req("command", &R::command), opt("description", &R::description),
                     opt("usageHint", &R::usage_hint))

struct AppSettings {
  std::string name;
  std::vector<Uuid> channels;
  std::optional<std::string> request_url;
  // Each element is a record with its own table, so AppCommand and its table are declared before
  // this struct's table.
  std::vector<AppCommand> commands;
  std::vector<std::string> events;
  bool socket_mode = false;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};
TRESSAVO_ARGS_RECORD(AppSettings, req("name", &R::name), req("channels", &R::channels),
                     opt("requestUrl", &R::request_url), req("commands", &R::commands),
                     req("events", &R::events), req("socketMode", &R::socket_mode))

// ---- Preferences ----

struct WorkHours {
  // The types alone bound these fields: 0 to 255 for a day and 0 to 65535 for a minute. In array
  // form `[[1, 2], 540, 1020]` gives two days, a start of 540 and an end of 1020.
  std::vector<std::uint8_t> days;
  std::uint16_t start_minute = 0;
  std::uint16_t end_minute = 0;
  friend bool operator==(const WorkHours&, const WorkHours&) = default;
};
TRESSAVO_ARGS_RECORD(WorkHours, req("days", &R::days), req("startMinute", &R::start_minute),
                     req("endMinute", &R::end_minute))

struct AccountNotifyPrefs {
  Uuid account_id;
  bool enabled = false;
  bool sound = false;
  // Listed as `dflt` where most flags around it are `req`; `NotifyLevel::all` is what the record
  // holds until a level is written to it.
  NotifyLevel level = NotifyLevel::all;
  // None means that no hours were given, which differs from a WorkHours with an empty `days` list.
  std::optional<WorkHours> work_hours;
  std::optional<Timestamp> muted_until;
  bool calendar_status = false;
  bool dnd_schedule = false;
  friend bool operator==(const AccountNotifyPrefs&, const AccountNotifyPrefs&) = default;
};
TRESSAVO_ARGS_RECORD(AccountNotifyPrefs, req("accountId", &R::account_id),
                     req("enabled", &R::enabled), req("sound", &R::sound), dflt("level", &R::level),
                     opt("workHours", &R::work_hours), opt("mutedUntil", &R::muted_until),
                     req("calendarStatus", &R::calendar_status),
                     dflt("dndSchedule", &R::dnd_schedule))

struct AccountServerPrefs {
  Uuid account_id;
  std::vector<std::string> keywords;
  bool mail_digest = false;
  std::optional<std::string> timezone;
  std::optional<Timestamp> dnd_until;
  friend bool operator==(const AccountServerPrefs&, const AccountServerPrefs&) = default;
};
TRESSAVO_ARGS_RECORD(AccountServerPrefs, req("accountId", &R::account_id),
                     req("keywords", &R::keywords), req("mailDigest", &R::mail_digest),
                     opt("timezone", &R::timezone), opt("dndUntil", &R::dnd_until))

struct Preferences {
  Theme theme = Theme::system;
  Density density = Density::comfortable;
  bool start_at_login = false;
  // This list and `server` are separate, and each row names its account by `account_id`. Nothing
  // in the record requires an account to appear in both, or only once in either.
  std::vector<AccountNotifyPrefs> notifications;
  std::vector<AccountServerPrefs> server;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};
TRESSAVO_ARGS_RECORD(Preferences, req("theme", &R::theme), req("density", &R::density),
                     req("startAtLogin", &R::start_at_login),
                     req("notifications", &R::notifications), req("server", &R::server))

// Where a message page is placed: {"type": ..., "seq": n for around, before and after}.
struct Anchor {
  struct Latest {
    // Equality has to be declared even with no members, because comparing the enclosing variant
    // needs `==` on each of its alternatives.
    friend bool operator==(const Latest&, const Latest&) = default;
  };
  struct FirstUnread {
    friend bool operator==(const FirstUnread&, const FirstUnread&) = default;
  };
  // Around, Before and After have the same shape but are distinct types, so the variant remembers
  // which was asked for: Around with `seq` 7 is not equal to Before with `seq` 7.
  struct Around {
    std::uint64_t seq = 0;
    friend bool operator==(const Around&, const Around&) = default;
  };
  struct Before {
    std::uint64_t seq = 0;
    friend bool operator==(const Before&, const Before&) = default;
  };
  struct After {
    std::uint64_t seq = 0;
    friend bool operator==(const After&, const After&) = default;
  };
  // A default-made Anchor holds Latest, so reordering the alternatives would change that default.
  std::variant<Latest, FirstUnread, Around, Before, After> value;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};
// Only the three alternatives that carry a field have a table; Latest and FirstUnread are told by
// their tag and have nothing more to list.
TRESSAVO_ARGS_RECORD(Anchor::Around, req("seq", &R::seq))
TRESSAVO_ARGS_RECORD(Anchor::Before, req("seq", &R::seq))
TRESSAVO_ARGS_RECORD(Anchor::After, req("seq", &R::seq))
struct AnchorUnion {
  using type = Anchor;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view expected = "internally tagged enum Anchor";
  static constexpr std::string_view unit_array_length = "1 element";
  static constexpr wire::ReadRules rules{.enum_text_only = true};
  static std::size_t choose(const wire::Head& tag, wire::DecodeError* why);
};

// ---- The shell's notification request ----

struct Note {
  // The two ids are kept as text here, where the other records use `Uuid`, so reading a Note does
  // not by itself prove that they are well-formed ids.
  std::string account_id;
  std::string channel_id;
  std::optional<std::uint64_t> seq;
  std::optional<std::uint64_t> thread_root_seq;
  std::string company;
  std::string channel;
  std::string author;
  std::string body;
  bool sound = false;
  bool reminder = false;
  friend bool operator==(const Note&, const Note&) = default;
};
TRESSAVO_ARGS_RECORD(Note, req("accountId", &R::account_id), req("channelId", &R::channel_id),
                     opt("seq", &R::seq), opt("threadRootSeq", &R::thread_root_seq),
                     req("company", &R::company), req("channel", &R::channel),
                     req("author", &R::author), req("body", &R::body), req("sound", &R::sound),
                     dflt("reminder", &R::reminder))

}  // namespace tressavo::app::commands

namespace tressavo::core::wire {
// A specialisation of `Codec` must be declared in a namespace that encloses the template, which is
// why the commands namespace closes above and opens again below.
template <>
struct Codec<app::commands::DraftCard> : InternalUnion<app::commands::DraftCardUnion> {};
template <>
struct Codec<app::commands::Anchor> : InternalUnion<app::commands::AnchorUnion> {};
}  // namespace tressavo::core::wire

namespace tressavo::app::commands {
// Kept apart from the struct so that it follows `Codec<DraftCard>`: a specialisation must be
// declared before its first use, and this table covers a vector of DraftCard.
TRESSAVO_ARGS_RECORD(Draft, req("body", &R::body), opt("threadRootSeq", &R::thread_root_seq),
                     dflt("files", &R::files), dflt("cards", &R::cards), opt("sendAt", &R::send_at))
}  // namespace tressavo::app::commands

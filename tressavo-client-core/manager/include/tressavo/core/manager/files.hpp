#pragma once
// The two files the manager keeps in the data folder: accounts.json (the accounts the user added)
// and prefs.json (local preferences, guest leases, notification settings). Strict readers, and
// writers whose bytes are fixed by the member orders below.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

using common::Timestamp;
using common::Uuid;
using model::CoreError;

inline constexpr std::string_view ACCOUNTS_FILE = "accounts.json";
inline constexpr std::string_view PREFS_FILE = "prefs.json";
inline constexpr std::string_view ACCOUNTS_FOLDER = "accounts";

// The organisation's service URLs as an account record keeps them. The URL texts are stored as
// discovery gave them; checking them again is the URL rules' job when the record is used.
struct RecordEnvironment {
  std::string issuer;
  std::optional<std::string> tressavo;
  std::optional<std::string> drive;
  std::optional<std::string> meet;
  std::optional<std::string> webmail;
  friend bool operator==(const RecordEnvironment&, const RecordEnvironment&) = default;
};

constexpr auto wire_schema(wire::Tag<RecordEnvironment>) {
  using namespace wire::fields;
  using R = RecordEnvironment;
  return wire::record("Environment", req("issuer", &R::issuer), opt_nil("tressavo", &R::tressavo),
                      opt("drive", &R::drive), opt("meet", &R::meet), opt("webmail", &R::webmail));
}

struct AccountRecord {
  bool managed_guest = false;
  Uuid id;
  std::string email;
  std::string display_name;
  std::string company_name;
  Uuid company_id;
  std::string company_color;
  std::optional<std::string> company_logo;
  RecordEnvironment environment;
  Uuid user_id;
  Uuid device_id;
  std::string sub;
  std::uint32_t position = 0;
  std::optional<Timestamp> last_used;
  friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

constexpr auto wire_schema(wire::Tag<AccountRecord>) {
  using namespace wire::fields;
  using R = AccountRecord;
  return wire::record("AccountRecord", dflt("managed_guest", &R::managed_guest), req("id", &R::id),
                      req("email", &R::email), req("display_name", &R::display_name),
                      req("company_name", &R::company_name), req("company_id", &R::company_id),
                      req("company_color", &R::company_color),
                      opt_nil("company_logo", &R::company_logo),
                      req("environment", &R::environment), req("user_id", &R::user_id),
                      req("device_id", &R::device_id), req("sub", &R::sub),
                      req("position", &R::position), opt_nil("last_used", &R::last_used));
}

// A map keyed by ids, written as a JSON object whose keys are the ids' hyphenated text, in id
// order. A key that is not an id, or one given twice, makes the value unreadable.
template <class V>
struct IdMap {
  std::map<Uuid, V> entries;
  friend bool operator==(const IdMap&, const IdMap&) = default;
};

template <class V>
wire::Result<IdMap<V>> wire_read(wire::Tag<IdMap<V>>, wire::ContentRef value) {
  if (!value.is_map()) return std::unexpected(wire::invalid_type(value.head(), "a map"));
  IdMap<V> out;
  for (auto [k, v] : value.entries()) {
    auto text = k.text();
    if (!text) return std::unexpected(wire::invalid_type(k.head(), "an id"));
    auto id = Uuid::parse(*text);
    if (!id) return std::unexpected(wire::invalid_value(*text, "an id"));
    auto item = TRY(wire::decode_content<V>(v));
    if (!out.entries.emplace(*id, std::move(item)).second)
      return std::unexpected(wire::duplicate_key(*text));
  }
  return out;
}

template <class V, class Out>
void wire_write(const IdMap<V>& m, Out& out) {
  out.map(m.entries.size());
  for (const auto& [id, v] : m.entries) {
    out.key(common::to_string(id));
    wire::write_value(v, out);
  }
  out.end_map();
}

struct GuestLease {
  Uuid identity_id;
  std::optional<Timestamp> until;  // none: the lease has no end
  IdMap<std::optional<Timestamp>> projects;
  friend bool operator==(const GuestLease&, const GuestLease&) = default;
};

constexpr auto wire_schema(wire::Tag<GuestLease>) {
  using namespace wire::fields;
  return wire::record("GuestLease", req("identity_id", &GuestLease::identity_id),
                      opt_nil("until", &GuestLease::until), req("projects", &GuestLease::projects));
}

enum class NotifyLevel { all, mentions, none };
constexpr auto wire_enum(wire::Tag<NotifyLevel>) {
  return wire::enum_spec<NotifyLevel>("NotifyLevel", {{NotifyLevel::all, "all"},
                                                      {NotifyLevel::mentions, "mentions"},
                                                      {NotifyLevel::none, "none"}});
}

struct WorkHours {
  std::vector<std::uint8_t> days;  // 1 Monday to 7 Sunday
  std::uint16_t start_minute = 0;
  std::uint16_t end_minute = 0;
  friend bool operator==(const WorkHours&, const WorkHours&) = default;
};

constexpr auto wire_schema(wire::Tag<WorkHours>) {
  using namespace wire::fields;
  return wire::record("WorkHours", req("days", &WorkHours::days),
                      req("startMinute", &WorkHours::start_minute),
                      req("endMinute", &WorkHours::end_minute));
}

struct AccountNotifyPrefs {
  Uuid account_id;
  bool enabled = true;
  bool sound = true;
  NotifyLevel level = NotifyLevel::all;
  std::optional<WorkHours> work_hours;
  std::optional<Timestamp> muted_until;
  bool calendar_status = true;
  bool dnd_schedule = false;
  friend bool operator==(const AccountNotifyPrefs&, const AccountNotifyPrefs&) = default;
};

constexpr auto wire_schema(wire::Tag<AccountNotifyPrefs>) {
  using namespace wire::fields;
  using R = AccountNotifyPrefs;
  return wire::record(
      "AccountNotifyPrefs", req("accountId", &R::account_id), req("enabled", &R::enabled),
      req("sound", &R::sound), dflt("level", &R::level), opt("workHours", &R::work_hours),
      opt("mutedUntil", &R::muted_until), req("calendarStatus", &R::calendar_status),
      dflt("dndSchedule", &R::dnd_schedule));
}

enum class Theme { system, light, dark };
constexpr auto wire_enum(wire::Tag<Theme>) {
  return wire::enum_spec<Theme>(
      "Theme", {{Theme::system, "system"}, {Theme::light, "light"}, {Theme::dark, "dark"}});
}

enum class Density { comfortable, compact };
constexpr auto wire_enum(wire::Tag<Density>) {
  return wire::enum_spec<Density>(
      "Density", {{Density::comfortable, "comfortable"}, {Density::compact, "compact"}});
}

struct LocalPrefs {
  IdMap<GuestLease> guest_leases;  // by account id
  // Each "{chat-server URL}|{user id}" once, in the order they were added.
  std::vector<std::string> guest_signed_out;
  Theme theme = Theme::system;
  Density density = Density::comfortable;
  bool start_at_login = false;
  std::vector<AccountNotifyPrefs> notifications;
  friend bool operator==(const LocalPrefs&, const LocalPrefs&) = default;
};

constexpr auto wire_schema(wire::Tag<LocalPrefs>) {
  using namespace wire::fields;
  using R = LocalPrefs;
  return wire::record("LocalPrefs", dflt("guest_leases", &R::guest_leases),
                      dflt("guest_signed_out", &R::guest_signed_out), dflt("theme", &R::theme),
                      dflt("density", &R::density), dflt("start_at_login", &R::start_at_login),
                      dflt("notifications", &R::notifications));
}

// Adds one guest sign-out entry; false when it was already there.
bool add_guest_signed_out(LocalPrefs& prefs, std::string entry);
// "{}|{}" of the chat-server URL text and the user id.
std::string guest_signed_out_entry(std::string_view server_url, const Uuid& user_id);

// ---- Text forms ----

// Pretty JSON: two spaces per level, "key": value, no line break after the last bracket.
std::string serialize_accounts(const std::vector<AccountRecord>& records);
std::string serialize_prefs(const LocalPrefs& prefs);

// The file's text (the path only names the file in error texts). Errors: CoreError::Store
// "{path}: {reader's message}".
common::Result<std::vector<AccountRecord>, CoreError> parse_accounts(
    std::string_view text, const std::filesystem::path& path);
common::Result<LocalPrefs, CoreError> parse_prefs(std::string_view text,
                                                  const std::filesystem::path& path);

// ---- Reading the files ----

// Absent: no records. A read failure: CoreError::Store with the system's text; a parse failure
// as parse_accounts.
common::Result<std::vector<AccountRecord>, CoreError> read_accounts_file(
    const std::filesystem::path& data_dir);
// Absent: the defaults.
common::Result<LocalPrefs, CoreError> read_prefs_file(const std::filesystem::path& data_dir);

// What the start makes of the two files. A file that exists but cannot be parsed (empty after a
// crash, cut short, an unknown value) does not stop the core: it is renamed beside itself as a
// backup and the defaults are used, so nothing the user had is lost and the next save writes a
// clean file. Only a folder or file that cannot be read at all stops the start.
struct StartFiles {
  std::vector<AccountRecord> accounts;
  LocalPrefs prefs;
  // The backups made, with the reader's error for each (for the log and the user).
  struct Backup {
    std::filesystem::path original;
    std::filesystem::path backup;
    CoreError error;
  };
  std::vector<Backup> backups;
};

// Creates the "accounts" folder (and missing parents, mode 0700), then reads both files with
// the recovery above. `now` names the backups ("accounts.json.broken-{micros}").
common::Result<StartFiles, CoreError> load_start_files(const std::filesystem::path& data_dir,
                                                       Timestamp now);

}  // namespace tressavo::core::manager

/*
 * Pins the exact bytes of the accounts and preferences files, what their readers accept or refuse,
 * and how the two files are loaded at start. The sample values and the texts beside them are two
 * halves of one contract: the writers must turn the value into the text, and the readers must turn
 * the text back into an equal value. Error tests derive their input from the minimal text by small
 * replacements, so that each differs from a valid file in one place. The start tests work on real
 * temporary folders, where content that does not parse is set aside and replaced by defaults,
 * while a file that cannot be read ends the start with an error.
 */
#include "tressavo/core/manager/files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::manager {
namespace {

namespace fs = std::filesystem;

// The parse result is dereferenced unchecked, so this and at() are for well-formed literals.
Uuid id(std::string_view text) { return *Uuid::parse(text); }
Timestamp at(std::string_view text) { return *common::timestamp_from_text(text); }

// One record with every member set, and its exact bytes.
AccountRecord full_record() {
  // Must stay in step with FULL_RECORD_TEXT member by member, since the text is compared in both
  // directions. A member added to the record needs a value here that differs from its default, or
  // the round trip could not notice that it was lost.
  AccountRecord r;
  r.managed_guest = true;
  r.id = id("01890a5d-ac96-774b-bcce-b302099a8057");
  r.email = "ana@example.test";
  r.display_name = "Ana Lindqvist";
  r.company_name = "Example Ltd";
  r.company_id = id("7d444840-9dc0-11d1-b245-5ffdce74fad2");
  r.company_color = "#127A4E";
  r.company_logo = "https://chat.example.test/logo.png";
  r.environment = {"https://id.example.test", "https://chat.example.test",
                   "https://drive.example.test", "https://meet.example.test",
                   "https://mail.example.test"};
  r.user_id = id("00000000-0000-7000-8000-000000000001");
  r.device_id = id("00000000-0000-7000-8000-000000000002");
  r.sub = "u-123";
  // The largest value of 32 unsigned bits, 2^32 - 1. The next number up, 4294967296, is refused in
  // AccountErrorTexts, so the two tests hold the boundary from both sides.
  r.position = 4294967295u;
  r.last_used = at("2026-01-02T03:04:05Z");
  return r;
}

// Key order, the two-space indent and the lack of a final newline are part of the expectation,
// because the comparison is on the whole string.
const std::string FULL_RECORD_TEXT = R"([
  {
    "managed_guest": true,
    "id": "01890a5d-ac96-774b-bcce-b302099a8057",
    "email": "ana@example.test",
    "display_name": "Ana Lindqvist",
    "company_name": "Example Ltd",
    "company_id": "7d444840-9dc0-11d1-b245-5ffdce74fad2",
    "company_color": "#127A4E",
    "company_logo": "https://chat.example.test/logo.png",
    "environment": {
      "issuer": "https://id.example.test",
      "tressavo": "https://chat.example.test",
      "drive": "https://drive.example.test",
      "meet": "https://meet.example.test",
      "webmail": "https://mail.example.test"
    },
    "user_id": "00000000-0000-7000-8000-000000000001",
    "device_id": "00000000-0000-7000-8000-000000000002",
    "sub": "u-123",
    "position": 4294967295,
    "last_used": "2026-01-02T03:04:05Z"
  }
])";

// The smallest record: optional members absent.
const std::string MIN_RECORD_TEXT = R"([
  {
    "managed_guest": false,
    "id": "01890a5d-ac96-774b-bcce-b302099a8057",
    "email": "b@example.test",
    "display_name": "B",
    "company_name": "C",
    "company_id": "7d444840-9dc0-11d1-b245-5ffdce74fad2",
    "company_color": "#2563EB",
    "company_logo": null,
    "environment": {
      "issuer": "https://id.example.test",
      "tressavo": null
    },
    "user_id": "00000000-0000-7000-8000-000000000001",
    "device_id": "00000000-0000-7000-8000-000000000002",
    "sub": "s",
    "position": 0,
    "last_used": null
  }
])";

// Sets values that differ from the defaults wherever it can, so that a member dropped by the
// writer or the reader shows up as a difference. The entries cover both forms of an optional
// value, present and absent.
LocalPrefs full_prefs() {
  LocalPrefs p;
  GuestLease lease;
  lease.identity_id = id("00000000-0000-7000-8000-00000000000a");
  // The three timestamps of this value show how fractions are written: .250 keeps three digits,
  // .123456 keeps six, and a whole second has no fraction at all.
  lease.until = at("2026-03-01T00:00:00.250Z");
  // A project without an end keeps its key and is written as null. Dropping the key instead would
  // turn a grant without end into no grant.
  lease.projects.entries[id("00000000-0000-7000-8000-00000000000b")] = std::nullopt;
  lease.projects.entries[id("00000000-0000-7000-8000-00000000000c")] = at("2026-02-01T00:00:00Z");
  p.guest_leases.entries[id("01890a5d-ac96-774b-bcce-b302099a8057")] = lease;
  p.guest_signed_out = {"https://chat.example.test|00000000-0000-7000-8000-000000000001"};
  p.theme = Theme::dark;
  p.density = Density::compact;
  p.start_at_login = true;
  AccountNotifyPrefs n;
  n.account_id = id("01890a5d-ac96-774b-bcce-b302099a8057");
  n.enabled = true;
  n.sound = false;
  n.level = NotifyLevel::mentions;
  // The initialisers are the days, the start minute and the end minute, as the text below shows:
  // 540 goes to startMinute and 1020 to endMinute.
  n.work_hours = WorkHours{{1, 2, 3}, 540, 1020};
  n.muted_until = at("2026-01-02T03:04:05.123456Z");
  n.calendar_status = false;
  n.dnd_schedule = true;
  // Only the account id is set, so the second entry in the text spells out the defaults: enabled,
  // sound and calendarStatus true, level all, dndSchedule false. The absent workHours and
  // mutedUntil are left out, not written as null.
  AccountNotifyPrefs bare;
  bare.account_id = id("00000000-0000-7000-8000-000000000009");
  p.notifications = {n, bare};
  return p;
}

// The outer keys use underscores while those inside a notification are in camel case. Both
// spellings are part of the file format, so making them uniform would make existing files
// unreadable or lose their settings.
const std::string FULL_PREFS_TEXT = R"({
  "guest_leases": {
    "01890a5d-ac96-774b-bcce-b302099a8057": {
      "identity_id": "00000000-0000-7000-8000-00000000000a",
      "until": "2026-03-01T00:00:00.250Z",
      "projects": {
        "00000000-0000-7000-8000-00000000000b": null,
        "00000000-0000-7000-8000-00000000000c": "2026-02-01T00:00:00Z"
      }
    }
  },
  "guest_signed_out": [
    "https://chat.example.test|00000000-0000-7000-8000-000000000001"
  ],
  "theme": "dark",
  "density": "compact",
  "start_at_login": true,
  "notifications": [
    {
      "accountId": "01890a5d-ac96-774b-bcce-b302099a8057",
      "enabled": true,
      "sound": false,
      "level": "mentions",
      "workHours": {
        "days": [
          1,
          2,
          3
        ],
        "startMinute": 540,
        "endMinute": 1020
      },
      "mutedUntil": "2026-01-02T03:04:05.123456Z",
      "calendarStatus": false,
      "dndSchedule": true
    },
    {
      "accountId": "00000000-0000-7000-8000-000000000009",
      "enabled": true,
      "sound": true,
      "level": "all",
      "calendarStatus": true,
      "dndSchedule": false
    }
  ]
})";

// Even untouched preferences write their six outer keys, with empty containers and the default
// theme, density and login setting.
const std::string EMPTY_PREFS_TEXT = R"({
  "guest_leases": {},
  "guest_signed_out": [],
  "theme": "system",
  "density": "comfortable",
  "start_at_login": false,
  "notifications": []
})";

// Compares whole strings, so a change in key order, spacing or number format fails here even if
// the result would still be valid JSON with the same meaning.
TEST(AccountFileWriters, AreByteExact) {
  // Position, logo, last use and the remaining server addresses are left alone on purpose. The
  // expected text then shows position 0, null for company_logo, last_used and
  // environment.tressavo, and no keys for drive, meet and webmail.
  AccountRecord min;
  min.id = id("01890a5d-ac96-774b-bcce-b302099a8057");
  min.email = "b@example.test";
  min.display_name = "B";
  min.company_name = "C";
  min.company_id = id("7d444840-9dc0-11d1-b245-5ffdce74fad2");
  min.company_color = "#2563EB";
  min.environment.issuer = "https://id.example.test";
  min.user_id = id("00000000-0000-7000-8000-000000000001");
  min.device_id = id("00000000-0000-7000-8000-000000000002");
  min.sub = "s";

  EXPECT_EQ(serialize_accounts({full_record()}), FULL_RECORD_TEXT);
  EXPECT_EQ(serialize_accounts({min}), MIN_RECORD_TEXT);
  EXPECT_EQ(serialize_accounts({}), "[]");
  EXPECT_EQ(serialize_prefs(full_prefs()), FULL_PREFS_TEXT);
  EXPECT_EQ(serialize_prefs(LocalPrefs{}), EMPTY_PREFS_TEXT);
}

// Starts from the fixed texts and not from fresh writer output, so a matching mistake in writer
// and reader cannot cancel out.
TEST(AccountFileReaders, ReadBackWhatTheWritersWrite) {
  auto records = parse_accounts(FULL_RECORD_TEXT, "a");
  ASSERT_TRUE(records) << records.error();
  EXPECT_EQ(*records, std::vector{full_record()});
  auto prefs = parse_prefs(FULL_PREFS_TEXT, "p");
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(*prefs, full_prefs());
}

// Replaces the first occurrence of `from` in the minimal record's text.
std::string min_with(std::string_view from, std::string_view to) {
  std::string s = MIN_RECORD_TEXT;
  auto p = s.find(from);
  // A pattern that is no longer in the text is reported here, and replace then throws
  // std::out_of_range for the position npos. A case can therefore not pass by quietly testing the
  // unchanged record.
  EXPECT_NE(p, std::string::npos) << from;
  return s.replace(p, from.size(), to);
}

TEST(AccountFileReaders, AccountDefaultsAndTolerance) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Unknown members may hold nested arrays and objects and are still skipped, which lets a file
  // with additional keys load. White space before and after the array is accepted too, unlike
  // further JSON after it.
  const Case cases[] = {
      {"unknown key", min_with(R"("sub": "s",)", R"("sub": "s", "future": [1, {"x": 2}],)")},
      {"surrounding white space", "\n\t " + MIN_RECORD_TEXT + " \r\n"},
  };
  for (const auto& c : cases) {
    auto r = parse_accounts(c.text, "/d/accounts.json");
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_EQ(r->size(), 1u) << c.name;
    EXPECT_FALSE((*r)[0].managed_guest) << c.name;
    EXPECT_EQ((*r)[0].sub, "s") << c.name;
  }
  // Takes out the three members that have a default, one after the other, to show that their
  // absence reads the same as false, null and null.
  std::string bare = min_with(R"("managed_guest": false,)", "");
  // The count 21 is the length of the searched text including its comma; change both together.
  bare = bare.replace(bare.find(R"("company_logo": null,)"), 21, "");
  // last_used is the final member, so the comma before it has to go as well, or the object would
  // end in a trailing comma and fail to parse. Comma, newline, four spaces and the 17 characters
  // of the member make 23.
  bare = bare.replace(bare.find(R"(,
    "last_used": null)"),
                      23, "");
  auto r = parse_accounts(bare, "a");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE((*r)[0].managed_guest);
  EXPECT_EQ((*r)[0].company_logo, std::nullopt);
  EXPECT_EQ((*r)[0].last_used, std::nullopt);
  // The unknown key is gone at the next save.
  auto again = parse_accounts(min_with(R"("sub": "s",)", R"("sub": "s", "future": 1,)"), "a");
  ASSERT_TRUE(again);
  EXPECT_EQ(serialize_accounts(*again), MIN_RECORD_TEXT);
}

TEST(AccountFileReaders, AccountErrorTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // The reader puts the path it was given into the message, so this prefix must match the path
  // passed in the loop below.
  const std::string P = "store: /d/accounts.json: ";
  const Case cases[] = {
      {"empty file", "",
       P + "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
           "of input; expected '[', '{', or a literal"},
      {"not an array", "{}", P + "invalid type: map, expected a sequence"},
      {"missing required", min_with(R"("position": 0,)", ""), P + "missing field `position`"},
      {"missing environment issuer", min_with(R"("issuer": "https://id.example.test",)", ""),
       P + "missing field `issuer`"},
      {"duplicate key", min_with(R"("sub": "s",)", R"("sub": "s", "sub": "t",)"),
       P + "duplicate field `sub`"},
      {"trailing bytes", MIN_RECORD_TEXT + " []",
       P + "parse error at line 21, column 3: syntax error while parsing value - unexpected '['; "
           "expected end of input"},
      {"position beyond 32 bits", min_with(R"("position": 0)", R"("position": 4294967296)"),
       P + "invalid value: integer `4294967296`, expected u32"},
      {"id not an id", min_with(R"("sub": "s")", R"("sub": 5)"),
       P + "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = parse_accounts(c.text, "/d/accounts.json");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    EXPECT_TRUE(r.error().is<CoreError::Store>()) << c.name;
  }
}

TEST(AccountFileReaders, PrefsDefaultsAndErrorTexts) {
  // An empty object is a valid preferences file, as each outer member has a default; only the
  // outer braces are needed.
  auto empty = parse_prefs("{}", "p");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LocalPrefs{});

  // Leaves out level, dndSchedule and workHours, which may be absent. The four members given here
  // are a sufficient set; calendarStatus is shown to be required further down.
  auto notify = parse_prefs(
      R"({"notifications": [{"accountId": "00000000-0000-7000-8000-000000000009",
          "enabled": false, "sound": true, "calendarStatus": true}]})",
      "p");
  ASSERT_TRUE(notify) << notify.error();
  EXPECT_EQ(notify->notifications.at(0).level, NotifyLevel::all);
  EXPECT_FALSE(notify->notifications.at(0).dnd_schedule);
  EXPECT_FALSE(notify->notifications.at(0).work_hours);

  // A lease may lack its end, which reads as none, but it must carry projects even when that is
  // empty.
  auto lease = parse_prefs(
      R"({"guest_leases": {"01890a5d-ac96-774b-bcce-b302099a8057":
          {"identity_id": "00000000-0000-7000-8000-00000000000a", "projects": {}}}})",
      "p");
  ASSERT_TRUE(lease) << lease.error();
  EXPECT_EQ(lease->guest_leases.entries.begin()->second.until, std::nullopt);

  // Repeats are dropped on reading and the first occurrence keeps its place: a, b, a becomes a, b.
  auto twice = parse_prefs(R"({"guest_signed_out": ["a|1", "b|2", "a|1"]})", "p");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->guest_signed_out, (std::vector<std::string>{"a|1", "b|2"}));

  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::string P = "store: /d/prefs.json: ";
  // The valid account id shared by the notification cases, so that each of them fails for its own
  // reason and not for a missing id.
  const std::string N = R"("accountId": "00000000-0000-7000-8000-000000000009")";
  // Names are matched with their case, so "Compact" is as unknown as "blue". The lease under "me"
  // lacks its members too, yet the error is about the key, which shows that the key is checked
  // before the value. Repeats are refused among the lease ids just as among the fixed member
  // names.
  const Case cases[] = {
      {"unknown theme", R"({"theme": "blue"})",
       P + "unknown variant `blue`, expected one of `system`, `light`, `dark`"},
      {"unknown density", R"({"density": "Compact"})",
       P + "unknown variant `Compact`, expected one of `comfortable`, `compact`"},
      {"unknown level",
       "{\"notifications\": [{" + N +
           R"(, "enabled": true, "sound": true, "calendarStatus": true,
            "level": "some"}]})",
       P + "unknown variant `some`, expected one of `all`, `mentions`, `none`"},
      {"notification without calendarStatus",
       "{\"notifications\": [{" + N + R"(, "enabled": true, "sound": true}]})",
       P + "missing field `calendarStatus`"},
      {"work hours without endMinute",
       "{\"notifications\": [{" + N +
           R"(, "enabled": true, "sound": true,
            "calendarStatus": true, "workHours": {"days": [], "startMinute": 1}}]})",
       P + "missing field `endMinute`"},
      {"lease without projects",
       R"({"guest_leases": {"01890a5d-ac96-774b-bcce-b302099a8057":
          {"identity_id": "00000000-0000-7000-8000-00000000000a"}}})",
       P + "missing field `projects`"},
      {"lease keyed by a non-id", R"({"guest_leases": {"me": {}}})",
       P + "invalid value: me, expected an id"},
      {"duplicate lease key",
       R"({"guest_leases": {"01890a5d-ac96-774b-bcce-b302099a8057": {
            "identity_id": "00000000-0000-7000-8000-00000000000a", "projects": {}},
          "01890a5d-ac96-774b-bcce-b302099a8057": {
            "identity_id": "00000000-0000-7000-8000-00000000000a", "projects": {}}}})",
       P + "duplicate field `01890a5d-ac96-774b-bcce-b302099a8057`"},
      {"duplicate member", R"({"theme": "dark", "theme": "light"})", P + "duplicate field `theme`"},
      {"not an object", "5", P + "invalid type: integer `5`, expected struct LocalPrefs"},
  };
  for (const auto& c : cases) {
    auto r = parse_prefs(c.text, "/d/prefs.json");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

using tressavo::testing::file_text;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next line of a test runs. Binary mode keeps them unchanged, and an existing file is
// overwritten.
void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(AccountStartFiles, MissingFilesGiveDefaultsAndAPrivateFolder) {
  testing::TempDir dir;
  // Two levels that do not exist yet, so loading has to create the parents as well as the data
  // folder itself.
  const fs::path data = dir.path() / "new" / "data";
  auto r = load_start_files(data, Timestamp{1});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->accounts.empty());
  EXPECT_EQ(r->prefs, LocalPrefs{});
  EXPECT_TRUE(r->backups.empty());
  struct stat st {};
  ASSERT_EQ(::stat((data / "accounts").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds and leaves the permissions. 0700
  // gives access to the owner alone, and it is required of the data folder as well as of the
  // accounts folder inside it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AccountStartFiles, ABrokenFileIsKeptAsABackupAndTheDefaultsUsed) {
  struct Case {
    const char* name;
    std::string accounts;
    std::string prefs;
    bool accounts_kept;
    bool prefs_kept;
  };
  // The two flags say which file survives; each file is judged by itself, so a broken one does not
  // cost the user the other. The cut after 100 characters falls inside the email string, which
  // leaves the JSON unfinished.
  const Case cases[] = {
      {"empty accounts file after a crash", "", EMPTY_PREFS_TEXT, false, true},
      {"cut-short accounts file", MIN_RECORD_TEXT.substr(0, 100), EMPTY_PREFS_TEXT, false, true},
      {"unknown theme", MIN_RECORD_TEXT, R"({"theme": "sepia"})", true, false},
      {"both broken", "[{", "{", false, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    put(dir.path() / "accounts.json", c.accounts);
    put(dir.path() / "prefs.json", c.prefs);
    auto r = load_start_files(dir.path(), Timestamp{1234});
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->accounts.size(), c.accounts_kept ? 1u : 0u) << c.name;
    // One backup for each broken file: with both broken the sum is 1 + 1 = 2, with one broken it
    // is 1.
    EXPECT_EQ(r->backups.size(), (c.accounts_kept ? 0u : 1u) + (c.prefs_kept ? 0u : 1u)) << c.name;
    if (!c.accounts_kept) {
      // The suffix is the time handed to load_start_files, here 1234. The backup must hold the
      // original bytes, and the next check shows that the broken file was moved and not copied, so
      // the old name is free for the next save.
      EXPECT_EQ(file_text(dir.path() / "accounts.json.broken-1234"), c.accounts) << c.name;
      EXPECT_FALSE(fs::exists(dir.path() / "accounts.json")) << c.name;
    }
    if (!c.prefs_kept) {
      EXPECT_EQ(file_text(dir.path() / "prefs.json.broken-1234"), c.prefs) << c.name;
      EXPECT_EQ(r->prefs, LocalPrefs{}) << c.name;
    }
    for (const auto& b : r->backups) EXPECT_TRUE(b.error.is<CoreError::Store>()) << c.name;
  }
}

TEST(AccountStartFiles, AFileThatCannotBeReadStopsTheStart) {
  // A folder in the file's place fails on read, for any user, and cannot be backed up as a file.
  testing::TempDir dir;
  fs::create_directory(dir.path() / "accounts.json");
  // The failure is in reading, not in the content, so no defaults are used: starting with an empty
  // list could later overwrite accounts that are still there. The text is the system's own message
  // behind the store prefix.
  auto r = load_start_files(dir.path(), Timestamp{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "store: Is a directory");
}

}  // namespace
}  // namespace tressavo::core::manager

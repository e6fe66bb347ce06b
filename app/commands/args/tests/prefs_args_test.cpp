// Preferences, their per-account parts, the page anchor and the query record.
#include <gtest/gtest.h>

#include <string>

#include "tressavo/app/commands/decode.hpp"

namespace tressavo::app::commands {
namespace {

// The quotes are part of the value, so `$A` in a case becomes a whole JSON string.
constexpr std::string_view kAcct = R"("0190a3b4-5c6d-7e8f-9012-3456789abcde")";

std::string acct(std::string_view text) {
  std::string out(text);
  // Each pass searches from the start again; it ends because the inserted id holds no `$A`.
  for (std::size_t p; (p = out.find("$A")) != std::string::npos;) out.replace(p, 2, kAcct);
  return out;
}

struct PrefCase {
  std::string_view json;
  std::string_view refusal;  // empty: the record reads
};

// Reads every case as an R once `$A` is filled in. A refusal is compared whole, not as a part of
// the message. A record that reads when it should be refused ends this call, since there is no
// error to compare, and the rest of that list is not run.
template <class R>
void run_cases(std::initializer_list<PrefCase> cases) {
  for (const PrefCase& c : cases) {
    auto r = decode_record<R>(acct(c.json));
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error(), c.refusal) << c.json;
    }
  }
}

// Letter case counts in enumeration texts, so `Dark` is refused. The last case shows the second
// form a variant may take: an object with the variant as its one key and null as its value.
TEST(PreferencesRecord, RequiredKeysAndEnumerations) {
  run_cases<Preferences>({
      {R"({"theme": "dark", "density": "compact", "startAtLogin": true, "notifications": [],
           "server": []})",
       ""},
      {R"({"theme": "dark", "density": "compact", "startAtLogin": true, "notifications": []})",
       "missing field `server`"},
      {R"({"theme": "Dark", "density": "compact", "startAtLogin": true, "notifications": [],
           "server": []})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"({"theme": "light", "density": "cosy", "startAtLogin": true, "notifications": [],
           "server": []})",
       "unknown variant `cosy`, expected one of `comfortable`, `compact`"},
      {R"({"theme": {"light": null}, "density": "compact", "startAtLogin": false,
           "notifications": [], "server": []})",
       ""},
  });
}

// Four keys may be left out of the object form: the level falls back to all, the work hours and
// the mute to none, and the schedule flag to false. In the array form the eighth element alone may
// be dropped.
TEST(AccountNotifyPrefsRecord, DefaultsInBothForms) {
  auto r = decode_record<AccountNotifyPrefs>(
      acct(R"({"accountId": $A, "enabled": true, "sound": false, "calendarStatus": true})"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->level, NotifyLevel::all);
  EXPECT_FALSE(r->work_hours.has_value());
  EXPECT_FALSE(r->muted_until.has_value());
  EXPECT_FALSE(r->dnd_schedule);

  auto seven =
      decode_record<AccountNotifyPrefs>(acct(R"([$A, true, true, "none", null, null, false])"));
  ASSERT_TRUE(seven.has_value()) << seven.error();
  EXPECT_EQ(seven->level, NotifyLevel::none);
  EXPECT_FALSE(seven->dnd_schedule);

  // The expected length is 6 for texts of three, four and six elements alike, so the number is not
  // the count given. Elements four to six have defaults; the seventh, at index 6, is the first one
  // missing that has none.
  for (std::string_view shorter : {R"([$A, true, true])", R"([$A, true, true, "all"])",
                                   R"([$A, true, true, "all", null, null])"}) {
    auto s = decode_record<AccountNotifyPrefs>(acct(shorter));
    ASSERT_FALSE(s.has_value()) << shorter;
    EXPECT_EQ(s.error(), "invalid length 6, expected struct AccountNotifyPrefs with 8 elements");
  }
  // Null stands for no work hours, but an object given there must have all its own keys.
  run_cases<AccountNotifyPrefs>({
      {R"({"accountId": $A, "enabled": true, "sound": true, "calendarStatus": true,
           "workHours": null})",
       ""},
      {R"({"accountId": $A, "enabled": true, "sound": true, "calendarStatus": true,
           "workHours": {"days": [1], "startMinute": 540}})",
       "missing field `endMinute`"},
  });
  // A key with a default takes no null.
  EXPECT_FALSE(decode_record<AccountNotifyPrefs>(
                   acct(R"({"accountId": $A, "enabled": true, "sound": true, "calendarStatus": true,
                            "level": null})"))
                   .has_value());
}

// Days are held to 0 to 255 and minutes to 0 to 65535, the ranges of their integers and not of a
// week or a day.
TEST(WorkHoursRecord, MinuteRangeAndNoCrossChecks) {
  run_cases<WorkHours>({
      {R"({"days": [1, 2, 3], "startMinute": 0, "endMinute": 65535})", ""},
      {R"([[1], 540, 1020])", ""},
      // Decoding checks no relation between the keys.
      {R"({"days": [], "startMinute": 900, "endMinute": 100})", ""},
      {R"({"days": [0, 255], "startMinute": 1, "endMinute": 1})", ""},
  });
  // Each text is one step outside a range: 65536 and -1 for a minute, 256 for a day.
  for (std::string_view bad : {R"({"days": [1], "startMinute": 65536, "endMinute": 1})",
                               R"({"days": [1], "startMinute": -1, "endMinute": 1})",
                               R"({"days": [256], "startMinute": 1, "endMinute": 1})"}) {
    EXPECT_FALSE(decode_record<WorkHours>(bad).has_value()) << bad;
  }
}

// The first case leaves out the timezone and the dnd value and still reads, while the keywords
// have no default.
TEST(AccountServerPrefsRecord, OptionalTimezoneAndDnd) {
  run_cases<AccountServerPrefs>({
      {R"({"accountId": $A, "keywords": ["x"], "mailDigest": true})", ""},
      {R"({"accountId": $A, "mailDigest": true})", "missing field `keywords`"},
  });
}

// The number is the index in the Anchor's variant, which must follow the order of the names in
// kAnchorTypes: latest is 0 and after is 4.
TEST(AnchorRecord, TypeSelectsTheVariant) {
  struct AnchorCase {
    std::string_view json;
    std::size_t variant;
  };
  // Keys the chosen variant does not use are skipped, as with the `seq` beside `latest`. The
  // `before` case puts `seq` ahead of `type`, so a variant's fields may come before the tag that
  // selects it.
  for (const AnchorCase& c : {
           AnchorCase{R"({"type": "latest"})", 0},
           AnchorCase{R"({"type": "latest", "seq": 12})", 0},
           AnchorCase{R"({"type": "firstUnread", "other": [1]})", 1},
           AnchorCase{R"({"type": "around", "seq": 12})", 2},
           AnchorCase{R"({"seq": 3, "type": "before"})", 3},
           AnchorCase{R"({"type": "after", "seq": 0})", 4},
       }) {
    auto r = decode_record<Anchor>(c.json);
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
    EXPECT_EQ(r->value.index(), c.variant) << c.json;
  }
  EXPECT_EQ(
      std::get<Anchor::Around>(decode_record<Anchor>(R"({"type": "around", "seq": 12})")->value)
          .seq,
      12u);
  // Without a tag the error names `type`, even though `seq` is there.
  run_cases<Anchor>({
      {R"({"type": "around"})", "missing field `seq`"},
      {R"({"seq": 4})", "missing field `type`"},
      {R"({"type": "middle"})",
       "unknown variant `middle`, expected one of `latest`, `firstUnread`, `around`, `before`, "
       "`after`"},
  });
}

// An empty text counts as given; the refusal is for the missing key.
TEST(QueryArgsRecord, EmptyQueryReads) {
  run_cases<QueryArgs>({{R"({"query": ""})", ""}, {R"({})", "missing field `query`"}});
}

}  // namespace
}  // namespace tressavo::app::commands

// The argument records read from the texts the page sends: the accepted forms and the decoder's
// error texts, which the page and its tests rely on word for word.
#include <gtest/gtest.h>

#include <string>

#include "tressavo/app/commands/decode.hpp"

namespace tressavo::app::commands {
namespace {

// The ids differ in the last digit alone, so a record that swapped account and channel would not
// compare equal.
constexpr std::string_view kA = "0190a3b4-5c6d-7e8f-9012-3456789abcde";
constexpr std::string_view kC = "0190a3b4-5c6d-7e8f-9012-3456789abcdf";

// The parse result is dereferenced unchecked, so the text must be a valid UUID, as kA and kC are.
Uuid id(std::string_view text) { return *Uuid::parse(text); }

// `$A` and `$C` in a case stand for the two ids above, quoted.
std::string with_ids(std::string_view text) {
  std::string out;
  // One pass over the input, so inserted text is not scanned again. A `$` at the end or before
  // another letter is copied as it is; the length test keeps the look ahead inside the text.
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '$' && k + 1 < text.size() && (text[k + 1] == 'A' || text[k + 1] == 'C')) {
      out += '"';
      out += text[k + 1] == 'A' ? kA : kC;
      out += '"';
      // Steps over the letter after `$`, which the id has replaced.
      ++k;
    } else {
      out += text[k];
    }
  }
  return out;
}

struct Refused {
  std::string_view json;
  std::string_view message;
};

// The ASSERT leaves this helper before error() is read on a record that did decode; the calling
// test goes on with its next case.
template <class R>
void expect_refused(const Refused& c) {
  auto r = decode_record<R>(with_ids(c.json));
  ASSERT_FALSE(r.has_value()) << c.json;
  EXPECT_EQ(r.error(), c.message) << c.json;
}

// Returns a value, so it cannot use an ASSERT, which needs a void function. A failed read is
// recorded and a default R returned, so the caller's comparisons still run; R must therefore be
// default constructible.
template <class R>
R expect_read(std::string_view json) {
  auto r = decode_record<R>(with_ids(json));
  EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error());
  return r ? *r : R{};
}

// Objects take their keys in any order and skip unknown ones, whatever their values. `accountid`
// with a small i is such an unknown key, so its 5 is neither a type error nor a duplicate. The
// array form goes by position.
TEST(SeqArgsRecord, ObjectAndArrayFormsReadAlike) {
  const SeqArgs want{id(kA), id(kC), 7};
  for (std::string_view json : {
           R"({"accountId": $A, "channelId": $C, "seq": 7})",
           R"({"seq": 7, "channelId": $C, "accountId": $A})",
           R"({"accountId": $A, "channelId": $C, "seq": 7, "extra": [1, 2]})",
           R"({"accountId": $A, "accountid": 5, "channelId": $C, "seq": 7})",
           R"([$A, $C, 7])",
       }) {
    EXPECT_EQ(expect_read<SeqArgs>(json), want) << json;
  }
}

// With both `accountId` and `seq` absent, the error names `accountId`, the earlier key of the
// record. Arrays that are too short and too long have different texts: two elements ask for the
// struct's 3, four ask for fewer.
TEST(SeqArgsRecord, RefusalsNameTheFault) {
  for (const Refused& c : {
           Refused{R"({"accountId": $A, "channelId": $C})", "missing field `seq`"},
           Refused{R"({"channelId": $C})", "missing field `accountId`"},
           Refused{R"({"accountId": $A, "channelId": $C, "seq": 1, "seq": 2})",
                   "duplicate field `seq`"},
           Refused{R"([$A, $C])", "invalid length 2, expected struct SeqArgs with 3 elements"},
           Refused{R"([])", "invalid length 0, expected struct SeqArgs with 3 elements"},
           Refused{R"([$A, $C, 7, 8])", "invalid length 4, expected fewer elements in array"},
           Refused{R"("x")", "invalid type: string \"x\", expected struct SeqArgs"},
           Refused{R"(null)", "invalid type: null, expected struct SeqArgs"},
           Refused{R"(7)", "invalid type: integer `7`, expected struct SeqArgs"},
       }) {
    expect_refused<SeqArgs>(c);
  }
}

// The range is that of an unsigned 64-bit integer: 18446744073709551615 is 2^64 - 1 and reads,
// while the next number is refused. A whole number inside quotes is not converted.
TEST(SeqArgsRecord, SeqMustBeAnUnsignedInteger) {
  for (std::string_view seq : {"7.5", "-1", "\"7\"", "18446744073709551616", "true", "null"}) {
    std::string json = with_ids(R"({"accountId": $A, "channelId": $C, "seq": )");
    // The value is appended as raw JSON, so the entry with escaped quotes arrives as a string and
    // the others as numbers, a boolean and null.
    json += seq;
    json += '}';
    EXPECT_FALSE(decode_record<SeqArgs>(json).has_value()) << seq;
  }
  auto max = decode_record<SeqArgs>(
      with_ids(R"({"accountId": $A, "channelId": $C, "seq": 18446744073709551615})"));
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(max->seq, 18446744073709551615ULL);
}

TEST(IdValues, AnythingButUuidTextIsRefused) {
  for (const Refused& c : {
           Refused{R"({"accountId": 5})",
                   "invalid type: integer `5`, expected a formatted UUID string"},
           Refused{R"({"accountId": null})",
                   "invalid type: null, expected a formatted UUID string"},
       }) {
    expect_refused<AccountArgs>(c);
  }
  // For a string that is no UUID just the refusal is checked, so its message may change without
  // failing here.
  EXPECT_FALSE(decode_record<AccountArgs>(R"({"accountId": "not-a-uuid"})").has_value());
}

// Records with the same keys stay separate types because the error text carries the struct's name;
// merging two of them would change what the page reads. A single-key record also says `element`,
// not `elements`.
TEST(RecordNames, DistinctRecordsWithTheSameKeysKeepTheirOwnNames) {
  expect_refused<AccountArgs>(
      {"[]", "invalid length 0, expected struct AccountArgs with 1 element"});
  expect_refused<AccountOnlyArgs>(
      {"[]", "invalid length 0, expected struct AccountOnlyArgs with 1 element"});
  expect_refused<AccountQueryArgs>(
      {"1", "invalid type: integer `1`, expected struct AccountQueryArgs"});
  expect_refused<BrowseArgs>({"1", "invalid type: integer `1`, expected struct BrowseArgs"});
}

// Whether a trailing optional key may be dropped from an array is decided per record. DndArgs
// refuses one element and reads `[$A, null]`, while FolderArgs reads `[$A]` alone.
TEST(ArrayForm, OptionalKeysOfOtherRecordsMustBeGiven) {
  // The page's records outside the message commands want null for none in the array form.
  expect_refused<SourceArgs>(
      {R"([$A, $C])", "invalid length 2, expected struct SourceArgs with 4 elements"});
  expect_refused<DndArgs>({R"([$A])", "invalid length 1, expected struct DndArgs with 2 elements"});
  expect_refused<StatusArgs>(
      {R"([$A, null, null])", "invalid length 3, expected struct StatusArgs with 4 elements"});
  EXPECT_EQ(expect_read<DndArgs>(R"([$A, null])"), (DndArgs{id(kA), std::nullopt}));
  // The drive folder and the message commands' optional keys may be left off at the end.
  EXPECT_EQ(expect_read<FolderArgs>(R"([$A])"), (FolderArgs{id(kA), std::nullopt}));
  EXPECT_EQ(expect_read<DraftArgs>(R"([$A, $C, "hi"])"),
            (DraftArgs{id(kA), id(kC), "hi", std::nullopt}));
  // Leaving elements off stops at those without a default: the third one is still required here.
  expect_refused<SendArgs>(
      {R"([$A, $C])", "invalid length 2, expected struct SendArgs with 3 elements"});
}

// A host that is absent, null or left off the array reads as none, and all three give the same
// record. The email itself has no default.
TEST(EmailRecord, TheAcceptedHostIsOptionalInEveryForm) {
  const EmailArgs plain{"a@b.test", std::nullopt};
  const EmailArgs hosted{"a@b.test", "idp.example"};
  EXPECT_EQ(expect_read<EmailArgs>(R"({"email": "a@b.test"})"), plain);
  EXPECT_EQ(expect_read<EmailArgs>(R"(["a@b.test"])"), plain);
  EXPECT_EQ(expect_read<EmailArgs>(R"({"email": "a@b.test", "confirmedHost": null})"), plain);
  EXPECT_EQ(expect_read<EmailArgs>(R"({"email": "a@b.test", "confirmedHost": "idp.example"})"),
            hosted);
  EXPECT_EQ(expect_read<EmailArgs>(R"(["a@b.test", "idp.example"])"), hosted);
  expect_refused<EmailArgs>({R"({"confirmedHost": "idp.example"})", "missing field `email`"});
}

// Everything but the body has a default, so an object with an empty body equals a fresh Draft, and
// an array of one element sets the body alone.
TEST(DraftRecord, DefaultsAndCards) {
  EXPECT_EQ(expect_read<Draft>(R"({"body": ""})"), Draft{});
  Draft only_body;
  only_body.body = "only the body";
  EXPECT_EQ(expect_read<Draft>(R"(["only the body"])"), only_body);
  // The second card has `allDay` ahead of its `type`, so the fields must survive until the tag is
  // known. Its two times use both accepted forms: a date text for the start, and an integer for
  // the end that is taken as microseconds.
  Draft d = expect_read<Draft>(
      R"({"body": "b", "threadRootSeq": 4, "sendAt": 1000000,
          "cards": [{"type": "call", "url": "https://m/x"},
                    {"allDay": true, "type": "event", "uid": "u", "title": "t",
                     "startsAt": "2026-01-02T03:04:05Z", "endsAt": 2}]})");
  EXPECT_EQ(d.thread_root_seq, 4u);
  // Stops the test before the cards are indexed if either is missing.
  ASSERT_EQ(d.cards.size(), 2u);
  EXPECT_EQ(std::get<DraftCard::Call>(d.cards[0].value).url, "https://m/x");
  const auto& ev = std::get<DraftCard::Event>(d.cards[1].value);
  EXPECT_TRUE(ev.all_day);
  EXPECT_EQ(ev.ends_at.micros, 2);
  // A default covers a missing key and not a null, hence the refusal of `"files": null`.
  for (const Refused& c : {
           Refused{R"({"body": "b", "cards": [{"url": "x"}]})", "missing field `type`"},
           Refused{R"({"body": "b", "cards": [{"type": "poll"}]})",
                   "unknown variant `poll`, expected one of `call`, `event`"},
           Refused{R"({"body": "b", "files": null})", "invalid type: null, expected a sequence"},
           Refused{R"({"threadRootSeq": 1})", "missing field `body`"},
       }) {
    expect_refused<Draft>(c);
  }
}

// The thumbnail, the received flag and the deletion time may be absent; the size may not, and its
// absence is an error rather than a size of 0.
TEST(FileRefRecord, DefaultsAndRequiredSize) {
  FileRef f = expect_read<FileRef>(
      R"({"drive": "d", "nodeId": $A, "version": $C, "name": "n", "size": 3, "mime": "m"})");
  EXPECT_FALSE(f.thumb.has_value());
  EXPECT_FALSE(f.received);
  EXPECT_FALSE(f.delete_after.has_value());
  expect_refused<FileRef>(
      {R"({"drive": "d", "nodeId": $A, "version": $C, "name": "n", "mime": "m"})",
       "missing field `size`"});
}

// Records nested in other arguments follow the same rules: defaults for topic, members and answer,
// exact letter case for variants, and the full list of variants in the error.
TEST(NestedRecords, ChannelMembershipAndEvents) {
  NewChannel n = expect_read<NewChannel>(R"({"name": "x", "private": false})");
  EXPECT_FALSE(n.topic.has_value());
  EXPECT_TRUE(n.members.empty());
  expect_refused<NewChannel>({R"({"name": "x"})", "missing field `private`"});
  expect_refused<MembershipSettings>(
      {R"({"notify": "ALL", "muted": false, "hidden": false})",
       "unknown variant `ALL`, expected one of `all`, `mentions`, `none`"});
  // The object form of a variant, one key with null, works for a field inside a record too.
  EXPECT_EQ(expect_read<MembershipSettings>(
                R"({"notify": {"mentions": null}, "muted": true, "hidden": false})")
                .notify,
            NotifyLevel::mentions);
  EventArgs e =
      expect_read<EventArgs>(R"({"accountId": $A, "uid": "u", "startsAt": 1, "endsAt": 2})");
  EXPECT_FALSE(e.answer.has_value());
  EXPECT_EQ(
      expect_read<EventArgs>(
          R"({"accountId": $A, "uid": "u", "startsAt": 1, "endsAt": 2, "answer": "needsAction"})")
          .answer,
      Answer::needs_action);
  expect_refused<EventArgs>(
      {R"({"accountId": $A, "uid": "u", "startsAt": 1, "endsAt": 2, "answer": "maybe"})",
       "unknown variant `maybe`, expected one of `needsAction`, `accepted`, `declined`, "
       "`tentative`"});
}

// For an optional key, null and absence give the same result, unlike a key with a default, where
// null is refused.
TEST(OptionalValues, NullAndAbsentAreNone) {
  SourceArgs s =
      expect_read<SourceArgs>(R"({"accountId": $A, "channelId": $C, "seq": null, "key": $A})");
  EXPECT_FALSE(s.seq.has_value());
  EXPECT_EQ(s.key, id(kA));
  for (std::string_view json : {R"({"accountId": $A})", R"({"accountId": $A, "folder": null})"})
    EXPECT_FALSE(expect_read<FolderArgs>(json).folder.has_value()) << json;
  EXPECT_EQ(expect_read<FolderArgs>(R"({"accountId": $A, "folder": $C})").folder, id(kC));
  // The record with three nulls must equal one where just the account was set, which checks all
  // three fields in one comparison.
  StatusArgs st =
      expect_read<StatusArgs>(R"({"accountId": $A, "text": null, "emoji": null, "until": null})");
  StatusArgs none;
  none.account_id = id(kA);
  EXPECT_EQ(st, none);
}

// Checks values at the edge of a range and, for bytes, minutes and limits, the first value past
// it: 255 and 256 for a byte, 2^32 - 1 and 2^32 for the limit.
TEST(ValueRanges, IntegersTimesAndBytes) {
  EXPECT_EQ(expect_read<UploadArgs>(
                R"({"accountId": $A, "channelId": $C, "name": "n", "mime": "m", "data": [0, 255]})")
                .data.data,
            (std::vector<std::uint8_t>{0, 255}));
  EXPECT_FALSE(
      decode_record<UploadArgs>(
          with_ids(
              R"({"accountId": $A, "channelId": $C, "name": "n", "mime": "m", "data": [256]})"))
          .has_value());
  // Minutes are signed 32-bit: -2^31 reads, and 2^31 is one past the largest value.
  EXPECT_EQ(expect_read<OffsetArgs>(R"({"minutes": -2147483648})").minutes, -2147483648);
  EXPECT_FALSE(decode_record<OffsetArgs>(R"({"minutes": 2147483648})").has_value());
  // A date text is turned into microseconds since 1970, so one second after the start is 1000000.
  EXPECT_EQ(
      expect_read<SaveArgs>(
          R"({"accountId": $A, "channelId": $C, "seq": 1, "remindAt": "1970-01-01T00:00:01Z"})")
          .remind_at->micros,
      1000000);
  // A year of five digits is refused.
  EXPECT_FALSE(
      decode_record<SaveArgs>(
          with_ids(
              R"({"accountId": $A, "channelId": $C, "seq": 1, "remindAt": "10000-01-01T00:00:00Z"})"))
          .has_value());
  EXPECT_EQ(
      expect_read<WindowArgs>(
          R"({"accountId": $A, "channelId": $C, "anchor": {"type": "latest"}, "limit": 4294967295})")
          .limit,
      4294967295u);
  EXPECT_FALSE(
      decode_record<WindowArgs>(
          with_ids(
              R"({"accountId": $A, "channelId": $C, "anchor": {"type": "latest"}, "limit": 4294967296})"))
          .has_value());
}

}  // namespace
}  // namespace tressavo::app::commands

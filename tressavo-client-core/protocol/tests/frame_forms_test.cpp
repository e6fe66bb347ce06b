// Byte-exact fixtures for the shortest MessagePack forms of client operations at every width
// boundary, and for server frames whose payload shapes the other tables do not reach.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/protocol/client_op.hpp"
#include "tressavo/core/protocol/server_frame.hpp"
#include "tressavo/testing/bytes.hpp"

namespace tressavo::core::protocol {
namespace {

using tressavo::testing::hex;
using tressavo::testing::to_hex;

// Gives the characters only, without a string header. Callers write the header by hand, so a wrong
// header from the encoder cannot be hidden by a helper that makes the same mistake.
std::string text_hex(std::string_view s) {
  std::vector<std::uint8_t> b(s.begin(), s.end());
  return to_hex(b);
}

// All sixteen bytes are the same, so an identifier is easy to spot in a failed comparison, and
// uuid_hex with the same fill gives its encoded form.
common::Uuid uuid(std::uint8_t fill) {
  common::Uuid u;
  u.bytes.fill(fill);
  return u;
}

// Unlike text_hex, this includes the header: C4 10 and then the sixteen bytes, a complete value
// that can be placed after any key.
std::string uuid_hex(std::uint8_t fill) {
  std::vector<std::uint8_t> b{0xc4, 0x10};
  b.insert(b.end(), 16, fill);
  return to_hex(b);
}

// fixstr keys used below
const std::string kT = "A1 74", kR = "A1 72", kD = "A1 64";
// A7 is a fixstr header, 0xa0 plus the length 7; the header has to be changed along with the name.
// The same holds for each key written this way below.
const std::string kChannel = "A7 " + text_hex("channel");
const std::string kSeq = "A3 " + text_hex("seq");

// When r is 0 the expected frame must leave out the "r" entry and start with 82.
struct Fixture {
  const char* name;
  ClientOp op;
  std::uint32_t r;
  std::string expected;
};

// The argument is the whole encoded integer with its type byte, such as "CC 80" for 128, so the
// row in the table states the width it expects.
std::string delete_frame(std::string_view seq_hex) {
  return "82 " + kT + " AA " + text_hex("msg.delete") + " " + kD + " 82 " + kChannel + " " +
         uuid_hex(0x11) + " " + kSeq + " " + std::string(seq_hex);
}

// The outer map is always 83 here, so this fits only request numbers other than 0; a ping with 0
// would have no "r" entry.
std::string ping_frame(std::string_view r_hex) {
  return "83 " + kT + " A4 " + text_hex("ping") + " " + kR + " " + std::string(r_hex) + " " + kD +
         " 80";
}

// Tests string headers through the operation's name, which ClientOp::Other takes as free text. The
// header must agree with n: "D9 20" goes with 32, "DA 01 00" with 256.
std::string other_frame(std::string_view t_header, std::size_t n) {
  return "82 " + kT + " " + std::string(t_header) + " " + text_hex(std::string(n, 'q')) + " " + kD +
         " 80";
}

// Repeats one identifier n times behind the given array header, so the header must state the same
// n: "9F" for 15, "DC 00 10" for 16.
std::string warm_frame(std::string_view array_header, std::size_t n) {
  std::string ids;
  for (std::size_t k = 0; k < n; ++k) ids += " " + uuid_hex(0x22);
  return "82 " + kT + " AD " + text_hex("channels.warm") + " " + kD + " 81 A3 " + text_hex("ids") +
         " " + std::string(array_header) + ids;
}

// The fills and the letter in these three makers must match those in delete_frame, other_frame and
// warm_frame: 0x11, 'q' and 0x22.
ClientOp del(std::uint64_t seq) { return ClientOp{ClientOp::MsgDelete{uuid(0x11), seq}}; }
ClientOp other(std::size_t n) { return ClientOp{ClientOp::Other{std::string(n, 'q')}}; }
ClientOp warm(std::size_t n) {
  return ClientOp{ClientOp::ChannelsWarm{std::vector<common::Uuid>(n, uuid(0x22))}};
}

// Rows come in pairs on either side of a change of form. For integers, 127 fits in the type byte
// itself (7F), 128 needs uint 8 (CC 80), 256 uint 16 (CD 01 00), 65536 uint 32 and 4294967296 uint
// 64. Strings change after 31 and 255 bytes, arrays after 15 elements. A longer form would still
// decode to the same value, so only a byte comparison notices it.
TEST(ClientOpForms, ShortestFormAtEveryBoundary) {
  const std::vector<Fixture> cases = {
      {"seq_0", del(0), 0, delete_frame("00")},
      {"seq_127", del(127), 0, delete_frame("7F")},
      {"seq_128", del(128), 0, delete_frame("CC 80")},
      {"seq_255", del(255), 0, delete_frame("CC FF")},
      {"seq_256", del(256), 0, delete_frame("CD 01 00")},
      {"seq_65535", del(65535), 0, delete_frame("CD FF FF")},
      {"seq_65536", del(65536), 0, delete_frame("CE 00 01 00 00")},
      {"seq_u32_max", del(4294967295u), 0, delete_frame("CE FF FF FF FF")},
      {"seq_u32_max_plus_1", del(4294967296u), 0, delete_frame("CF 00 00 00 01 00 00 00 00")},
      {"seq_u64_max", del(~std::uint64_t{0}), 0, delete_frame("CF FF FF FF FF FF FF FF FF")},
      {"r_1", ClientOp{ClientOp::Ping{}}, 1, ping_frame("01")},
      {"r_127", ClientOp{ClientOp::Ping{}}, 127, ping_frame("7F")},
      {"r_128", ClientOp{ClientOp::Ping{}}, 128, ping_frame("CC 80")},
      {"r_65535", ClientOp{ClientOp::Ping{}}, 65535, ping_frame("CD FF FF")},
      {"r_65536", ClientOp{ClientOp::Ping{}}, 65536, ping_frame("CE 00 01 00 00")},
      {"text_0", other(0), 0, other_frame("A0", 0)},
      {"text_31", other(31), 0, other_frame("BF", 31)},
      {"text_32", other(32), 0, other_frame("D9 20", 32)},
      {"text_255", other(255), 0, other_frame("D9 FF", 255)},
      {"text_256", other(256), 0, other_frame("DA 01 00", 256)},
      {"text_1000", other(1000), 0, other_frame("DA 03 E8", 1000)},
      {"list_0", warm(0), 0, warm_frame("90", 0)},
      {"list_15", warm(15), 0, warm_frame("9F", 15)},
      {"list_16", warm(16), 0, warm_frame("DC 00 10", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = encode_client_op(c.op, c.r);
    ASSERT_TRUE(b) << b.error();
    // Both sides pass through to_hex, so the spacing of the fixtures does not count, only their
    // bytes.
    EXPECT_EQ(to_hex(*b), to_hex(hex(c.expected)));
  }
}

// The map header is written before its entries, so the encoder has to know the number of fields
// present in advance. A count that disagrees with the entries would make the reader take the
// following bytes wrongly.
TEST(ClientOpForms, OptionalFieldsCountOnlyWhenPresent) {
  const std::string A = uuid_hex(0xaa), B = uuid_hex(0xbb);
  const std::string kBody = "A4 " + text_hex("body");
  const std::string kAttachments = "AB " + text_hex("attachments");
  const std::string kThread = "AF " + text_hex("thread_root_seq");
  const std::string kUnread = "A6 " + text_hex("unread");
  // Wraps d in an envelope without "r", so the fixtures that use it must pass 0 as the request
  // number.
  auto env = [&](std::string_view t, const std::string& d) {
    // The header byte is 0xa0 with the length in its low five bits, which holds for names of up to
    // 31 bytes: "channel.events_since" has 20 and gets B4.
    return "82 " + kT + " " + text_hex(std::string(1, static_cast<char>(0xa0 | t.size()))) + " " +
           text_hex(t) + " " + kD + " " + d;
  };
  // Present but empty differs from absent: a limit of 0, an empty reply and an empty attachment
  // list are all written, while an attachment list that is not set leaves no entry. The
  // capabilities in hello are not optional, so none of them still gives 90. The edit's body is
  // split into two literals because in one piece the letter b would be read as part of the
  // hexadecimal escape.
  const std::vector<Fixture> cases = {
      // an unread mark on the channel itself: channel, seq, unread
      {"read_unread_no_thread", ClientOp{model::Read{uuid(0xaa), 9, {}, true}}, 0,
       env("read", "83 " + kChannel + " " + A + " " + kSeq + " 09 " + kUnread + " C3")},
      // a plain mark in a thread: no unread entry at all, never false
      {"read_thread_not_unread", ClientOp{model::Read{uuid(0xaa), 9, 4, false}}, 0,
       env("read", "83 " + kChannel + " " + A + " " + kSeq + " 09 " + kThread + " 04")},
      {"edit_no_attachments", ClientOp{ClientOp::MsgEdit{uuid(0xaa), 2, "b", {}}}, 0,
       env("msg.edit", "83 " + kChannel + " " + A + " " + kSeq + " 02 " + kBody + " " +
                           text_hex("\xa1"
                                    "b"))},
      {"send_attachments_only",
       ClientOp{
           ClientOp::MsgSend{uuid(0xaa), uuid(0xbb), "", {}, std::vector<model::Attachment>{}}},
       0,
       env("msg.send", "84 " + kChannel + " " + A + " AD " + text_hex("client_msg_id") + " " + B +
                           " " + kBody + " A0 " + kAttachments + " 90")},
      {"send_thread_only", ClientOp{ClientOp::MsgSend{uuid(0xaa), uuid(0xbb), "", 300, {}}}, 0,
       env("msg.send", "84 " + kChannel + " " + A + " AD " + text_hex("client_msg_id") + " " + B +
                           " " + kBody + " A0 " + kThread + " CD 01 2C")},
      {"events_since_limit_0", ClientOp{ClientOp::ChannelEventsSince{uuid(0xaa), 0, 0}}, 0,
       env("channel.events_since",
           "83 " + kChannel + " " + A + " " + kSeq + " 00 A5 " + text_hex("limit") + " 00")},
      {"hello_no_capabilities",
       ClientOp{ClientOp::Hello{common::Secret(""), uuid(0xbb), 0, "", {}}}, 0,
       env("hello", "85 A7 " + text_hex("session") + " A0 A9 " + text_hex("device_id") + " " + B +
                        " A8 " + text_hex("user_seq") + " 00 AE " + text_hex("client_version") +
                        " A0 AC " + text_hex("capabilities") + " 90")},
      {"decline_empty_reply", ClientOp{ClientOp::CallDecline{uuid(0xaa), uuid(0xbb), ""}}, 0,
       env("call.decline", "83 " + kChannel + " " + A + " A7 " + text_hex("call_id") + " " + B +
                               " A5 " + text_hex("reply") + " A0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = encode_client_op(c.op, c.r);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(to_hex(*b), to_hex(hex(c.expected)));
  }
}

// ---- Server frames ----

std::string frame_hex(std::string_view t, std::string_view d_hex) {
  // Same header rule as env above, so t may have at most 31 bytes. There is no "r" entry, and the
  // decoder reports that as request number 0.
  return "82 " + kT + " " + text_hex(std::string(1, static_cast<char>(0xa0 | t.size()))) + " " +
         text_hex(t) + " " + kD + " " + std::string(d_hex);
}

// A record may come as a map keyed by name, as a map keyed by position, or as an array in field
// order. These rows fix which shapes each frame type takes, and that a refusal is reported as a
// decode error; the values themselves are checked in the next test.
TEST(ServerFrameForms, PayloadShapes) {
  const std::string A = uuid_hex(0xaa), B = uuid_hex(0xbb);
  const std::string kUser = "A4 " + text_hex("user"), kState = "A5 " + text_hex("state");
  const std::string kEvents = "A6 " + text_hex("events"), kMore = "A4 " + text_hex("more");
  const std::string kUsers = "A5 " + text_hex("users");
  using T = ServerFrameType;
  // A row without a type must set error: the loop searches for that text, and a null pointer there
  // would be undefined behaviour. Where the wording is not fixed, "decode: " is enough.
  struct Case {
    const char* name;
    std::string t;
    std::string d;
    std::optional<T> type;  // none: fails
    const char* error = nullptr;
  };
  // Whether a short array passes depends on the fields left out. Presence reads from two elements
  // because the rest are optional, but channel.events with two lacks "more" and fails. Unknown
  // keys are skipped with their whole value, as the nested map in events_extra_key shows. A
  // position key may be an unsigned integer wider than needed (CD 00 00 for 0), but not a signed
  // one (D0 00).
  const std::vector<Case> cases = {
      {"events_empty_not_more", "channel.events",
       "83 " + kChannel + " " + A + " " + kEvents + " 90 " + kMore + " C2", T::ChannelEvents},
      {"events_extra_key", "channel.events",
       "84 " + kChannel + " " + A + " A1 78 81 A1 79 92 01 C0 " + kEvents + " 90 " + kMore + " C3",
       T::ChannelEvents},
      {"events_array", "channel.events", "93 " + A + " 90 C2", T::ChannelEvents},
      {"events_array_2", "channel.events", "92 " + A + " 90", std::nullopt, "invalid length 2"},
      {"events_not_a_list", "channel.events",
       "83 " + kChannel + " " + A + " " + kEvents + " C0 " + kMore + " C2", std::nullopt,
       "decode: "},
      {"presence_list_empty", "presence.list", "81 " + kUsers + " 90", T::PresenceList},
      {"presence_list_missing", "presence.list", "80", std::nullopt, "missing field `users`"},
      {"presence_list_bad_state", "presence.list",
       "81 " + kUsers + " 91 82 " + kUser + " " + A + " " + kState + " A4 " + text_hex("AWAY"),
       std::nullopt, "decode: "},
      {"presence_position_3", "presence", "82 " + kUser + " " + A + " " + kState + " 03",
       std::nullopt, "decode: "},
      {"presence_array_2", "presence", "92 " + A + " A7 " + text_hex("offline"), T::Presence},
      {"typing_nil_thread", "typing", "93 " + A + " " + B + " C0", T::Typing},
      {"typing_key_2", "typing", "83 00 " + A + " 01 " + B + " 02 05", T::Typing},
      {"typing_uint16_key", "typing", "82 CD 00 00 " + A + " CD 00 01 " + B, T::Typing},
      {"typing_signed_key", "typing", "82 D0 00 " + A + " 01 " + B, std::nullopt, "decode: "},
      {"moved_array", "moved", "91 A1 " + text_hex("u"), T::Moved},
      {"moved_array_2", "moved", "92 A1 " + text_hex("u") + " C0", std::nullopt,
       "array had incorrect length, expected 1"},
      {"revoked_missing", "session.revoked", "80", std::nullopt, "missing field `wipe`"},
      {"refreshed_array", "auth.refreshed", "91 05", T::AuthRefreshed},
      {"refreshed_nil", "auth.refreshed", "81 00 C0", std::nullopt, "decode: "},
      {"ack_uint64_max", "ack", "81 " + kSeq + " CF FF FF FF FF FF FF FF FF", T::Ack},
      {"ack_negative", "ack", "81 " + kSeq + " FF", std::nullopt, "decode: "},
      {"user_events_empty", "user.events", "82 " + kEvents + " 90 " + kMore + " C2", T::UserEvents},
      {"user_events_array_1", "user.events", "91 90", std::nullopt, "invalid length 1"},
      {"welcome_binary", "welcome", "C4 00", std::nullopt, "decode: "},
      // binary where an event record stands is a list of small integers: never an event
      {"user_event_binary", "user.event", "C4 03 01 05 07", std::nullopt, "decode: "},
      {"user_events_binary", "user.events", "C4 02 00 C2", std::nullopt, "decode: "},
      {"channel_event_binary", "channel.event", "C4 05 01 02 03 04 05", std::nullopt, "decode: "},
      {"channel_events_binary", "channel.events", "C4 03 01 02 03", std::nullopt, "decode: "},
      {"channel_bump_binary", "channel.bump", "C4 03 01 02 03", std::nullopt, "decode: "},
      {"channel_bump_empty_binary", "channel.bump", "C4 00", std::nullopt, "decode: "},
      {"channels_state_binary_rows", "channels.state",
       "82 A8 " + text_hex("channels") + " C4 00 " + kMore + " C2", T::ChannelsState},
      {"channels_state_row_map", "channels.state",
       "82 A8 " + text_hex("channels") + " 91 80 " + kMore + " C2", std::nullopt, "decode: "},
      {"error_code_invalid_utf8_text", "error",
       "82 A4 " + text_hex("code") + " A2 FF FE A7 " + text_hex("message") + " A1 6D", T::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = decode_frame_message(hex(frame_hex(c.t, c.d)));
    if (!c.type) {
      // Names the type that was decoded by mistake, which the row's name alone would not tell.
      ASSERT_FALSE(f) << "decoded as " << f->frame.type_text();
      EXPECT_EQ(f.error().kind, CodecError::Kind::Decode);
      EXPECT_NE(f.error().text().find(c.error), std::string::npos) << f.error().text();
      // A failed decode holds no frame, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(f->frame.type(), *c.type);
    EXPECT_EQ(f->r, 0u);
  }
}

// Repeats several shapes from the table above to check where each value lands, since a decoder
// that mixed up two fields could still report the right type.
TEST(ServerFrameForms, DecodedValues) {
  const std::string A = uuid_hex(0xaa), B = uuid_hex(0xbb);
  auto decode = [](const std::string& t, const std::string& d) {
    return decode_frame_message(hex(frame_hex(t, d)));
  };
  {
    auto f = decode("typing", "93 " + A + " " + B + " C0");
    ASSERT_TRUE(f);
    // Nil in the third position reads as no thread, the same as leaving the field out.
    EXPECT_EQ(*f->frame.get<ServerFrameType::Typing>(), (Typing{uuid(0xaa), uuid(0xbb), {}}));
  }
  {
    auto f = decode("typing", "83 00 " + A + " 01 " + B + " 02 05");
    ASSERT_TRUE(f);
    // The keys 0, 1 and 2 stand for the fields in declaration order, so the pair 02 05 sets the
    // third field to 5.
    EXPECT_EQ(*f->frame.get<ServerFrameType::Typing>(), (Typing{uuid(0xaa), uuid(0xbb), 5}));
  }
  {
    auto f = decode("ack", "81 " + kSeq + " CF FF FF FF FF FF FF FF FF");
    ASSERT_TRUE(f);
    // The largest value must survive whole; a path through a signed or floating type would change
    // it.
    EXPECT_EQ(f->frame.get<ServerFrameType::Ack>()->seq, ~std::uint64_t{0});
  }
  // Binary data where the record stands: the array of its byte values, extra bytes unread.
  for (auto [d, seq] : {std::pair<std::string, std::optional<std::uint64_t>>{"C4 00", std::nullopt},
                        {"C4 01 05", 5},
                        {"C4 03 07 08 09", 7}}) {
    SCOPED_TRACE(d);
    auto f = decode("ack", d);
    ASSERT_TRUE(f) << f.error().text();
    // C4 03 07 08 09 gives 7 from its first byte, and C4 00 has no element to read, so the number
    // is absent and the frame is still accepted.
    EXPECT_EQ(f->frame.get<ServerFrameType::Ack>()->seq, seq);
  }
  {
    auto f = decode("presence", "92 " + A + " A7 " + text_hex("offline"));
    ASSERT_TRUE(f);
    const auto* p = f->frame.get<ServerFrameType::Presence>();
    EXPECT_EQ(p->user, uuid(0xaa));
    EXPECT_EQ(p->state, PresenceState::offline);
    // The array ended after two elements, so the other three fields must be absent and not hold
    // some default value.
    EXPECT_EQ(p->status, std::nullopt);
    EXPECT_EQ(p->in_meeting_until, std::nullopt);
    EXPECT_EQ(p->dnd_until, std::nullopt);
  }
  {
    auto f = decode("channel.events", "93 " + A + " 90 C3");
    ASSERT_TRUE(f);
    const auto* e = f->frame.get<ServerFrameType::ChannelEvents>();
    EXPECT_EQ(e->channel, uuid(0xaa));
    EXPECT_TRUE(e->events.empty());
    // C3 is true, so this also shows that the third element is read after an empty list.
    EXPECT_TRUE(e->more);
  }
  {
    auto f = decode("error",
                    "82 A4 " + text_hex("code") + " A2 FF FE A7 " + text_hex("message") + " A1 6D");
    ASSERT_TRUE(f) << f.error().text();
    // FF FE is not valid UTF-8. As an error code it counts as an unknown name, and the frame with
    // its message is still delivered.
    EXPECT_EQ(f->frame.get<ServerFrameType::Error>()->code, model::ErrorCode::Unknown);
  }
}

// An enumeration value named by a one-entry map needs nil as the entry's value; with the body's
// "kind" ahead of its "data", an empty map there does not do, and the event keeps only its kind.
TEST(ServerFrameForms, EnumerationMapWithEmptyValueInPlace) {
  const std::string A = uuid_hex(0xaa);
  // Builds a whole channel event in which only the value inside the role's one-entry map varies,
  // so the two results below can differ for no other reason.
  auto event = [&](std::string_view role_value) {
    std::string data = "82 A4 " + text_hex("user") + " " + A + " A4 " + text_hex("role") +
                       " 81 A6 " + text_hex("member") + " " + std::string(role_value);
    std::string body = "82 A4 " + text_hex("kind") + " AB " + text_hex("member.join") + " A4 " +
                       text_hex("data") + " " + data;
    // The actor is nil, which the record accepts, and the event body comes last.
    return "85 A7 " + text_hex("channel") + " " + A + " " + kSeq + " 01 A2 " + text_hex("at") +
           " 05 A5 " + text_hex("actor") + " C0 A5 " + text_hex("event") + " " + body;
  };
  auto nil = decode_frame_message(hex(frame_hex("channel.event", event("C0"))));
  ASSERT_TRUE(nil) << nil.error().text();
  const auto& joined = nil->frame.get<ServerFrameType::ChannelEvent>()->event;
  // Must be fatal: std::get<8> throws if another alternative is held. The index is the place of
  // the member.join data in the variant, so reordering the alternatives means changing this
  // number.
  ASSERT_EQ(joined.value.index(), 8u);
  EXPECT_EQ(std::get<8>(joined.value), (MemberData{uuid(0xaa), model::ChannelRole::member}));

  // The frame as a whole still decodes; the empty map costs the event its data, not the connection
  // its frame.
  auto empty = decode_frame_message(hex(frame_hex("channel.event", event("80"))));
  ASSERT_TRUE(empty) << empty.error().text();
  const auto& body = empty->frame.get<ServerFrameType::ChannelEvent>()->event;
  EXPECT_EQ(body.value, ChannelEventBody::Value{UnknownKind{"member.join"}});
}

// User event bodies whose data is read by the rules of buffered content: enumerations only as
// text or {name: nil}, identifiers never as arrays of integers, keys only in the narrow forms.
TEST(ServerFrameForms, UserEventDataReadAsBufferedContent) {
  const std::string A = uuid_hex(0xaa);
  // DC 00 10 is an array 16 header, followed by sixteen integers. It has as many elements as an
  // identifier has bytes, so it is refused for its type and not for its length.
  const std::string ints16 = [] {
    std::string s = "DC 00 10";
    for (int k = 0; k < 16; ++k) s += " 01";
    return s;
  }();
  // Puts kind ahead of data, with the fixstr header worked out from the length of kind. The two
  // data_first rows below write their bodies by hand because they need the opposite order.
  auto body = [](std::string_view kind, const std::string& data) {
    return "82 A4 " + text_hex("kind") + " " +
           text_hex(std::string(1, static_cast<char>(0xa0 | kind.size()))) + " " + text_hex(kind) +
           " A4 " + text_hex("data") + " " + data;
  };
  // The data is an array of three with the mention's kind last, so kind_value is the only part
  // that varies.
  auto mention = [&](const std::string& kind_value) {
    return body("mention.new", "93 " + A + " 04 " + kind_value);
  };
  // The reason is the second and last element of the data, again the only part that varies.
  auto left = [&](const std::string& reason) {
    return body("channel.left", "92 " + A + " " + reason);
  };
  // The map header is 84, so tail must be exactly one more entry, a key with its value.
  auto read = [&](const std::string& tail) {
    return body("read", "84 " + kChannel + " " + A + " " + kSeq + " 04 AD " +
                            text_hex("mention_count") + " 00 " + tail);
  };
  // The index is the alternative that the body's variant must hold: 5 for a mention, 1 for a
  // channel left, 3 for a read mark.
  struct Case {
    const char* name;
    std::string body;
    std::size_t index;  // 9: the kind alone
  };
  // Position 1 names the group mention only as the key of a one-entry map (81 01 C0); a bare 01
  // falls back, and so does the same position as uint 16. For a left channel, position 1 is
  // "removed" and position 2 names nothing. The data_first rows must end as their kind-first
  // counterparts do: binary falls back, a map by position reads. In the read rows, 4294967296 does
  // not fit the mention count, and a uint 64 key is taken where a uint 16 key is not.
  const std::vector<Case> cases = {
      {"mention_text", mention("A5 " + text_hex("group")), 5},
      {"mention_map_nil", mention("81 A5 " + text_hex("group") + " C0"), 5},
      {"mention_map_position", mention("81 01 C0"), 5},
      {"mention_binary", mention("C4 05 " + text_hex("group")), 9},
      {"mention_integer", mention("01"), 9},
      {"mention_capitals", mention("A5 " + text_hex("GROUP")), 9},
      {"mention_map_uint16_position", mention("81 CD 00 01 C0"), 9},
      {"mention_map_value_1", mention("81 A5 " + text_hex("group") + " 01"), 9},
      {"mention_uuid_as_integers",
       body("mention.new", "93 " + ints16 + " 04 A5 " + text_hex("group")), 9},
      {"mention_data_first_binary",
       "82 A4 " + text_hex("data") + " 93 " + A + " 04 C4 05 " + text_hex("group") + " A4 " +
           text_hex("kind") + " AB " + text_hex("mention.new"),
       9},
      {"mention_data_first_map_position",
       "82 A4 " + text_hex("data") + " 93 " + A + " 04 81 01 C0 A4 " + text_hex("kind") + " AB " +
           text_hex("mention.new"),
       5},
      {"left_removed", left("A7 " + text_hex("removed")), 1},
      {"left_map_binary_key", left("81 C4 07 " + text_hex("removed") + " C0"), 1},
      {"left_map_position", left("81 01 C0"), 1},
      {"left_map_position_2", left("81 02 C0"), 9},
      {"left_binary", left("C4 07 " + text_hex("removed")), 9},
      {"left_integer", left("01"), 9},
      {"left_unknown_reason", left("A6 " + text_hex("kicked")), 9},
      {"read_unread_true", read("A6 " + text_hex("unread") + " C3"), 3},
      {"read_unread_nil", read("A6 " + text_hex("unread") + " C0"), 9},
      {"read_mention_count_too_large", body("read", "93 " + A + " 04 CF 00 00 00 01 00 00 00 00"),
       9},
      {"read_uint16_key", body("read", "83 CD 00 00 " + A + " 01 04 02 00"), 9},
      {"read_uint64_key", body("read", "83 CF 00 00 00 00 00 00 00 00 " + A + " 01 04 02 00"), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The event record is an array of three here: two small integers and then the body.
    auto f = decode_frame_message(hex(frame_hex("user.event", "93 08 05 " + c.body)));
    // Data that cannot be read must not fail the frame, so even the rows that expect the fallback
    // have to decode.
    ASSERT_TRUE(f) << f.error().text();
    const auto& b = f->frame.get<ServerFrameType::UserEvent>()->event;
    EXPECT_EQ(b.value.index(), c.index);
    if (c.index == 9) {
      // The expected kind comes from the first letter of the row's name, so a new row must begin
      // with m for a mention, l for a left channel, and r for a read mark.
      const char* kind = c.name[0] == 'm'   ? "mention.new"
                         : c.name[0] == 'l' ? "channel.left"
                                            : "read";
      EXPECT_EQ(user_event_kind(b), kind);
    }
  }
}

// An error's code may come as a name or as a position, and the whole body as a map or an array.
// The details inside have the same choice, independent of the form of the body around them.
TEST(ServerFrameForms, ErrorBodyForms) {
  const std::string kCode = "A4 " + text_hex("code"), kMessage = "A7 " + text_hex("message");
  const std::string kDetails = "A7 " + text_hex("details");
  auto decode = [](const std::string& d) {
    return decode_frame_message(hex(frame_hex("error", d)));
  };
  {
    // details as an array: position 1 is `field`
    auto f = decode("83 " + kCode + " 0F " + kMessage + " A1 6D " + kDetails + " 92 C0 A1 78");
    ASSERT_TRUE(f) << f.error().text();
    const auto* e = f->frame.get<ServerFrameType::Error>();
    // 0F is position 15 in the list of codes, so moving or inserting a code ahead of it would
    // break this and the 13 (19) below.
    EXPECT_EQ(e->code, model::ErrorCode::ValidationError);
    ASSERT_TRUE(e->details);
    model::ErrorDetails only_field;
    only_field.field = "x";
    // Comparing the whole structure also proves that the nil at position 0 and the fields after
    // position 1 were left unset.
    EXPECT_EQ(*e->details, only_field);
  }
  {
    auto f = decode("82 " + kCode + " 13 " + kMessage + " A0");
    ASSERT_TRUE(f) << f.error().text();
    // The empty message (A0) is accepted; the nil in its place further down is not.
    EXPECT_EQ(f->frame.get<ServerFrameType::Error>()->code, model::ErrorCode::TeamDriveRequired);
  }
  {
    // three elements: the details are absent
    auto f = decode("93 A5 " + text_hex("MOVED") + " A1 6D A2 " + text_hex("r1"));
    ASSERT_TRUE(f) << f.error().text();
    const auto* e = f->frame.get<ServerFrameType::Error>();
    EXPECT_EQ(e->code, model::ErrorCode::Moved);
    // The third element is the request identifier, so the order of an array is code, message,
    // request identifier, details.
    EXPECT_EQ(e->request_id, "r1");
    EXPECT_EQ(e->details, std::nullopt);
  }
  EXPECT_FALSE(decode("82 " + kCode + " 05 " + kMessage + " C0"));  // message takes no nil
  EXPECT_FALSE(decode("95 05 A0 C0 C0 C0"));                        // more elements than fields
}

}  // namespace
}  // namespace tressavo::core::protocol

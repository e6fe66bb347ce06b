/*
 * Pins the exact bytes that encode_client_op gives for client operations, and what it refuses. A
 * table pairs each operation and its request number with the expected frame as hexadecimal text,
 * which small helpers assemble; one test runs the encoder over the table and compares. The other
 * tests cover what a byte table shows poorly: the binary form of identifiers, the frame size limit
 * from both sides, and tokens that stay out of printed text yet are present in the frame.
 */
#include "tressavo/core/protocol/client_op.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "frame_test_support.hpp"

namespace tressavo::core::protocol {
namespace {

using testing::hex;
using testing::str_hex;
using testing::to_hex;

using testing::id;
// bin 8 of 16 bytes, all `fill`.
std::string id_hex(std::uint8_t fill) {
  std::vector<std::uint8_t> b{0xc4, 0x10};
  b.insert(b.end(), 16, fill);
  // Going through to_hex gives this text the same case and spacing as a frame passed through
  // to_hex, which the substring searches below depend on.
  return to_hex(b);
}

// Map keys are ordinary strings with their header included: k("t") stands for A1 74.
std::string k(std::string_view key) { return str_hex(key); }

// The request number r is handed to the encoder beside the operation. With r at 0 the expected
// frame has no "r" entry at all.
struct OpCase {
  const char* name;
  ClientOp op;
  std::uint32_t r;
  std::string expected;  // hex
};

// Builds the outer map in the order t, r, d; the comparison is by bytes, so the order counts. Both
// hex arguments must be complete MessagePack values: envelope("ping", "80", "CD 01 2C") is a map
// of three with r 300 and an empty map as d.
std::string envelope(std::string_view t, std::string_view d_hex, std::string_view r_hex = "") {
  // The map header counts the entries, so it has to change together with the optional "r" below:
  // 82 without it, 83 with it.
  std::string s = r_hex.empty() ? "82 " : "83 ";
  s += k("t") + " " + str_hex(t) + " ";
  if (!r_hex.empty()) s += k("r") + " " + std::string(r_hex) + " ";
  return s + k("d") + " " + std::string(d_hex);
}

// The first two rows are written out in full, so they also check the layout that envelope gives
// the others. In the rest, the header of d shows which optional fields are present: a plain read
// has 82, and one with a thread and the unread flag has 84.
std::vector<OpCase> op_cases() {
  using Op = ClientOp;
  // These must keep the same fill bytes as the id(0xaa) and id(0xbb) used in the operations.
  const auto A = id_hex(0xaa), B = id_hex(0xbb);
  return {
      {"ping_r5", Op{Op::Ping{}}, 5, "83 A1 74 A4 70 69 6E 67 A1 72 05 A1 64 80"},
      {"pong_r0", Op{Op::Pong{}}, 0, "82 A1 74 A4 70 6F 6E 67 A1 64 80"},
      {"r300_uint16", Op{Op::Ping{}}, 300, envelope("ping", "80", "CD 01 2C")},
      {"r_max_uint32", Op{Op::Ping{}}, 4294967295u, envelope("ping", "80", "CE FF FF FF FF")},
      {"hello", Op{Op::Hello{common::Secret("tok"), id(0xaa), 300, "1.2.0", {"guest-v1"}}}, 0,
       envelope("hello", "85 " + k("session") + " " + str_hex("tok") + " " + k("device_id") + " " +
                             A + " " + k("user_seq") + " CD 01 2C " + k("client_version") + " " +
                             str_hex("1.2.0") + " " + k("capabilities") + " 91 " +
                             str_hex("guest-v1"))},
      {"auth_refresh", Op{Op::AuthRefresh{common::Secret("new")}}, 0,
       envelope("auth.refresh", "81 " + k("token") + " " + str_hex("new"))},
      {"channels_warm", Op{Op::ChannelsWarm{{id(0xaa), id(0xbb)}}}, 0,
       envelope("channels.warm", "81 " + k("ids") + " 92 " + A + " " + B)},
      {"events_since_no_limit", Op{Op::ChannelEventsSince{id(0xaa), 7, {}}}, 2,
       envelope("channel.events_since", "82 " + k("channel") + " " + A + " " + k("seq") + " 07",
                "02")},
      {"events_since_limit_200", Op{Op::ChannelEventsSince{id(0xaa), 7, 200}}, 2,
       envelope("channel.events_since",
                "83 " + k("channel") + " " + A + " " + k("seq") + " 07 " + k("limit") + " CC C8",
                "02")},
      {"msg_send_plain", Op{Op::MsgSend{id(0xaa), id(0xbb), "hi", {}, {}}}, 9,
       envelope("msg.send",
                "83 " + k("channel") + " " + A + " " + k("client_msg_id") + " " + B + " " +
                    k("body") + " " + str_hex("hi"),
                "09")},
      {"msg_send_thread_and_attachments",
       Op{Op::MsgSend{
           id(0xaa), id(0xbb), "hi", 4,
           std::vector<model::Attachment>{model::Attachment{model::UnknownKind{"poll"}}}}},
       9,
       envelope("msg.send",
                "85 " + k("channel") + " " + A + " " + k("client_msg_id") + " " + B + " " +
                    k("body") + " " + str_hex("hi") + " " + k("thread_root_seq") + " 04 " +
                    k("attachments") + " 91 81 " + k("kind") + " " + str_hex("poll"),
                "09")},
      {"msg_edit_empty_attachments",
       Op{Op::MsgEdit{id(0xaa), 3, "x", std::vector<model::Attachment>{}}}, 1,
       envelope("msg.edit",
                "84 " + k("channel") + " " + A + " " + k("seq") + " 03 " + k("body") + " " +
                    str_hex("x") + " " + k("attachments") + " 90",
                "01")},
      {"msg_delete", Op{Op::MsgDelete{id(0xaa), 3}}, 1,
       envelope("msg.delete", "82 " + k("channel") + " " + A + " " + k("seq") + " 03", "01")},
      {"reaction_add", Op{Op::ReactionAdd{id(0xaa), 3, ":+1:"}}, 1,
       envelope("reaction.add",
                "83 " + k("channel") + " " + A + " " + k("seq") + " 03 " + k("emoji") + " " +
                    str_hex(":+1:"),
                "01")},
      {"reaction_remove", Op{Op::ReactionRemove{id(0xaa), 3, ":+1:"}}, 1,
       envelope("reaction.remove",
                "83 " + k("channel") + " " + A + " " + k("seq") + " 03 " + k("emoji") + " " +
                    str_hex(":+1:"),
                "01")},
      {"read_plain", Op{model::Read{id(0xaa), 12, {}, false}}, 4,
       envelope("read", "82 " + k("channel") + " " + A + " " + k("seq") + " 0C", "04")},
      {"read_unread_in_thread", Op{model::Read{id(0xaa), 12, 3, true}}, 4,
       envelope("read",
                "84 " + k("channel") + " " + A + " " + k("seq") + " 0C " + k("thread_root_seq") +
                    " 03 " + k("unread") + " C3",
                "04")},
      {"typing_channel", Op{Op::Typing{id(0xaa), {}}}, 0,
       envelope("typing", "81 " + k("channel") + " " + A)},
      {"typing_thread", Op{Op::Typing{id(0xaa), 200}}, 0,
       envelope("typing", "82 " + k("channel") + " " + A + " " + k("thread_root_seq") + " CC C8")},
      {"presence_sub", Op{Op::PresenceSub{{id(0xbb)}}}, 6,
       envelope("presence.sub", "81 " + k("users") + " 91 " + B, "06")},
      {"call_ring", Op{Op::CallRing{id(0xaa), id(0xbb), "https://m/x"}}, 8,
       envelope("call.ring",
                "83 " + k("channel") + " " + A + " " + k("call_id") + " " + B + " " + k("url") +
                    " " + str_hex("https://m/x"),
                "08")},
      {"call_answer", Op{Op::CallAnswer{id(0xaa), id(0xbb)}}, 0,
       envelope("call.answer", "82 " + k("channel") + " " + A + " " + k("call_id") + " " + B)},
      {"call_decline_no_reply", Op{Op::CallDecline{id(0xaa), id(0xbb), {}}}, 0,
       envelope("call.decline", "82 " + k("channel") + " " + A + " " + k("call_id") + " " + B)},
      {"call_decline_reply", Op{Op::CallDecline{id(0xaa), id(0xbb), "busy"}}, 0,
       envelope("call.decline", "83 " + k("channel") + " " + A + " " + k("call_id") + " " + B +
                                    " " + k("reply") + " " + str_hex("busy"))},
      {"call_cancel", Op{Op::CallCancel{id(0xaa), id(0xbb)}}, 0,
       envelope("call.cancel", "82 " + k("channel") + " " + A + " " + k("call_id") + " " + B)},
      {"other", Op{Op::Other{"shutdown.ack"}}, 0, envelope("shutdown.ack", "80")},
  };
}

TEST(ClientOpBytes, EveryOperation) {
  for (const auto& c : op_cases()) {
    SCOPED_TRACE(c.name);
    auto bytes = encode_client_op(c.op, c.r);
    ASSERT_TRUE(bytes) << bytes.error();
    // The expected text is parsed and printed again, so spacing and letter case in the table make
    // no difference.
    EXPECT_EQ(to_hex(*bytes), to_hex(hex(c.expected)));
  }
}

// The fill 0x2d is also the ASCII hyphen, but the search is for the full 36-character text form
// with its string header, so the sixteen raw bytes cannot match it by chance.
TEST(ClientOpBytes, IdentifiersAreAlwaysEighteenBytesOfBinary) {
  auto bytes = encode_client_op(ClientOp{ClientOp::MsgDelete{id(0x2d), 1}}, 0);
  ASSERT_TRUE(bytes);
  auto text = to_hex(*bytes);
  EXPECT_NE(text.find(id_hex(0x2d)), std::string::npos);
  // never the hyphenated text form
  EXPECT_EQ(text.find(str_hex("2d2d2d2d-2d2d-2d2d-2d2d-2d2d2d2d2d2d")), std::string::npos);
}

TEST(ClientOpBytes, FrameOverTheLimitIsRefusedWithItsSize) {
  // The body alone is as long as the whole frame may be, so the envelope around it is certain to
  // push the frame over.
  ClientOp::MsgSend m{id(1), id(2), std::string(FRAME_MAX_BYTES, 'x'), {}, {}};
  auto bytes = encode_client_op(ClientOp{m}, 1);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, CodecError::Kind::FrameTooLarge);
  EXPECT_EQ(bytes.error().max, FRAME_MAX_BYTES);
  // The exact size is left open here; the message check below takes whatever size the error
  // reports.
  EXPECT_GT(bytes.error().size, FRAME_MAX_BYTES);
  EXPECT_EQ(bytes.error().text(),
            "frame of " + std::to_string(bytes.error().size) + " bytes exceeds 65536");

  // A body that leaves the frame at exactly the limit still goes out.
  auto probe = encode_client_op(ClientOp{ClientOp::MsgSend{id(1), id(2), "", {}, {}}}, 1);
  // The probe has the same identifiers and request number as m, so it measures everything in the
  // frame except the body's content.
  ASSERT_TRUE(probe);
  // str 16 header (3 bytes) replaces the fixstr byte (1 byte).
  m.body.assign(FRAME_MAX_BYTES - probe->size() - 2, 'x');
  // The probe is 82 bytes, so the body gets 65536 - 82 - 2 = 65452 characters. That length needs
  // the str 16 header, on which the correction of 2 relies.
  auto exact = encode_client_op(ClientOp{m}, 1);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), FRAME_MAX_BYTES);
}

TEST(ClientOpSecrets, TokensNeverShowInTextsAboutTheOperation) {
  ClientOp hello{ClientOp::Hello{common::Secret("session-TOKEN-123"), id(1), 0, "1.0", {}}};
  ClientOp refresh{ClientOp::AuthRefresh{common::Secret("access-TOKEN-456")}};
  std::ostringstream out;
  // Printing gives the operation's name and none of its fields, so a token cannot reach a log
  // through this operator.
  out << hello << " " << refresh;
  EXPECT_EQ(out.str(), "ClientOp(hello) ClientOp(auth.refresh)");
  // The frame itself carries the token: the server needs it.
  auto bytes = encode_client_op(hello, 0);
  ASSERT_TRUE(bytes);
  std::string raw(bytes->begin(), bytes->end());
  EXPECT_NE(raw.find("session-TOKEN-123"), std::string::npos);
}

}  // namespace
}  // namespace tressavo::core::protocol

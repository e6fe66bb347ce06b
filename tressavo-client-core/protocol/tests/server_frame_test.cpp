/*
 * Feeds hand-built MessagePack messages to decode_frame_message and checks both the typed frame
 * that comes back and the text of each refusal. A payload callback writes one value into the
 * envelope that frame() or frame_r() opens, and the bytes then go through ok(), err() or the
 * decoder directly. The envelope tests come first: key forms and order, unknown types, trailing
 * bytes, the size limit and the nesting budget. The later tests take the payload records in turn,
 * largely as tables of callbacks with an expected value or error fragment. Each test builds its
 * own bytes, so the tests can run in any order.
 */
#include "tressavo/core/protocol/server_frame.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "frame_test_support.hpp"

namespace tressavo::core::protocol {
// Named, not anonymous: its one-letter id fills stay apart from other frame tests' when test
// files are compiled together.
namespace server_frame_tables {

using testing::hex;

// Each constant is the byte repeated through a test id, so id(B) equals the text form
// bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb used in some payloads. Distinct fills make two swapped id
// fields show up as a mismatch.
constexpr std::uint8_t A = 0xaa, B = 0xbb, C = 0xcc, F = 0xf0;

using testing::id;
using testing::Mp;

using Payload = std::function<void(Mp&)>;

// The envelope announces two entries and `d` is the last key written, so the callback must write
// exactly one complete value. Writing none leaves the message truncated, and a second one would
// count as trailing bytes.
std::vector<std::uint8_t> frame(std::string_view t, const Payload& d) {
  Mp m;
  m.map(2).s("t").s(t).s("d");
  d(m);
  return m.bytes();
}
// Same as frame() with a third entry: `r` goes between the type and the payload, and the same
// one-value rule holds for the callback.
std::vector<std::uint8_t> frame_r(std::string_view t, std::uint32_t r, const Payload& d) {
  Mp m;
  m.map(3).s("t").s(t).s("r").u(r).s("d");
  d(m);
  return m.bytes();
}

// Decodes a message that is expected to be good. The function returns a value, so it can't use
// ASSERT, which needs a void function; after a failure it records the error and hands back a
// placeholder frame so that the caller has something to inspect.
IncomingFrame ok(const std::vector<std::uint8_t>& bytes) {
  auto f = decode_frame_message(bytes);
  EXPECT_TRUE(f) << (f ? "" : f.error().text());
  if (!f) return IncomingFrame{ServerFrame{std::string("<failed>")}, 0};
  return std::move(*f);
}

// Counterpart of ok() for messages that must be refused. If decoding succeeds after all, the
// caller gets an empty text, so its search for an error fragment fails too.
std::string err(const std::vector<std::uint8_t>& bytes) {
  auto f = decode_frame_message(bytes);
  // The streamed text is evaluated only when the expectation fails, which is exactly when `f`
  // holds a frame, so the dereference is valid there.
  EXPECT_FALSE(f) << "decoded as " << f->frame.type_text();
  return f ? std::string() : f.error().text();
}

// ---- Envelope ----

struct EnvelopeCase {
  // Shown by SCOPED_TRACE, so a failure inside the shared loop can be tied to its row.
  const char* name;
  // Hex text instead of a built payload, so that a row can spell encodings and malformed envelopes
  // that frame() would not produce.
  std::string hex;
  ServerFrameType type;  // when decoding succeeds
  std::uint32_t r;
  const char* error;  // a part of the error text; nullptr: decodes
};

TEST(FrameEnvelope, Table) {
  // Each fragment is a MessagePack short string: a lead byte of A0 plus the length, then the
  // characters, so A4 leads the four letters of ping. A row puts 8n in front, where n is the
  // number of map entries that follow.
  const std::string t = "A1 74 ", r = "A1 72 ", d = "A1 64 ", ping = "A4 70 69 6E 67 ";
  // Keys may be text, binary or a position, where 0 is `t` and 2 is `d`; unknown ones are skipped
  // with their whole value, while nil or negative keys are refused. `t` must come before `d`, but
  // `r` may stand anywhere. An absent `r` reads as 0, yet an explicit 0 or nil is refused. Any
  // integer width will do if the value fits: CD 01 2C is 1 * 256 + 44 = 300, and CF 00 00 00 01 00
  // 00 00 00 is 2^32, one too many. The envelope has no array form, unlike the payload records.
  const std::vector<EnvelopeCase> cases = {
      {"map_no_r", "82 " + t + ping + d + "80", ServerFrameType::Ping, 0, nullptr},
      {"r_then_array_payload", "83 " + t + ping + r + "07 " + d + "90", ServerFrameType::Ping, 7,
       nullptr},
      {"r_after_d", "83 " + t + ping + d + "80 " + r + "07", ServerFrameType::Ping, 7, nullptr},
      {"r_first", "83 " + r + "07 " + t + ping + d + "80", ServerFrameType::Ping, 7, nullptr},
      {"r_uint16", "83 " + t + ping + r + "CD 01 2C " + d + "80", ServerFrameType::Ping, 300,
       nullptr},
      {"r_max", "83 " + t + ping + r + "CE FF FF FF FF " + d + "80", ServerFrameType::Ping,
       4294967295u, nullptr},
      {"r_signed_form", "83 " + t + ping + r + "D2 00 00 00 05 " + d + "80", ServerFrameType::Ping,
       5, nullptr},
      {"integer_keys", "82 00 " + ping + "02 80", ServerFrameType::Ping, 0, nullptr},
      {"binary_keys_and_type", "82 C4 01 74 C4 04 70 69 6E 67 C4 01 64 80", ServerFrameType::Ping,
       0, nullptr},
      {"unknown_key_nested", "83 " + t + ping + "A1 78 92 01 92 02 81 A1 79 03 " + d + "80",
       ServerFrameType::Ping, 0, nullptr},
      {"unknown_integer_key", "83 " + t + ping + "05 C0 " + d + "80", ServerFrameType::Ping, 0,
       nullptr},
      {"d_before_t", "82 " + d + "80 " + t + ping, {}, 0, "`d` before `t`"},
      {"no_d", "81 " + t + ping, {}, 0, "missing field `d`"},
      {"empty_map", "80", {}, 0, "missing field `t`"},
      {"only_r", "81 " + r + "01", {}, 0, "missing field `t`"},
      {"r_zero", "83 " + t + ping + r + "00 " + d + "80", {}, 0, "a nonzero u32"},
      {"r_too_large",
       "83 " + t + ping + r + "CF 00 00 00 01 00 00 00 00 " + d + "80",
       {},
       0,
       "a nonzero u32"},
      {"r_negative", "83 " + t + ping + r + "FF " + d + "80", {}, 0, "a nonzero u32"},
      {"r_nil", "83 " + t + ping + r + "C0 " + d + "80", {}, 0, "a nonzero u32"},
      {"t_twice", "83 " + t + ping + t + ping + d + "80", {}, 0, "duplicate field `t`"},
      {"r_twice",
       "84 " + t + ping + r + "01 " + r + "02 " + d + "80",
       {},
       0,
       "duplicate field `r`"},
      {"d_twice", "83 " + t + ping + d + "80 " + d + "80", {}, 0, "duplicate field `d`"},
      {"t_not_text", "82 " + t + "05 " + d + "80", {}, 0, "decode: "},
      {"key_nil", "83 C0 01 " + t + ping + d + "80", {}, 0, "field identifier"},
      {"key_negative", "83 FF 01 " + t + ping + d + "80", {}, 0, "field identifier"},
      {"envelope_array", "93 " + ping + "00 80", {}, 0, "a frame {t, r?, d}"},
      {"envelope_string", ping, {}, 0, "a frame {t, r?, d}"},
      {"empty_message", "", {}, 0, "decode: "},
      {"truncated", "82 " + t + ping + d, {}, 0, "decode: "},
  };
  // The ASSERT checks below leave the whole test, so one row that fails them hides the results of
  // the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = decode_frame_message(hex(c.hex));
    if (!c.error) {
      ASSERT_TRUE(f) << f.error().text();
      EXPECT_EQ(f->frame.type(), c.type);
      EXPECT_EQ(f->r, c.r);
    } else {
      ASSERT_FALSE(f);
      // Each refused row must report the Decode kind, even the empty message; the other kinds are
      // covered by the trailing-bytes and size tests.
      EXPECT_EQ(f.error().kind, CodecError::Kind::Decode);
      // A substring match, since the table gives only the telling part of the error text.
      EXPECT_NE(f.error().text().find(c.error), std::string::npos) << f.error().text();
    }
  }
}

// Type names match exactly: other case, a shortened name such as "pi" and a longer one such as
// "ackx" or "session.revoked.x" all count as unknown. Such a frame still decodes and keeps its
// name, so a type that is not recognised is no error.
TEST(FrameEnvelope, UnknownTypesKeepTheirTextAndSkipThePayload) {
  for (std::string_view t : {"PING", "Ping", "ackx", "shutdown", "pi", "session.revoked.x"}) {
    SCOPED_TRACE(t);
    // The payload nests a map in an array in a map, so skipping it has to follow the structure and
    // can't just step over one value header.
    auto f = ok(frame(t, [](Mp& d) { d.map(1).s("a").arr(2).u(1).map(1).s("b").u(2); }));
    EXPECT_EQ(f.frame.type(), ServerFrameType::Unknown);
    EXPECT_EQ(f.frame.type_text(), t);
  }
  // The same frame with its payload cut short is malformed, known type or not.
  auto bytes = frame("shutdown", [](Mp& d) { d.map(1).s("a").arr(2).u(1).map(1).s("b").u(2); });
  bytes.pop_back();
  EXPECT_NE(err(bytes).find("decode: "), std::string::npos);
}

TEST(FrameEnvelope, TrailingBytesAreCounted) {
  auto bytes = frame("ping", [](Mp& d) { d.map(0); });
  // The added byte is a complete nil value of its own, yet it is reported as one surplus byte with
  // its own error kind. The count covers the whole remainder: two more make the text say 3.
  bytes.push_back(0xc0);
  auto f = decode_frame_message(bytes);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind, CodecError::Kind::TrailingBytes);
  EXPECT_EQ(f.error().text(), "1 trailing bytes");
  bytes.push_back(0xc0);
  bytes.push_back(0xc0);
  EXPECT_EQ(err(bytes), "3 trailing bytes");
}

TEST(FrameEnvelope, SizeLimit) {
  // An unknown frame whose payload is a binary value sized to make the message `total` long.
  auto sized = [](std::size_t total) {
    // C5 00 00 is a binary value with a 16-bit length of zero, so the size of this frame is the
    // fixed overhead: envelope, type and the three header bytes.
    auto base = frame("pad", [](Mp& d) { d.raw("C5 00 00"); });
    // `total` must not be smaller than the overhead, or the unsigned subtraction wraps. For the
    // two totals used here the padding is over 255 and under 65536 bytes, so it still takes the
    // 16-bit header that the overhead was measured with.
    std::string pad(total - base.size(), 'x');
    return frame("pad", [&](Mp& d) { d.bin(pad); });
  };
  auto exact = sized(FRAME_MAX_BYTES);
  // Checks the fixture before the decoder: unless the message has exactly this length, the next
  // result says nothing about the boundary.
  ASSERT_EQ(exact.size(), FRAME_MAX_BYTES);
  // The limit is inclusive, so a message of exactly FRAME_MAX_BYTES is accepted.
  EXPECT_EQ(ok(exact).frame.type(), ServerFrameType::Unknown);

  auto over = sized(FRAME_MAX_BYTES + 1);
  ASSERT_EQ(over.size(), FRAME_MAX_BYTES + 1);
  auto f = decode_frame_message(over);
  ASSERT_FALSE(f);
  // The error carries the actual size first and the limit second, here 65536 + 1 against 65536.
  EXPECT_EQ(f.error(), CodecError::frame_too_large(65537, 65536));
  EXPECT_EQ(f.error().text(), "frame of 65537 bytes exceeds 65536");
}

// `levels` containers in all, the envelope map included; the innermost holds nil.
std::vector<std::uint8_t> nested(std::string_view t, std::string_view where, int levels) {
  Mp m;
  // `t` is used only for "unknown_type"; the other two places need a fixed known type, ping or
  // ack. Any other text for `where` ends up in the last branch, which is how "payload" gets there.
  if (where == "unknown_key") {
    // envelope, then levels-1 arrays under an unknown key
    m.map(3).s("t").s("ping").s("x");
    // Starts at 1 because the envelope map is the first level: 31 levels take 30 arrays.
    for (int k = 1; k < levels; ++k) m.arr(1);
    m.nil().s("d").map(0);
  } else if (where == "unknown_type") {
    m.map(2).s("t").s(t).s("d");
    for (int k = 1; k < levels; ++k) m.arr(1);
    m.nil();
  } else {  // inside a known payload: an unknown key of an "ack" map
    m.map(2).s("t").s("ack").s("d").map(1).s("x");
    // Starts at 2 because the envelope and the ack map already make two levels: 31 levels take 29
    // arrays.
    for (int k = 2; k < levels; ++k) m.arr(1);
    m.nil();
  }
  return m.bytes();
}

// The budget is the same whether the deep value is skipped beside the payload, as the payload of
// an unknown type, or under an unknown key inside a known record. In each place 31 levels decode
// and one more is refused, so skipped data is counted as well.
TEST(FrameEnvelope, NestingBudget31Versus32) {
  for (std::string_view where : {"unknown_key", "unknown_type", "payload"}) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(decode_frame_message(nested("shutdown", where, 31)));
    auto f = decode_frame_message(nested("shutdown", where, 32));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, CodecError::Kind::Decode);
    EXPECT_NE(f.error().text().find("depth limit exceeded"), std::string::npos) << f.error().text();
  }
}

TEST(FrameEnvelope, NestingBudgetInsideEventBodies) {
  // channel.event: envelope 1, ChannelEvent 2, body 3, unknown key value arrays from 4 on.
  auto event = [](int levels) {
    // The deep value sits in the event body, three maps down. If the count started again at the
    // payload or at the body, the 32-level message would decode and the last expectation would
    // fail.
    Mp m;
    m.map(2).s("t").s("channel.event").s("d");
    m.map(5).s("channel").id(A).s("seq").u(1).s("at").u(5).s("actor").nil().s("event");
    m.map(2).s("kind").s("x.y").s("pad");
    // Starts at 3 for the three maps already open, so 31 levels take 28 arrays and 32 take 29.
    for (int k = 3; k < levels; ++k) m.arr(1);
    m.nil();
    return m.bytes();
  };
  EXPECT_TRUE(decode_frame_message(event(31)));
  EXPECT_FALSE(decode_frame_message(event(32)));
}

// ---- Payload records ----

TEST(ServerFrames, Ping) {
  // A record without fields takes a map with any keys, an empty binary value or an empty array.
  // Nil is refused, and so is an array with an element, because there is no field to receive it.
  EXPECT_EQ(ok(frame("ping", [](Mp& d) { d.map(1).s("x").u(1); })).frame.type(),
            ServerFrameType::Ping);
  EXPECT_EQ(ok(frame("pong", [](Mp& d) { d.bin(""); })).frame.type(), ServerFrameType::Pong);
  EXPECT_EQ(ok(frame("session.expired", [](Mp& d) { d.arr(0); })).frame.type(),
            ServerFrameType::SessionExpired);
  EXPECT_NE(err(frame("ping", [](Mp& d) { d.nil(); })).find("struct Empty"), std::string::npos);
  EXPECT_NE(err(frame("ping", [](Mp& d) { d.arr(1).u(1); }))
                .find("array had incorrect length, expected 0"),
            std::string::npos);
}

// Frame kinds that carry the same record are still apart: a visitor sees the kind in the
// payload's type, and each kind's type text comes back.
TEST(ServerFrames, KindsWithTheSameRecordAreApartForAVisitor) {
  // The first three carry no fields and the last three share the call record, so only the type
  // text can tell the members of each group apart.
  const std::vector<std::pair<std::string_view, ServerFrameType>> cases = {
      {"session.expired", ServerFrameType::SessionExpired},
      {"ping", ServerFrameType::Ping},
      {"pong", ServerFrameType::Pong},
      {"call.answer", ServerFrameType::CallAnswered},
      {"call.decline", ServerFrameType::CallDeclined},
      {"call.cancel", ServerFrameType::CallCancelled},
  };
  for (const auto& [text, type] : cases) {
    SCOPED_TRACE(text);
    // The call kinds need channel, call_id and user to decode; the others are content with an
    // empty map.
    const bool call = text.starts_with("call.");
    auto f = ok(frame(text, [&](Mp& m) {
      if (call)
        m.map(3).s("channel").id(A).s("call_id").id(B).s("user").id(C);
      else
        m.map(0);
    }));
    // The kind is taken from the static type of the payload and not from type(), so the two can be
    // compared below as independent answers.
    const ServerFrameType seen = std::visit(
        [](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          // The generic lambda is compiled for each alternative of the variant, and one without a
          // frame_type member would not build without this test. Such an alternative reports
          // Unknown.
          if constexpr (requires { P::frame_type; })
            return P::frame_type;
          else
            return ServerFrameType::Unknown;
        },
        f.frame.value);
    // The kind seen by the visitor, the one from type() and the type text must all agree with the
    // row.
    EXPECT_EQ(seen, type);
    EXPECT_EQ(f.frame.type(), type);
    EXPECT_EQ(f.frame.type_text(), text);
  }
}

TEST(ServerFrames, Welcome) {
  auto limits = [](Mp& d, int n) {
    // n of the 20 limits as an array; element 14 (edit_window_seconds) nil
    d.arr(n);
    // Plain elements hold 100 plus their position, so a limit read from the wrong place shows up:
    // message_max_bytes at 0 must be 100 and heartbeat_ms at 15 must be 115. Positions 18 and 19
    // get a bool and a 12 because team_drive and retention_months would not take such numbers.
    for (int k = 0; k < n; ++k) {
      if (k == 14)
        d.nil();
      else if (k == 18)
        d.b(true);
      else if (k == 19)
        d.u(12);
      else
        d.u(100 + k);
    }
  };
  // The map puts the limits first, while the array form used further down has them last, so fields
  // must be found by key and not by order. The two times also differ in form: server_time is text
  // and refresh_deadline an integer.
  auto welcome_map = [&](Mp& d) {
    d.map(9).s("limits");
    limits(d, 20);
    d.s("user_id").id(A).s("device_id").id(B).s("company_id").id(C).s("user_seq_now").u(41);
    d.s("cell_epoch").u(3).s("server_time").s("2026-12-15T19:00:00Z").s("server_version");
    d.s("1.9").s("refresh_deadline").raw("CF 00 06 2B 6F 2E 41 C0 00");
  };
  auto f = ok(frame("welcome", welcome_map));
  const auto* w = f.frame.get<ServerFrameType::Welcome>();
  // get() gives null when the frame holds another kind, so the test must stop here before the
  // fields are read.
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->user_id, id(A));
  EXPECT_EQ(w->device_id, id(B));
  EXPECT_EQ(w->company_id, id(C));
  EXPECT_EQ(w->user_seq_now, 41u);
  EXPECT_EQ(w->cell_epoch, 3u);
  EXPECT_EQ(w->server_version, "1.9");
  EXPECT_EQ(w->refresh_deadline.micros, 0x00062B6F2E41C000);
  EXPECT_EQ(w->limits.message_max_bytes, 100u);
  EXPECT_EQ(w->limits.edit_window_seconds, std::nullopt);
  EXPECT_EQ(w->limits.heartbeat_ms, 115u);
  EXPECT_EQ(w->limits.team_drive, true);
  EXPECT_EQ(w->limits.retention_months, 12);

  // Limits: 18 elements read with the trailing three none; 17 fail.
  auto with_limits = [&](int n) {
    // The array form, with the limits as the ninth and last element and the version text at
    // position 6. Only the length of the inner list varies with `n`.
    return frame("welcome", [&](Mp& d) {
      d.arr(9).id(A).id(B).id(C).u(1).u(2).u(3).s("v").u(4);
      limits(d, n);
    });
  };
  auto l18 = ok(with_limits(18));
  const auto* w18 = l18.frame.get<ServerFrameType::Welcome>();
  ASSERT_NE(w18, nullptr);
  // An array of 18 ends at position 17, so positions 18 and 19 are absent, and both fields read as
  // no value instead of failing.
  EXPECT_EQ(w18->limits.team_drive, std::nullopt);
  EXPECT_EQ(w18->limits.retention_months, std::nullopt);
  EXPECT_NE(err(with_limits(17)).find("invalid length 17"), std::string::npos);
  // A list that is too long gets a different text from one that is too short: the first names the
  // expected length, the second the length found. The record tests below rely on the same two
  // wordings.
  EXPECT_NE(err(with_limits(21)).find("array had incorrect length, expected 20"),
            std::string::npos);

  // A welcome payload that must be refused, with a part of the error text it must give.
  struct Bad {
    const char* name;
    Payload d;
    const char* error;
  };
  // Fills the first 18 limits with 1 and team_drive with nil, so `value` lands at position 19,
  // retention_months. The returned callback holds a copy of `value`, since the table runs it long
  // after this call has returned.
  auto retention = [&](Payload value) {
    return [=](Mp& d) {
      d.arr(9).id(A).id(B).id(C).u(1).u(2).u(3).s("v").u(4).arr(20);
      for (int k = 0; k < 18; ++k) d.u(1);
      d.nil();
      value(d);
    };
  };
  // A small number outside the permitted set is named in the message, while 300 and the text "12"
  // give a general decode error. In user_id_twice the repeated key is reported even though most
  // other fields are absent too, so the duplicate is noticed before the check for missing fields.
  const std::vector<Bad> bad = {
      {"retention_7", retention([](Mp& d) { d.u(7); }),
       "retention_months must be 6, 12, 24 or 36, not 7"},
      {"retention_300", retention([](Mp& d) { d.u(300); }), "decode: "},
      {"retention_text", retention([](Mp& d) { d.s("12"); }), "decode: "},
      {"eight_elements", [](Mp& d) { d.arr(8).id(A).id(B).id(C).u(1).u(2).u(3).s("v").u(4); },
       "invalid length 8"},
      {"no_limits",
       [](Mp& d) {
         d.map(8).s("user_id").id(A).s("device_id").id(B).s("company_id").id(C);
         d.s("user_seq_now").u(1).s("cell_epoch").u(1).s("server_time").u(1);
         d.s("server_version").s("v").s("refresh_deadline").u(1);
       },
       "missing field `limits`"},
      {"user_id_twice", [](Mp& d) { d.map(2).s("user_id").id(A).s("user_id").id(A); },
       "duplicate field `user_id`"},
      {"binary_payload", [](Mp& d) { d.bin("abc"); }, "struct Welcome"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(err(frame("welcome", c.d)).find(c.error), std::string::npos);
  }
  // retention_months 6, 24 and 36 read; position key 6 selects server_version.
  for (std::uint64_t m : {6, 24, 36})
    EXPECT_TRUE(decode_frame_message(frame("welcome", retention([m](Mp& d) { d.u(m); }))));
}

TEST(ServerFrames, LimitsWidths) {
  // frame_max_bytes (u32) refuses 2^32; resend_window_ms (u64) takes it; heartbeat_ms as int 32.
  auto with = [&](int pos, Payload v) {
    // Sends 18 limits, the shortest list that decodes, with 1 everywhere except at `pos`, so a
    // refusal can only come from `v`. `pos` must lie in 0 to 17, or `v` is never written and the
    // test proves nothing.
    return frame("welcome", [=](Mp& d) {
      d.arr(9).id(A).id(B).id(C).u(1).u(2).u(3).s("v").u(4).arr(18);
      for (int k = 0; k < 18; ++k) {
        if (k == pos)
          v(d);
        else
          d.u(1);
      }
    });
  };
  // 4294967296 is one more than the largest 32-bit value, so position 2 must refuse it instead of
  // wrapping to 0.
  EXPECT_FALSE(decode_frame_message(with(2, [](Mp& d) { d.u(4294967296); })));
  EXPECT_TRUE(decode_frame_message(with(16, [](Mp& d) { d.u(4294967296); })));
  // A negative heartbeat is refused for its value and not for its signed form: the next message
  // uses the signed 32-bit header D2 with 0x7530, which is 30000, and is read.
  EXPECT_FALSE(decode_frame_message(with(15, [](Mp& d) { d.i(-1); })));
  auto f = ok(with(15, [](Mp& d) { d.raw("D2 00 00 75 30"); }));
  EXPECT_EQ(f.frame.get<ServerFrameType::Welcome>()->limits.heartbeat_ms, 30000u);
}

TEST(ServerFrames, ChannelsState) {
  // The frame is a map while its rows are arrays, since each record picks its form on its own. The
  // second row gives its id as text, and the result must still equal id(B).
  auto f = ok(frame("channels.state", [](Mp& d) {
    d.map(2).s("channels").arr(2).arr(4).id(A).u(10).u(8).u(2);
    d.arr(4).s("bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb").u(5).u(5).u(0).s("more").b(true);
  }));
  const auto* s = f.frame.get<ServerFrameType::ChannelsState>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->channels.size(), 2u);
  EXPECT_EQ(s->channels[0], (ChannelStateRow{id(A), 10, 8, 2}));
  EXPECT_EQ(s->channels[1], (ChannelStateRow{id(B), 5, 5, 0}));
  EXPECT_TRUE(s->more);

  auto empty = ok(frame("channels.state", [](Mp& d) { d.arr(2).arr(0).b(false); }));
  EXPECT_TRUE(empty.frame.get<ServerFrameType::ChannelsState>()->channels.empty());
  // binary where the list is expected reads as a list of its bytes: empty is no rows
  EXPECT_TRUE(
      decode_frame_message(frame("channels.state", [](Mp& d) { d.arr(2).bin("").b(false); })));

  // One bad row fails the frame: a column too few, a column too many, a map without the other
  // columns, a last column of 2^32, and a binary id of 15 bytes, one short of the 16 an id needs.
  for (Payload row : std::vector<Payload>{
           [](Mp& d) { d.arr(3).id(A).u(1).u(1); },
           [](Mp& d) { d.arr(5).id(A).u(1).u(1).u(1).u(1); },
           [](Mp& d) { d.map(1).s("channel").id(A); },
           [](Mp& d) { d.arr(4).id(A).u(1).u(1).u(4294967296); },
           [](Mp& d) { d.arr(4).bin("123456789012345").u(1).u(1).u(1); },
       }) {
    EXPECT_FALSE(decode_frame_message(frame("channels.state", [&](Mp& d) {
      d.arr(2).arr(1);
      row(d);
      d.b(false);
    })));
  }
}

TEST(ServerFrames, ResyncRequired) {
  struct Case {
    Payload reason;
    // No value means that the frame must be refused, which differs from Other, a reason that is
    // read but not known.
    std::optional<ResyncReason> expected;
  };
  // A reason may be text, binary, a position, or a one-entry map from the name to nil. Unknown
  // names, including the known one in capitals, and unknown positions such as 5 become Other, so a
  // new reason doesn't break decoding. The wrong shape does: an empty map, a bare nil, or a map
  // whose value is not nil.
  const std::vector<Case> cases = {
      {[](Mp& d) { d.s("user_seq_gone"); }, ResyncReason::UserSeqGone},
      {[](Mp& d) { d.s("USER_SEQ_GONE"); }, ResyncReason::Other},
      {[](Mp& d) { d.s("cell_moved"); }, ResyncReason::Other},
      {[](Mp& d) { d.bin("user_seq_gone"); }, ResyncReason::UserSeqGone},
      {[](Mp& d) { d.u(0); }, ResyncReason::UserSeqGone},
      {[](Mp& d) { d.u(5); }, ResyncReason::Other},
      {[](Mp& d) { d.map(1).s("user_seq_gone").nil(); }, ResyncReason::UserSeqGone},
      {[](Mp& d) { d.map(1).s("user_seq_gone").u(1); }, std::nullopt},
      {[](Mp& d) { d.map(0); }, std::nullopt},
      {[](Mp& d) { d.nil(); }, std::nullopt},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // The rows have no names, so the trace shows the index into the table.
    SCOPED_TRACE(k);
    auto f = decode_frame_message(frame("resync.required", [&](Mp& d) {
      d.map(1).s("reason");
      cases[k].reason(d);
    }));
    if (!cases[k].expected) {
      EXPECT_FALSE(f);
      continue;
    }
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(f->frame.get<ServerFrameType::ResyncRequired>()->reason, *cases[k].expected);
  }
  // An absent reason is an error and does not fall back to Other.
  EXPECT_NE(err(frame("resync.required", [](Mp& d) { d.map(0); })).find("missing field `reason`"),
            std::string::npos);
}

TEST(ServerFrames, SmallRecordsInMapAndArrayForm) {
  // Each case: frame type, payload, and a check of the decoded frame ("" error: decodes).
  struct Case {
    const char* name;
    const char* t;
    Payload d;
    // Must be set in each row without an error, as calling an empty std::function throws. Rows
    // with an error leave it null because there is no frame to look at.
    std::function<void(const ServerFrame&)> check;
    const char* error = nullptr;
  };
  using T = ServerFrameType;
  // Optional fields, namely the thread root, the ack seq and the call reply, may be left out or
  // nil; required ones may be neither. In array form only optional fields at the end can be
  // dropped: call.answer has four, so 3 elements decode without a reply, 2 lack the user and fail,
  // and 5 are too many. Types are strict as well: wipe takes no integer 1 and seq no text "12",
  // though a url may come as binary.
  const std::vector<Case> cases = {
      {"typing_map", "typing", [](Mp& d) { d.map(2).s("channel").id(A).s("user").id(B); },
       [](const ServerFrame& f) {
         // Comparing the whole record also checks that the omitted thread root reads as no value.
         EXPECT_EQ(*f.get<T::Typing>(), (Typing{id(A), id(B), std::nullopt}));
       }},
      {"typing_array_thread", "typing", [](Mp& d) { d.arr(3).id(A).id(B).u(5); },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::Typing>()->thread_root_seq, 5u); }},
      {"typing_one_element", "typing", [](Mp& d) { d.arr(1).id(A); }, nullptr, "invalid length 1"},
      {"typing_user_nil", "typing", [](Mp& d) { d.map(2).s("channel").id(A).s("user").nil(); },
       nullptr, "decode: "},
      {"typing_negative_root", "typing",
       [](Mp& d) { d.map(3).s("channel").id(A).s("user").id(B).s("thread_root_seq").i(-1); },
       nullptr, "decode: "},
      {"bump_array", "channel.bump", [](Mp& d) { d.arr(3).id(A).u(12).b(true); },
       [](const ServerFrame& f) {
         EXPECT_EQ(*f.get<T::ChannelBump>(), (ChannelBump{id(A), 12, true}));
       }},
      {"bump_too_long", "channel.bump", [](Mp& d) { d.arr(4).id(A).u(12).b(true).u(9); }, nullptr,
       "array had incorrect length, expected 3"},
      {"bump_no_mention", "channel.bump", [](Mp& d) { d.map(2).s("channel").id(A).s("seq").u(12); },
       nullptr, "missing field `mention`"},
      {"ack_empty_map", "ack", [](Mp& d) { d.map(0); },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::Ack>()->seq, std::nullopt); }},
      {"ack_empty_array", "ack", [](Mp& d) { d.arr(0); },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::Ack>()->seq, std::nullopt); }},
      {"ack_seq_nil", "ack", [](Mp& d) { d.map(1).s("seq").nil(); },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::Ack>()->seq, std::nullopt); }},
      {"ack_array_4", "ack", [](Mp& d) { d.arr(1).u(4); },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::Ack>()->seq, 4u); }},
      {"ack_too_long", "ack", [](Mp& d) { d.arr(2).u(4).u(5); }, nullptr,
       "array had incorrect length, expected 1"},
      {"ack_seq_text", "ack", [](Mp& d) { d.map(1).s("seq").s("12"); }, nullptr, "decode: "},
      {"moved", "moved", [](Mp& d) { d.map(1).s("url").s("https://b.example"); },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::Moved>()->url, "https://b.example"); }},
      {"moved_binary_url", "moved", [](Mp& d) { d.map(1).s("url").bin("https://c"); },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::Moved>()->url, "https://c"); }},
      {"moved_no_url", "moved", [](Mp& d) { d.map(0); }, nullptr, "missing field `url`"},
      {"moved_url_nil", "moved", [](Mp& d) { d.map(1).s("url").nil(); }, nullptr, "decode: "},
      {"moved_url_twice", "moved", [](Mp& d) { d.map(2).s("url").s("a").s("url").s("b"); }, nullptr,
       "duplicate field `url`"},
      {"ring_array", "call.ring", [](Mp& d) { d.arr(4).id(A).id(C).s("https://m/1").id(F); },
       [](const ServerFrame& f) {
         EXPECT_EQ(*f.get<T::CallRinging>(), (CallRinging{id(A), id(C), "https://m/1", id(F)}));
       }},
      {"ring_swapped", "call.ring", [](Mp& d) { d.arr(4).id(A).id(C).id(F).s("https://m/1"); },
       nullptr, "decode: "},
      {"ring_no_from", "call.ring",
       [](Mp& d) { d.map(3).s("channel").id(A).s("call_id").id(C).s("url").s("u"); }, nullptr,
       "missing field `from`"},
      {"decline_no_reply", "call.decline",
       [](Mp& d) { d.map(3).s("channel").id(A).s("call_id").id(C).s("user").id(B); },
       [](const ServerFrame& f) {
         // The decline payload compares equal to a plain CallUpdate, the record that the answer,
         // decline and cancel kinds have in common.
         EXPECT_EQ(*f.get<T::CallDeclined>(), (CallUpdate{id(A), id(C), id(B), std::nullopt}));
       }},
      {"decline_reply_nil", "call.decline",
       [](Mp& d) {
         // An explicit nil reply must read the same as the omitted one in the row before.
         d.map(4).s("channel").id(A).s("call_id").id(C).s("user").id(B).s("reply").nil();
       },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::CallDeclined>()->reply, std::nullopt); }},
      {"decline_reply", "call.decline",
       [](Mp& d) {
         d.map(4).s("channel").id(A).s("call_id").id(C).s("user").id(B).s("reply").s("later");
       },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::CallDeclined>()->reply, "later"); }},
      {"answer_array_3", "call.answer", [](Mp& d) { d.arr(3).id(A).id(C).id(B); },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::CallAnswered>()->user, id(B)); }},
      {"answer_array_2", "call.answer", [](Mp& d) { d.arr(2).id(A).id(C); }, nullptr,
       "invalid length 2"},
      {"answer_array_5", "call.answer", [](Mp& d) { d.arr(5).id(A).id(C).id(B).nil().nil(); },
       nullptr, "array had incorrect length, expected 4"},
      {"cancel", "call.cancel", [](Mp& d) { d.arr(4).id(A).id(C).id(B).s("x"); },
       [](const ServerFrame& f) { EXPECT_EQ(f.get<T::CallCancelled>()->reply, "x"); }},
      {"refreshed_int_key", "auth.refreshed", [](Mp& d) { d.map(1).u(0).u(1700000000000000); },
       [](const ServerFrame& f) {
         // An integer time is taken as microseconds without scaling, and key 0 picks the first
         // field.
         EXPECT_EQ(f.get<T::AuthRefreshed>()->refresh_deadline.micros, 1700000000000000);
       }},
      {"refreshed_text", "auth.refreshed",
       [](Mp& d) { d.map(1).s("refresh_deadline").s("1970-01-01T00:00:01Z"); },
       [](const ServerFrame& f) {
         // The text form gives the same unit: one second after the epoch is 1000000 microseconds.
         EXPECT_EQ(f.get<T::AuthRefreshed>()->refresh_deadline.micros, 1000000);
       }},
      {"revoked_false", "session.revoked", [](Mp& d) { d.map(1).s("wipe").b(false); },
       [](const ServerFrame& f) { EXPECT_FALSE(f.get<T::SessionRevoked>()->wipe); }},
      {"revoked_array_true", "session.revoked", [](Mp& d) { d.arr(1).b(true); },
       [](const ServerFrame& f) { EXPECT_TRUE(f.get<T::SessionRevoked>()->wipe); }},
      {"revoked_wipe_twice", "session.revoked",
       [](Mp& d) { d.map(2).s("wipe").b(true).s("wipe").b(false); }, nullptr,
       "duplicate field `wipe`"},
      {"revoked_wipe_nil", "session.revoked", [](Mp& d) { d.map(1).s("wipe").nil(); }, nullptr,
       "decode: "},
      {"revoked_wipe_int", "session.revoked", [](Mp& d) { d.map(1).s("wipe").u(1); }, nullptr,
       "decode: "},
      {"msg_ack_array", "msg.ack", [](Mp& d) { d.arr(4).id(A).u(77).id(B).u(9); },
       [](const ServerFrame& f) {
         EXPECT_EQ(*f.get<T::MessageAck>(), (MessageAck{id(A), 77, id(B), Timestamp{9}}));
       }},
      {"msg_ack_text_forms", "msg.ack",
       [](Mp& d) {
         // Key forms can be mixed within one map: the integer 2 selects `id`, counting channel as
         // 0 and seq as 1, between keys that are given by name.
         d.map(4).s("channel").id(A).s("seq").u(1).u(2).s("bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb");
         d.s("created_at").s("1970-01-01T00:00:00.000002Z");
       },
       [](const ServerFrame& f) {
         EXPECT_EQ(f.get<T::MessageAck>()->id, id(B));
         // The sixth decimal is kept, so .000002 seconds gives 2 microseconds.
         EXPECT_EQ(f.get<T::MessageAck>()->created_at.micros, 2);
       }},
      {"msg_ack_no_created_at", "msg.ack",
       [](Mp& d) { d.map(3).s("channel").id(A).s("seq").u(1).s("id").id(B); }, nullptr,
       "missing field `created_at`"},
      {"msg_ack_negative_seq", "msg.ack", [](Mp& d) { d.arr(4).id(A).i(-1).id(B).u(9); }, nullptr,
       "decode: "},
      {"msg_ack_three", "msg.ack", [](Mp& d) { d.arr(3).id(A).u(1).id(B); }, nullptr,
       "invalid length 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = decode_frame_message(frame(c.t, c.d));
    if (c.error) {
      ASSERT_FALSE(f);
      EXPECT_NE(f.error().text().find(c.error), std::string::npos) << f.error().text();
    } else {
      ASSERT_TRUE(f) << f.error().text();
      c.check(f->frame);
    }
  }
}

TEST(ServerFrames, Presence) {
  auto f = ok(frame("presence", [](Mp& d) {
    // State 1 is away. Keys 3 and 4 address in_meeting_until and dnd_until by position, counting
    // user as 0.
    d.map(5).s("user").id(A).s("state").u(1).s("status").map(0).u(3).u(10).u(4).u(20);
  }));
  const auto* p = f.frame.get<ServerFrameType::Presence>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->state, PresenceState::away);
  // An empty status map gives a status that is present with default values, while the nil status
  // further down gives none; callers can tell the two apart.
  EXPECT_EQ(p->status, model::UserStatus{});
  EXPECT_EQ(p->in_meeting_until, Timestamp{10});
  EXPECT_EQ(p->dnd_until, Timestamp{20});

  // Only the user and the state are required, so an array of two is complete and the other three
  // fields read as none.
  auto two = ok(frame("presence", [](Mp& d) { d.arr(2).id(A).s("offline"); }));
  EXPECT_EQ(*two.frame.get<ServerFrameType::Presence>(),
            (Presence{id(A), PresenceState::offline, {}, {}, {}}));
  auto nil_status = ok(frame("presence", [](Mp& d) { d.arr(3).id(A).s("active").nil(); }));
  EXPECT_EQ(nil_status.frame.get<ServerFrameType::Presence>()->status, std::nullopt);

  // Unlike the resync reason, the state has no catch-all value: an unknown word, a known one in
  // capitals and a position past the last state all fail the frame.
  for (Payload state : std::vector<Payload>{[](Mp& d) { d.s("busy"); }, [](Mp& d) { d.s("AWAY"); },
                                            [](Mp& d) { d.u(3); }}) {
    EXPECT_FALSE(decode_frame_message(frame("presence", [&](Mp& d) {
      d.arr(2).id(A);
      state(d);
    })));
  }

  // The list is a map with one key around array rows; the next check sends the outer record as an
  // array too.
  auto list = ok(frame("presence.list", [](Mp& d) {
    d.map(1).s("users").arr(2).arr(2).id(A).s("active").arr(2).id(B).s("away");
  }));
  ASSERT_EQ(list.frame.get<ServerFrameType::PresenceList>()->users.size(), 2u);
  EXPECT_TRUE(decode_frame_message(frame("presence.list", [](Mp& d) { d.arr(1).arr(0); })));
  // binary where the list is expected reads as a list of its bytes: empty is nobody, a byte is
  // no presence
  auto nobody = ok(frame("presence.list", [](Mp& d) { d.map(1).s("users").bin(""); }));
  EXPECT_TRUE(nobody.frame.get<ServerFrameType::PresenceList>()->users.empty());
  EXPECT_FALSE(decode_frame_message(frame("presence.list", [](Mp& d) { d.arr(1).bin("x"); })));
  // one bad element fails the whole list
  EXPECT_FALSE(decode_frame_message(frame("presence.list", [](Mp& d) {
    d.arr(1).arr(2).arr(2).id(A).s("active").arr(2).id(B).s("busy");
  })));
}

TEST(ServerFrames, ErrorFrame) {
  struct Case {
    const char* name;
    Payload d;
    std::optional<model::ErrorCode> code;  // none: fails
    const char* error = nullptr;
  };
  using model::ErrorCode;
  // Rows 0 and 7 are picked out by index after the loop, so new rows belong at the end. Code text
  // is matched by exact case, and an unknown name or position gives Unknown instead of an error: 6
  // is NotAMember, while 20 and 255 are Unknown. A code that is neither text, binary nor a
  // non-negative integer is refused, as is a frame without a code or a message.
  const std::vector<Case> cases = {
      {"not_a_member",
       [](Mp& d) {
         d.map(3).s("code").s("NOT_A_MEMBER").s("message").s("m").s("details");
         d.map(1).s("channel").id(C);
       },
       ErrorCode::NotAMember},
      {"lower_case", [](Mp& d) { d.map(2).s("code").s("not_a_member").s("message").s("m"); },
       ErrorCode::Unknown},
      {"unknown_text", [](Mp& d) { d.map(2).s("code").s("UNKNOWN").s("message").s("m"); },
       ErrorCode::Unknown},
      {"position_6", [](Mp& d) { d.map(2).s("code").u(6).s("message").s("m"); },
       ErrorCode::NotAMember},
      {"position_20", [](Mp& d) { d.map(2).s("code").u(20).s("message").s("m"); },
       ErrorCode::Unknown},
      {"position_255", [](Mp& d) { d.map(2).s("code").u(255).s("message").s("m"); },
       ErrorCode::Unknown},
      {"binary_code", [](Mp& d) { d.map(2).s("code").bin("MOVED").s("message").s("m"); },
       ErrorCode::Moved},
      {"array_retry",
       [](Mp& d) { d.arr(4).s("RATE_LIMITED").s("m").nil().map(1).s("retry_after_ms").u(1500); },
       ErrorCode::RateLimited},
      {"details_nil",
       [](Mp& d) { d.map(3).s("code").s("FORBIDDEN").s("message").s("m").s("details").nil(); },
       ErrorCode::Forbidden},
      {"no_code", [](Mp& d) { d.map(1).s("message").s("m"); }, std::nullopt,
       "missing field `code`"},
      {"no_message", [](Mp& d) { d.map(1).s("code").s("CONFLICT"); }, std::nullopt,
       "missing field `message`"},
      {"empty", [](Mp& d) { d.map(0); }, std::nullopt, "missing field `code`"},
      {"array_1", [](Mp& d) { d.arr(1).s("RATE_LIMITED"); }, std::nullopt, "invalid length 1"},
      {"code_twice",
       [](Mp& d) { d.map(3).s("code").s("MOVED").s("code").s("MOVED").s("message").s("m"); },
       std::nullopt, "duplicate field `code`"},
      {"code_true", [](Mp& d) { d.map(2).s("code").b(true).s("message").s("m"); }, std::nullopt,
       "decode: "},
      {"code_nil", [](Mp& d) { d.map(2).s("code").nil().s("message").s("m"); }, std::nullopt,
       "decode: "},
      {"code_negative", [](Mp& d) { d.map(2).s("code").i(-1).s("message").s("m"); }, std::nullopt,
       "decode: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These frames carry an `r`, so each row that decodes also shows that the number comes through
    // next to an error payload.
    auto f = decode_frame_message(frame_r("error", 3, c.d));
    if (!c.code) {
      ASSERT_FALSE(f);
      EXPECT_NE(f.error().text().find(c.error), std::string::npos) << f.error().text();
      // A refused row has no frame, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(f->r, 3u);
    const auto* e = f->frame.get<ServerFrameType::Error>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, *c.code);
  }
  // Row 7, array_retry: the nil at its third position must read as no request_id, and its details
  // must hold the 1500 ms. It is sent without `r` this time, which an error frame also permits.
  auto retry = ok(frame("error", cases[7].d));
  const auto* e = retry.frame.get<ServerFrameType::Error>();
  EXPECT_EQ(e->request_id, std::nullopt);
  ASSERT_TRUE(e->details);
  EXPECT_EQ(e->details->retry_after_ms, 1500u);
  auto member = ok(frame("error", cases[0].d));
  // Starts from default details and sets only the channel, so the comparison also fails if
  // decoding fills any other detail that the payload did not send.
  model::ErrorDetails only_channel;
  only_channel.channel = id(C);
  EXPECT_EQ(member.frame.get<ServerFrameType::Error>()->details, only_channel);
}

}  // namespace server_frame_tables
}  // namespace tressavo::core::protocol

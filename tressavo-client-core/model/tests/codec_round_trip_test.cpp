// A record with every presence kind and an enum with a fallback, written to MessagePack, JSON
// text and a JSON tree and read back from each.
#include <gtest/gtest.h>

#include "tressavo/core/model/codec.hpp"

namespace {
using namespace tressavo::core;
using tressavo::common::Timestamp;
using tressavo::common::Uuid;

// Unknown is what an unrecognised name would become; the test uses B, a named value that has to
// come back unchanged.
enum class Kind2 { A, B, Unknown };
constexpr auto wire_enum(wire::Tag<Kind2>) {
  return wire::enum_spec<Kind2>("Kind2",
                                {{Kind2::A, "a"}, {Kind2::B, "b"}, {Kind2::Unknown, "unknown"}})
      .with_fallback(Kind2::Unknown);
}

struct RoundTripInner {
  std::string s;
  friend bool operator==(const RoundTripInner&, const RoundTripInner&) = default;
};
constexpr auto wire_schema(wire::Tag<RoundTripInner>) {
  using namespace wire::fields;
  // The table's name differs from the C++ type's name; it is the one that error messages show.
  return wire::record("Inner", req("s", &RoundTripInner::s));
}

// Equality is defaulted and covers every member, so a field added here is compared without a
// change to the test, but it also needs an entry in the table below, or a set value is lost on the
// way.
struct Rec {
  Uuid id;
  std::optional<std::uint64_t> opt_n;
  std::uint32_t n = 0;
  bool f = false;
  std::vector<RoundTripInner> list;
  Kind2 k = Kind2::A;
  Timestamp at;
  std::optional<std::string> nil_s;
  friend bool operator==(const Rec&, const Rec&) = default;
};
constexpr auto wire_schema(wire::Tag<Rec>) {
  using namespace wire::fields;
  return wire::record("Rec", req("id", &Rec::id), opt("opt_n", &Rec::opt_n), req("n", &Rec::n),
                      flag("f", &Rec::f), dflt("list", &Rec::list).when_not_empty(),
                      req("k", &Rec::k), req("at", &Rec::at), opt_nil("nil_s", &Rec::nil_s));
}

TEST(CodecRoundTrip, RoundTrip) {
  // opt_n and nil_s stay unset, so the trip also covers absent values: both must come back empty,
  // however they were written.
  Rec r;
  r.id = *Uuid::parse("0190b6a2-1c3d-7e4f-8a9b-0c1d2e3f4a5b");
  r.n = 300;
  r.f = true;
  r.list = {{"x"}, {"y"}};
  r.k = Kind2::B;
  // The microseconds do not end in zeros, so a text form that dropped fraction digits would fail
  // the comparison.
  r.at = Timestamp{1'700'000'000'123'456};
  auto bytes = encode_msgpack(r);
  auto back = decode_msgpack<Rec>(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  auto text = encode_json_text(r);
  auto jback = decode_json_text<Rec>(text);
  ASSERT_TRUE(jback) << jback.error() << " " << text;
  EXPECT_EQ(*jback, r);
  // The tree holds its keys sorted, not in declaration order, so this read depends on finding
  // fields by name.
  auto tree = encode_json_value(r);
  auto tback = decode_json_value<Rec>(tree);
  ASSERT_TRUE(tback) << tback.error();
  EXPECT_EQ(*tback, r);
  std::cout << text << "\n" << tree.dump() << "\n";
}
}  // namespace

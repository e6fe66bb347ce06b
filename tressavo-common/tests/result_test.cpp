/*
 * Pins down how Result and the TRY and TRY_VOID macros behave where callers meet them: early
 * return, error conversion, exchange with std::expected, comparison and the monadic calls. The
 * small functions below form chains for this: parse_digit fails with Failure, sum_of_two unwraps
 * it through TRY and returns Wider, and describe_even does the same over check_even, which has no
 * value to give. Their error codes carry the refused input, so a test can tell which step failed.
 */
#include "tressavo/common/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
using tressavo::common::Result;

struct Failure {
  int code = 0;
  bool operator==(const Failure&) const = default;
};
// A wider error a lower layer's failure converts into, as a module's edge does.
struct Wider {
  int code = 0;
  // The conversion is implicit because the return inside TRY has to turn a Failure into a Wider by
  // itself. Adding 100 makes it visible: 'x' is 120, so the caller sees 220, while a skipped
  // conversion would leave 120.
  Wider(Failure f) : code(f.code + 100) {}  // NOLINT: implicit on purpose
};

Result<int, Failure> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(Failure{c});
  return c - '0';
}

Result<int, Wider> sum_of_two(const char* s) {
  // The terminating null is not a digit, so an empty or one-character string returns an error here
  // or on the next line, before anything past its end is read.
  auto a = TRY(parse_digit(s[0]));
  auto b = TRY(parse_digit(s[1]));
  return a + b;
}

Result<void, Failure> check_even(int v) {
  if (v % 2 != 0) return std::unexpected(Failure{v});
  return {};
}

Result<std::string, Failure> describe_even(int v) {
  TRY_VOID(check_even(v));
  return std::to_string(v) + " is even";
}

TEST(Result, TryYieldsTheValueOrReturnsTheConvertedError) {
  struct Case {
    const char* text;
    int value;  // -1: an error
    int code;
  };
  // -1 can mark an error row because two digits add up to between 0 and 18.
  const Case cases[] = {{"34", 7, 0}, {"x4", -1, 'x' + 100}, {"3y", -1, 'y' + 100}};
  for (const auto& c : cases) {
    auto r = sum_of_two(c.text);
    ASSERT_EQ(r.has_value(), c.value >= 0) << c.text;
    if (r) {
      EXPECT_EQ(*r, c.value) << c.text;
    } else {
      EXPECT_EQ(r.error().code, c.code) << c.text;
    }
  }
  EXPECT_EQ(describe_even(4), std::string("4 is even"));
  EXPECT_EQ(describe_even(3).error(), Failure{3});
}

TEST(Result, TryMovesAMoveOnlyValue) {
  // The return type has to be spelled out, since the two returns have different types and could
  // not be deduced.
  auto make = [](bool ok) -> Result<std::unique_ptr<int>, Failure> {
    if (!ok) return std::unexpected(Failure{1});
    return std::make_unique<int>(5);
  };
  auto use = [&](bool ok) -> Result<int, Failure> {
    // A unique_ptr cannot be copied, so this compiles only if TRY moves the value out of the
    // temporary Result.
    auto p = TRY(make(ok));
    return *p;
  };
  EXPECT_EQ(use(true), 5);
  EXPECT_EQ(use(false).error(), Failure{1});
}

// Code that still spells std::expected passes it in and takes a Result out.
std::expected<int, Failure> plain(bool ok) {
  if (!ok) return std::unexpected(Failure{2});
  return 9;
}

TEST(Result, ConvertsToAndFromStdExpected) {
  Result<int, Failure> r = plain(true);
  EXPECT_EQ(r, 9);
  Result<int, Failure> e = plain(false);
  EXPECT_EQ(e, std::unexpected(Failure{2}));
  std::expected<int, Failure> back = r;
  EXPECT_EQ(back, 9);
  Result<void, Failure> ok;
  std::expected<void, Failure> ok_back = ok;
  EXPECT_TRUE(ok_back.has_value());
  Result<long, Failure> wider = r;
  EXPECT_EQ(*wider, 9L);
  // TRY takes a plain std::expected as well.
  auto doubled = [](bool ok) -> Result<int, Wider> { return TRY(plain(ok)) * 2; };
  EXPECT_EQ(*doubled(true), 18);
  EXPECT_EQ(doubled(false).error().code, 102);
}

TEST(Result, ComparesLikeStdExpected) {
  using R = Result<int, Failure>;
  using V = Result<void, Failure>;
  EXPECT_EQ(R(1), R(1));
  EXPECT_NE(R(1), R(2));
  // The payload is 1 on both sides, yet a value and an error must differ.
  EXPECT_NE(R(1), R(std::unexpected(Failure{1})));
  EXPECT_EQ(R(std::unexpected(Failure{1})), R(std::unexpected(Failure{1})));
  EXPECT_EQ(V(), V());
  EXPECT_NE(V(), V(std::unexpect, Failure{1}));
  // A Result of bool is a value, not a truth test of the other Result.
  using B = Result<bool, Failure>;
  EXPECT_NE(B(false), B(std::unexpected(Failure{0})));
  B copy = B(false);
  EXPECT_TRUE(copy.has_value());
  EXPECT_FALSE(*copy);
}

TEST(Result, MonadicOperationsGiveResults) {
  auto half = [](int v) -> Result<int, Failure> {
    if (v % 2 != 0) return std::unexpected(Failure{v});
    return v / 2;
  };
  Result<int, Failure> eight = 8;
  Result<int, Failure> odd = std::unexpected(Failure{3});

  // 8 becomes 4 and then 2. The static_assert holds the chain to Result, so that further calls and
  // TRY see the same type.
  auto quarter = eight.and_then(half).and_then(half);
  static_assert(std::is_same_v<decltype(quarter), Result<int, Failure>>);
  EXPECT_EQ(quarter, 2);
  Result<int, Failure> six = 6;
  // 6 halves to 3, which the second call refuses, so the error arises midway in the chain.
  EXPECT_EQ(six.and_then(half).and_then(half).error(), Failure{3});
  EXPECT_EQ(odd.and_then(half).error(), Failure{3});

  auto text = eight.transform([](int v) { return std::to_string(v); });
  static_assert(std::is_same_v<decltype(text), Result<std::string, Failure>>);
  EXPECT_EQ(text, std::string("8"));
  EXPECT_EQ(odd.transform([](int v) { return v + 1; }).error(), Failure{3});

  // or_else may change the error type but keeps the value type: code 3 is recovered as the value
  // 30. On a Result that holds a value the function's 0 must not appear, and 8 passes through.
  auto recovered = odd.or_else([](Failure f) -> Result<int, std::string> { return f.code * 10; });
  EXPECT_EQ(recovered, 30);
  EXPECT_EQ(eight.or_else([](Failure) -> Result<int, std::string> { return 0; }), 8);

  auto named = odd.transform_error([](Failure f) { return std::to_string(f.code); });
  static_assert(std::is_same_v<decltype(named), Result<int, std::string>>);
  EXPECT_EQ(named.error(), "3");
  EXPECT_EQ(eight.transform_error([](Failure) { return 0; }), 8);

  // On Result<void, E> the continuations take nothing; a moved-from Result hands its value on.
  Result<void, Failure> done;
  EXPECT_EQ(done.and_then([] { return Result<int, Failure>(1); }), 1);
  EXPECT_EQ(done.transform([] { return 2; }), 2);
  auto owned = Result<std::unique_ptr<int>, Failure>(std::make_unique<int>(4));
  // Without std::move the pointer would have to be copied into the by-value parameter, which does
  // not compile.
  EXPECT_EQ(std::move(owned).transform([](std::unique_ptr<int> p) { return *p; }), 4);
}
}  // namespace

#pragma once
// Failures are values: every fallible operation returns std::expected<T, E>.
#include <expected>
#include <utility>

namespace tressavo::common {

template <class T, class E>
using Result = std::expected<T, E>;

}  // namespace tressavo::common

// TRY(expr): evaluates expr (a std::expected); on error returns the error from the enclosing
// function (converted to its error type), otherwise yields the value. GCC/Clang statement
// expression, so the happy path stays straight.
#define TRESSAVO_TRY_CONCAT_(a, b) a##b
#define TRESSAVO_TRY_NAME_(n) TRESSAVO_TRY_CONCAT_(try_result_, n)
#define TRY(...)                                                                  \
  ({                                                                              \
    auto&& TRESSAVO_TRY_NAME_(__LINE__) = (__VA_ARGS__);                          \
    if (!TRESSAVO_TRY_NAME_(__LINE__).has_value())                                \
      return ::std::unexpected(std::move(TRESSAVO_TRY_NAME_(__LINE__)).error());  \
    std::move(TRESSAVO_TRY_NAME_(__LINE__)).value();                              \
  })

// TRY_VOID(expr): the same for std::expected<void, E>.
#define TRY_VOID(...)                                                             \
  do {                                                                            \
    auto&& TRESSAVO_TRY_NAME_(__LINE__) = (__VA_ARGS__);                          \
    if (!TRESSAVO_TRY_NAME_(__LINE__).has_value())                                \
      return ::std::unexpected(std::move(TRESSAVO_TRY_NAME_(__LINE__)).error());  \
  } while (0)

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

// TRY_VOID(expr): the same for std::expected<void, E>, or for any std::expected whose value is not
// wanted here (a named one keeps its value for later use).
#define TRY_VOID(...)                                                             \
  do {                                                                            \
    auto&& TRESSAVO_TRY_NAME_(__LINE__) = (__VA_ARGS__);                          \
    if (!TRESSAVO_TRY_NAME_(__LINE__).has_value())                                \
      return ::std::unexpected(std::move(TRESSAVO_TRY_NAME_(__LINE__)).error());  \
  } while (0)

// The same for coroutines, whose early return must be a co_return: a statement expression cannot
// hold one, so these are statements. CO_TRY(decl, expr); declares `decl` (e.g. `auto x`) in the
// enclosing scope from the value of expr, or co_returns its error; CO_TRY_VOID(expr); only checks.
// The expression is held by its own kind (a value stays a value, a named one is referred to), so
// no temporary is kept alive across later suspensions. Write an awaited call on a line of its own
// when its arguments are temporaries: `auto r = co_await f(); CO_TRY(auto x, std::move(r));`.
#define TRESSAVO_CO_TRY_(name, decl, ...)                                          \
  decltype(auto) name = (__VA_ARGS__);                                             \
  if (!name.has_value()) co_return ::std::unexpected(std::move(name).error());     \
  decl = std::move(name).value()
#define CO_TRY(decl, ...) TRESSAVO_CO_TRY_(TRESSAVO_TRY_NAME_(__LINE__), decl, __VA_ARGS__)

#define CO_TRY_VOID(...)                                                            \
  do {                                                                              \
    decltype(auto) TRESSAVO_TRY_NAME_(__LINE__) = (__VA_ARGS__);                    \
    if (!TRESSAVO_TRY_NAME_(__LINE__).has_value())                                  \
      co_return ::std::unexpected(std::move(TRESSAVO_TRY_NAME_(__LINE__)).error()); \
  } while (0)

#pragma once
// Failures are values: every fallible operation returns Result<T, E>, a std::expected<T, E> that
// may not be dropped. (libstdc++ 12 does not mark std::expected [[nodiscard]], so a call whose
// failure nobody looks at would compile silently; the build turns the warning into an error.)
#include <expected>
#include <type_traits>
#include <utility>

namespace tressavo::common {

template <class T, class E>
class [[nodiscard]] Result;

namespace result_detail {
template <class R>
inline constexpr bool is_result = false;
template <class T, class E>
inline constexpr bool is_result<Result<T, E>> = true;
template <class T, class E>
inline constexpr bool is_result<std::expected<T, E>> = true;
template <class U>
inline constexpr bool is_unexpected = false;
template <class G>
inline constexpr bool is_unexpected<std::unexpected<G>> = true;

// What a continuation returns, as a Result (a plain std::expected one is taken as the same).
template <class R>
struct as_result;
template <class T, class E>
struct as_result<Result<T, E>> {
  using type = Result<T, E>;
};
template <class T, class E>
struct as_result<std::expected<T, E>> {
  using type = Result<T, E>;
};
}  // namespace result_detail

// Everything of std::expected (its constructors, has_value, value, error, *, ->, value_or,
// comparisons) plus a std::expected of the same types converting in both directions, so code
// that still spells std::expected mixes freely with ours. The monadic operations, which g++ 12's
// library lacks, are here and give a Result back.
template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  template <class U>
  using rebind = Result<U, E>;

  constexpr Result() = default;
  constexpr Result(const Base& other) : Base(other) {}
  constexpr Result(Base&& other) noexcept(std::is_nothrow_move_constructible_v<Base>)
      : Base(std::move(other)) {}

  // f(value) -> Result<U, E>; an error passes through unchanged.
  template <class F>
  constexpr auto and_then(F&& f) const& {
    return bind_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto and_then(F&& f) && {
    return bind_(std::move(*this), std::forward<F>(f));
  }
  // f(value) -> U, giving Result<U, E>.
  template <class F>
  constexpr auto transform(F&& f) const& {
    return map_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform(F&& f) && {
    return map_(std::move(*this), std::forward<F>(f));
  }
  // f(error) -> Result<T, G>; a value passes through unchanged.
  template <class F>
  constexpr auto or_else(F&& f) const& {
    return recover_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto or_else(F&& f) && {
    return recover_(std::move(*this), std::forward<F>(f));
  }
  // f(error) -> G, giving Result<T, G>.
  template <class F>
  constexpr auto transform_error(F&& f) const& {
    return map_error_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform_error(F&& f) && {
    return map_error_(std::move(*this), std::forward<F>(f));
  }

 private:
  template <class Self, class F>
  static constexpr auto bind_(Self&& self, F&& f) {
    if constexpr (std::is_void_v<T>) {
      using R = typename result_detail::as_result<std::remove_cvref_t<decltype(f())>>::type;
      if (!self.has_value()) return R(std::unexpect, std::forward<Self>(self).error());
      return R(std::forward<F>(f)());
    } else {
      using R = typename result_detail::as_result<
          std::remove_cvref_t<decltype(f(*std::forward<Self>(self)))>>::type;
      if (!self.has_value()) return R(std::unexpect, std::forward<Self>(self).error());
      return R(std::forward<F>(f)(*std::forward<Self>(self)));
    }
  }
  template <class Self, class F>
  static constexpr auto map_(Self&& self, F&& f) {
    if constexpr (std::is_void_v<T>) {
      using U = std::remove_cv_t<decltype(f())>;
      if (!self.has_value()) return Result<U, E>(std::unexpect, std::forward<Self>(self).error());
      if constexpr (std::is_void_v<U>) {
        std::forward<F>(f)();
        return Result<U, E>();
      } else {
        return Result<U, E>(std::in_place, std::forward<F>(f)());
      }
    } else {
      using U = std::remove_cv_t<decltype(f(*std::forward<Self>(self)))>;
      if (!self.has_value()) return Result<U, E>(std::unexpect, std::forward<Self>(self).error());
      if constexpr (std::is_void_v<U>) {
        std::forward<F>(f)(*std::forward<Self>(self));
        return Result<U, E>();
      } else {
        return Result<U, E>(std::in_place, std::forward<F>(f)(*std::forward<Self>(self)));
      }
    }
  }
  template <class Self, class F>
  static constexpr auto recover_(Self&& self, F&& f) {
    using R = typename result_detail::as_result<
        std::remove_cvref_t<decltype(f(std::forward<Self>(self).error()))>>::type;
    if (!self.has_value()) return R(std::forward<F>(f)(std::forward<Self>(self).error()));
    if constexpr (std::is_void_v<T>) {
      return R();
    } else {
      return R(std::in_place, *std::forward<Self>(self));
    }
  }
  template <class Self, class F>
  static constexpr auto map_error_(Self&& self, F&& f) {
    using G = std::remove_cv_t<decltype(f(std::forward<Self>(self).error()))>;
    if (!self.has_value()) {
      return Result<T, G>(std::unexpect, std::forward<F>(f)(std::forward<Self>(self).error()));
    }
    if constexpr (std::is_void_v<T>) {
      return Result<T, G>();
    } else {
      return Result<T, G>(std::in_place, *std::forward<Self>(self));
    }
  }
};

// Comparisons as std::expected's, with both sides deduced: a Result on the left is then an exact
// match (the base's operators would need a derived-to-base step and tie with their own reversed
// forms, and the comparison with a plain value would take a second Result for a value).
template <class T1, class E1, class T2, class E2>
constexpr bool operator==(const Result<T1, E1>& x, const Result<T2, E2>& y) {
  return static_cast<const std::expected<T1, E1>&>(x) ==
         static_cast<const std::expected<T2, E2>&>(y);
}
template <class T, class E, class G>
constexpr bool operator==(const Result<T, E>& x, const std::unexpected<G>& e) {
  return !x.has_value() && bool(x.error() == e.error());
}
template <class T, class E, class U>
requires(!std::is_void_v<T> && !result_detail::is_result<U> &&
         !result_detail::is_unexpected<U>) constexpr bool
operator==(const Result<T, E>& x, const U& v) {
  return x.has_value() && bool(*x == v);
}

}  // namespace tressavo::common

// TRY(expr): evaluates expr (a Result or std::expected); on error returns the error from the
// enclosing function (converted to its error type), otherwise yields the value:
// `auto rows = TRY(load(conn));`. A GCC/Clang statement expression, so the happy path stays
// straight.
#define TRESSAVO_TRY_CONCAT_(a, b) a##b
#define TRESSAVO_TRY_NAME_(n) TRESSAVO_TRY_CONCAT_(try_result_, n)
#define TRY(...)                                                                  \
  ({                                                                              \
    auto&& TRESSAVO_TRY_NAME_(__LINE__) = (__VA_ARGS__);                          \
    if (!TRESSAVO_TRY_NAME_(__LINE__).has_value())                                \
      return ::std::unexpected(std::move(TRESSAVO_TRY_NAME_(__LINE__)).error());  \
    std::move(TRESSAVO_TRY_NAME_(__LINE__)).value();                              \
  })

// TRY_VOID(expr): the same for Result<void, E>, or for any Result whose value is not wanted here.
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

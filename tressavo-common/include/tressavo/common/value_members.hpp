#pragma once
// The special members of a struct holding a large std::variant, declared in its header and
// defined once in its library. Left implicit, every unit that copies, moves, destroys or compares
// one instantiates the variant's visit tables for every alternative again, which is most of what
// an -O0 build spends its time on.
//
// The usual case, a default-constructible, copyable struct compared as a whole:
//   TRESSAVO_VALUE_TYPE(X);               in the struct, after its `Value value;`
//   TRESSAVO_VALUE_TYPE_DEFAULT(X);       in one .cpp of the library
// Otherwise, in the struct:
//   X();                                   where it is default-constructible
//   TRESSAVO_VALUE_FROM_ALTERNATIVES(X)     X{X::Alt{...}} as when it was an aggregate
//   TRESSAVO_VALUE_COPY_MOVE(X);            or TRESSAVO_VALUE_MOVE_ONLY(X);
//   bool operator==(const X&) const;        where it is compared
// and in the .cpp:
//   X::X() = default;
//   TRESSAVO_VALUE_COPY_MOVE_DEFAULT(X, X::Value)   or TRESSAVO_VALUE_MOVE_ONLY_DEFAULT
//   bool X::operator==(const X&) const = default;
#include <type_traits>
#include <utility>

// Implicit from anything one alternative of the member `value` (of type `Value`) is built from.
// The own-type test comes first so that copying never asks the variant about X.
#define TRESSAVO_VALUE_FROM_ALTERNATIVES(X)                                                     \
  template <class V_>                                                                           \
  requires(!std::is_same_v<std::remove_cvref_t<V_>, X> && std::is_constructible_v<Value, V_&&>) \
      X(V_&& v)                                                                                 \
      : value(std::forward<V_>(v)) {} /* NOLINT(google-explicit-constructor) */

#define TRESSAVO_VALUE_COPY_MOVE(X) \
  X(const X&);                      \
  X(X&&) noexcept;                  \
  X& operator=(const X&);           \
  X& operator=(X&&) noexcept;       \
  ~X()

#define TRESSAVO_VALUE_MOVE_ONLY(X) \
  X(const X&) = delete;             \
  X(X&&) noexcept;                  \
  X& operator=(const X&) = delete;  \
  X& operator=(X&&) noexcept;       \
  ~X()

// The moves are declared noexcept so that vectors of X grow by moving; V, the variant, must
// move without throwing for that to be true.
#define TRESSAVO_VALUE_NOTHROW_MOVES(X, V)                                                       \
  static_assert(std::is_nothrow_move_constructible_v<V> && std::is_nothrow_move_assignable_v<V>, \
                #X " is declared to move without throwing");                                     \
  X::X(X&&) noexcept = default;                                                                  \
  X& X::operator=(X&&) noexcept = default;                                                       \
  X::~X() = default

#define TRESSAVO_VALUE_COPY_MOVE_DEFAULT(X, V) \
  X::X(const X&) = default;                    \
  X& X::operator=(const X&) = default;         \
  TRESSAVO_VALUE_NOTHROW_MOVES(X, V)

#define TRESSAVO_VALUE_MOVE_ONLY_DEFAULT(X, V) TRESSAVO_VALUE_NOTHROW_MOVES(X, V)

#define TRESSAVO_VALUE_TYPE(X)        \
  X();                                \
  TRESSAVO_VALUE_FROM_ALTERNATIVES(X) \
  TRESSAVO_VALUE_COPY_MOVE(X);        \
  bool operator==(const X&) const

#define TRESSAVO_VALUE_TYPE_DEFAULT(X)           \
  X::X() = default;                              \
  TRESSAVO_VALUE_COPY_MOVE_DEFAULT(X, X::Value); \
  bool X::operator==(const X&) const = default

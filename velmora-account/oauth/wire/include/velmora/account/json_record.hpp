#pragma once
// A strict reader for the flat JSON objects identity providers send (discovery document, token
// and error replies, device grant, userinfo, introspection). Unknown members are skipped, a
// repeated member or a missing required one is an error, nothing may follow the object.
//
// Error texts never quote a value: these bodies carry tokens and codes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/common/secret.hpp"

namespace velmora::account {

template <class T>
struct JsonField {
  using Secret = tressavo::common::Secret;
  using Member = std::variant<std::string T::*, std::optional<std::string> T::*, Secret T::*,
                              std::optional<Secret> T::*, std::uint64_t T::*,
                              std::optional<std::uint64_t> T::*, std::optional<std::int64_t> T::*,
                              bool T::*, std::optional<bool> T::*>;
  std::string_view name;
  Member member;
};

namespace json_record_detail {

// One top-level member as read: its kind and, for scalars, its value. Nested arrays and objects
// are skipped and only their kind is kept.
struct Scalar {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  std::string text;
};

struct Member {
  std::string key;
  Scalar value;
};

// Parses `body` as one JSON object; `record` names it in errors ("struct TokenResponse").
tressavo::common::Result<std::vector<Member>, std::string> read_members(std::string_view body,
                                                                        std::string_view record);
std::string_view kind_name(Scalar::Kind kind);
std::string invalid_type(const Scalar& value, std::string_view expected, std::string_view field);

}  // namespace json_record_detail

// Decodes `body` into a T by its field table. The error is the reader's text alone; callers
// put their own prefix ("token: ", "discovery: ") before it.
template <class T>
tressavo::common::Result<T, std::string> decode_json_record(std::string_view body,
                                                            std::string_view record,
                                                            std::span<const JsonField<T>> fields) {
  using namespace json_record_detail;
  using Kind = Scalar::Kind;
  auto members = TRY(read_members(body, record));
  T out{};
  std::vector<bool> seen(fields.size(), false);
  for (auto& m : members) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != m.key) ++i;
    if (i == fields.size()) continue;
    if (seen[i]) return std::unexpected("duplicate field `" + m.key + "`");
    seen[i] = true;
    const Scalar& v = m.value;
    std::optional<std::string> error;
    std::visit(
        [&](auto ptr) {
          using M = std::remove_reference_t<decltype(out.*ptr)>;
          auto& dst = out.*ptr;
          constexpr bool optional = !std::is_same_v<M, std::string> &&
                                    !std::is_same_v<M, tressavo::common::Secret> &&
                                    !std::is_same_v<M, std::uint64_t> && !std::is_same_v<M, bool>;
          if (v.kind == Kind::Null && optional) return;  // null reads as absent
          if constexpr (std::is_same_v<M, std::string> ||
                        std::is_same_v<M, std::optional<std::string>>) {
            if (v.kind != Kind::String) {
              error = invalid_type(v, "a string", m.key);
              return;
            }
            dst = v.text;
          } else if constexpr (std::is_same_v<M, tressavo::common::Secret> ||
                               std::is_same_v<M, std::optional<tressavo::common::Secret>>) {
            if (v.kind != Kind::String) {
              error = invalid_type(v, "a string", m.key);
              return;
            }
            dst = tressavo::common::Secret(v.text);
          } else if constexpr (std::is_same_v<M, std::uint64_t> ||
                               std::is_same_v<M, std::optional<std::uint64_t>>) {
            if (v.kind != Kind::Unsigned) {
              error = invalid_type(v, "u64", m.key);
              return;
            }
            dst = v.unsigned_value;
          } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
            if (v.kind == Kind::Signed) {
              dst = v.signed_value;
            } else if (v.kind == Kind::Unsigned &&
                       v.unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
              dst = static_cast<std::int64_t>(v.unsigned_value);
            } else {
              error = invalid_type(v, "i64", m.key);
            }
          } else {
            if (v.kind != Kind::Bool) {
              error = invalid_type(v, "a boolean", m.key);
              return;
            }
            dst = v.boolean;
          }
        },
        fields[i].member);
    if (error) return std::unexpected(std::move(*error));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen[i]) continue;
    const bool required = std::visit(
        [&](auto ptr) {
          using M = std::remove_reference_t<decltype(out.*ptr)>;
          return std::is_same_v<M, std::string> || std::is_same_v<M, tressavo::common::Secret> ||
                 std::is_same_v<M, std::uint64_t> || std::is_same_v<M, bool>;
        },
        fields[i].member);
    if (required) return std::unexpected("missing field `" + std::string(fields[i].name) + "`");
  }
  return out;
}

}  // namespace velmora::account

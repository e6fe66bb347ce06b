/*
 * Defines directory records as plain values, each with a constexpr overload that binds wire names
 * to its members or enumerators. The wire::Tag<T> parameter sets the overloads apart. Members held
 * in std::optional are declared with opt, the others with req. The records nest: a UserList holds
 * Users, each with a Role and perhaps a UserStatus, while a UserGroup refers to people by id
 * alone.
 */
#pragma once
// People of the organisation's directory: the user record with its role and custom status, the
// directory page and the user groups.
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::model {

using common::Timestamp;
using common::Uuid;

enum class Role { owner, admin, member, guest };

// An enumerator added to Role needs its text listed here too; nothing derives it from the
// enumerator's name.
constexpr auto wire_enum(wire::Tag<Role>) {
  return wire::enum_spec<Role>("Role", {{Role::owner, "owner"},
                                        {Role::admin, "admin"},
                                        {Role::member, "member"},
                                        {Role::guest, "guest"}});
}

// A custom status. All three absent is a valid (empty) status, distinct from no status.
struct UserStatus {
  std::optional<std::string> text;
  std::optional<std::string> emoji;
  std::optional<Timestamp> until;
  bool operator==(const UserStatus&) const = default;
};

constexpr auto wire_schema(wire::Tag<UserStatus>) {
  using namespace wire::fields;
  return wire::record("UserStatus", opt("text", &UserStatus::text),
                      opt("emoji", &UserStatus::emoji), opt("until", &UserStatus::until));
}

struct User {
  Uuid id;
  std::string display_name;
  std::string email;
  // A User built in code starts as a member with enabled false; the schema lists both as req, not
  // opt.
  Role role = Role::member;
  std::optional<UserStatus> status;
  std::optional<std::string> timezone;
  std::optional<std::string> avatar_url;
  bool enabled = false;
  bool operator==(const User&) const = default;
};

constexpr auto wire_schema(wire::Tag<User>) {
  using namespace wire::fields;
  return wire::record("User", req("id", &User::id), req("display_name", &User::display_name),
                      req("email", &User::email), req("role", &User::role),
                      opt("status", &User::status), opt("timezone", &User::timezone),
                      opt("avatar_url", &User::avatar_url), req("enabled", &User::enabled));
}

// One page of the directory; no cursor means the last page.
struct UserList {
  std::vector<User> users;
  // An empty string still counts as a cursor here, so test for presence, not for length.
  std::optional<std::string> next_cursor;
  bool operator==(const UserList&) const = default;
};

constexpr auto wire_schema(wire::Tag<UserList>) {
  using namespace wire::fields;
  return wire::record("UserList", req("users", &UserList::users),
                      opt("next_cursor", &UserList::next_cursor));
}

struct UserGroup {
  Uuid id;
  std::string handle;
  std::string name;
  std::vector<Uuid> members;
  // Vectors compare in order, so groups listing members {a, b} and {b, a} are unequal.
  bool operator==(const UserGroup&) const = default;
};

constexpr auto wire_schema(wire::Tag<UserGroup>) {
  using namespace wire::fields;
  return wire::record("UserGroup", req("id", &UserGroup::id), req("handle", &UserGroup::handle),
                      req("name", &UserGroup::name), req("members", &UserGroup::members));
}

// Unlike UserList this has no cursor field, so it cannot tell a reader that more groups follow.
struct UserGroupList {
  std::vector<UserGroup> groups;
  bool operator==(const UserGroupList&) const = default;
};

constexpr auto wire_schema(wire::Tag<UserGroupList>) {
  using namespace wire::fields;
  return wire::record("UserGroupList", req("groups", &UserGroupList::groups));
}

}  // namespace tressavo::core::model

/*
 * Nests the directory's User, a CompanySummary and Prefs in one record, Me, so a change to User's
 * wire form also changes Me. Uuid and Timestamp can be written unqualified because user.hpp
 * declares them in this namespace.
 */
#pragma once
// The signed-in user's own profile and the summary of their organisation.
#include <optional>
#include <string>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/prefs.hpp"
#include "tressavo/core/model/user.hpp"

namespace tressavo::core::model {

struct CompanySummary {
  Uuid id;
  std::string slug;
  std::string name;
  std::optional<std::string> logo;
  bool operator==(const CompanySummary&) const = default;
};

constexpr auto wire_schema(wire::Tag<CompanySummary>) {
  using namespace wire::fields;
  return wire::record("CompanySummary", req("id", &CompanySummary::id),
                      req("slug", &CompanySummary::slug), req("name", &CompanySummary::name),
                      opt("logo", &CompanySummary::logo));
}

struct Me {
  User user;
  CompanySummary company;
  Prefs prefs;
  // Nothing here clears the value once its time has passed, so present does not by itself mean
  // still running.
  std::optional<Timestamp> dnd_until;
  Uuid device_id;
  Timestamp refresh_deadline;
  // Recurses into user, company and prefs, so a changed timezone alone makes two Me values
  // unequal.
  bool operator==(const Me&) const = default;
};

constexpr auto wire_schema(wire::Tag<Me>) {
  using namespace wire::fields;
  return wire::record("Me", req("user", &Me::user), req("company", &Me::company),
                      req("prefs", &Me::prefs), opt("dnd_until", &Me::dnd_until),
                      req("device_id", &Me::device_id),
                      req("refresh_deadline", &Me::refresh_deadline));
}

}  // namespace tressavo::core::model

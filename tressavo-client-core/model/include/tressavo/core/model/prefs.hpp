#pragma once
// The signed-in user's server-side preferences; also the body of a preferences update.
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::model {

struct Prefs {
  std::vector<std::string> keywords;  // words that notify like a mention
  bool mail_digest = false;
  std::optional<std::string> timezone;
  bool operator==(const Prefs&) const = default;
};

constexpr auto wire_schema(wire::Tag<Prefs>) {
  using namespace wire::fields;
  return wire::record("Prefs", req("keywords", &Prefs::keywords),
                      req("mail_digest", &Prefs::mail_digest), opt("timezone", &Prefs::timezone));
}

}  // namespace tressavo::core::model

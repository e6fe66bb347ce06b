#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build parts) and the one
// question the updater asks of them: is the offered release newer than the running one?
#include "tressavo/common/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tressavo::app::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::vector<std::string> build;        // ignored by precedence

  // The canonical text ("1.2.3-rc.1+abc"), safe as a single file name component.
  std::string text() const;

  friend bool operator==(const Version&, const Version&) = default;
};

// Strict: no leading zeros in numbers, no empty identifiers, only [0-9A-Za-z-] in them. A
// leading "v" is allowed, as feeds often write one.
common::Result<Version, std::string> parse_version(std::string_view text);

// Precedence order: build parts are not compared, a pre-release sorts before its release.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Only a strictly newer release is an update: a feed that serves an older (even validly
// signed) release must not be able to move the program back to it.
bool is_newer(const Version& running, const Version& offered);

}  // namespace tressavo::app::updater

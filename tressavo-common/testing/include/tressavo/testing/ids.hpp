#pragma once
// Identifiers in test fixtures, written as their canonical text.
#include <string_view>

#include "tressavo/common/uuid.hpp"

namespace tressavo::testing {

// A fixture's id; a malformed one throws, so the test fails at its line.
inline common::Uuid uuid(std::string_view text) { return common::Uuid::parse(text).value(); }

}  // namespace tressavo::testing

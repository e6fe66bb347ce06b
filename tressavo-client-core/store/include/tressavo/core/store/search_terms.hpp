#pragma once
// Turning what a person typed into safe query text: the full-text query of message search and
// the literal prefix of user search. Nothing typed can change what the query does.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tressavo::core::store {

inline constexpr std::size_t FTS_MAX_TERMS = 16;

// Words split at Unicode White_Space and ASCII punctuation, the first 16 kept, each made a
// quoted prefix phrase ("word"*), joined by spaces (implicit AND). None when no word is left.
std::optional<std::string> fts_query_from_text(std::string_view text);

// White_Space trimmed from both ends, every '%' and '_' removed. Empty when nothing is left.
std::string clean_user_query(std::string_view text);

}  // namespace tressavo::core::store

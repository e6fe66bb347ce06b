#pragma once
// Outgoing bodies: the special mentions typed as words become the dialect's tokens.
#include <string>
#include <string_view>

namespace tressavo::core::views {

// "@here"/"@hier" become "<!here>", "@channel"/"@kanaal" "<!channel>" where the word stands
// alone; code spans and fenced blocks are left as they are.
std::string rewrite_special_mentions(std::string_view body);

}  // namespace tressavo::core::views

#pragma once
// Local reads the page asks for synchronously (search, a message's source, message links) and
// the two saves to a file the user chose (a conversation export, a file download).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"

namespace tressavo::core::front {

// ---- synchronous: local data only, no network, answered as JSON text ----

// The search answer {"query","source":"local","hits","hasMore"} over every open account.
Result<std::string> search_json(Core& core, std::string_view query);
// The stored body (by seq, which wins) or a queued send's body (by key), as a JSON string.
Result<std::string> message_source_json(Core& core, const Uuid& account, const Uuid& channel,
                                        std::optional<std::uint64_t> seq, std::optional<Uuid> key);
// The message's link as a JSON string.
Result<std::string> message_link_json(Core& core, const Uuid& account, const Uuid& channel,
                                      std::uint64_t seq);
// {"accountId","channelId","seq"} of the first open account whose server the link names, or null.
std::string resolve_link_json(Core& core, std::string_view url);

}  // namespace tressavo::core::front

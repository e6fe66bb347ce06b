#pragma once
// The reading commands that ask the chat server beside the account's own data: mention
// completion (the server's user directory and the channel's bots when the local people are few)
// and the server's search. Neither changes anything on the server.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/completion.hpp"
#include "tressavo/core/views/search_hits.hpp"

namespace tressavo::core::views {

// The directory is asked only while the local people are at most this many, for this many.
inline constexpr std::size_t directory_search_below = 8;
inline constexpr std::uint64_t directory_search_limit = 20;
inline constexpr std::size_t max_bot_items = 20;
// Side lookups that the person waits for end after this long, falling back to local data.
inline constexpr std::chrono::seconds side_lookup_deadline{2};

// The account's local completion, on a copy of its state (the store is read without any lock).
common::Result<std::vector<CompletionItem>, model::CoreError> complete_mentions(
    manager::Manager& manager, const Uuid& account, const Uuid& channel, std::string_view prefix);

// The local completion, widened by the server's directory (for an "@" prefix with few local
// people, never for a guest) and followed by the channel's matching bots. Network failures and
// passed deadlines fall back to what was found locally.
boost::asio::awaitable<common::Result<std::vector<CompletionItem>, model::CoreError>>
complete_with_server(std::shared_ptr<manager::Manager> manager, Uuid account, Uuid channel,
                     std::string prefix);

// The channel's bots whose name holds the lower-cased query, sorted by name, at most 20.
std::vector<CompletionItem> bot_items(std::span<const engine::ChannelBot> bots,
                                      std::string_view lower_query);

// The server's search for the text as typed, with its "from" and "in" resolved on the account.
boost::asio::awaitable<common::Result<ServerSearchResult, model::CoreError>> search_server(
    std::shared_ptr<manager::Manager> manager, Uuid account, std::string query);

}  // namespace tressavo::core::views

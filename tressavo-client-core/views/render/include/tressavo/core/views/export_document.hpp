#pragma once
// The conversation export document "tressavo-conversation-v1": the channel's information and
// every message of its history, thread replies included, in one list ascending by sequence
// number. Messages are collected under a count and size limit, then ordered, de-duplicated and
// written with two-space indentation, keys in ascending byte order at every level.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/message.hpp"

namespace tressavo::core::views {

inline constexpr std::size_t export_max_messages = 100'000;
inline constexpr std::uint64_t export_max_bytes = 67'108'864;
inline constexpr std::string_view export_limit_text =
    "conversation exceeds the 100000 message / 64 MiB export limit";

// Offers one message: appended when the list stays within 100,000 records and the compact JSON
// of every message offered so far within 64 MiB; otherwise dropped with the limit error.
// `total` counts every offered message, duplicates and the refused one included.
common::Result<void, model::CoreError> export_channel_json(std::vector<model::Message>& list,
                                                           std::uint64_t& total,
                                                           model::Message message);

// The document's bytes; `exported_at` is the time it is assembled.
std::string build_export_document(const nlohmann::json& channel_info,
                                  std::vector<model::Message> list, common::Timestamp exported_at);

nlohmann::json write_export_message(std::span<const model::Message> messages);
std::string_view write_author_kind(model::AuthorKind kind);

}  // namespace tressavo::core::views

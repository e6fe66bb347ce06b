#pragma once
// What the channel helpers send: the people of a new conversation and the body of a new channel.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/rest/bodies.hpp"

namespace tressavo::core::manager {

inline constexpr std::size_t MAX_CONVERSATION_PEOPLE = 8;

// The other people of a conversation: the ids in order, each once, without the user's own id
// (when known); one to eight of them, else CoreError::Invalid.
common::Result<std::vector<common::Uuid>, model::CoreError> conversation_people(
    std::span<const common::Uuid> user_ids, const std::optional<common::Uuid>& own_id);

// A direct conversation with one person, a group with more.
rest::NewChannelBody conversation_body(std::vector<common::Uuid> people);

// A channel the user creates.
struct NewChannel {
  std::string name;
  std::optional<std::string> topic;
  bool is_private = false;
  std::vector<common::Uuid> members;
};

// The name checked and normalised, the topic trimmed (sent only when something is left), the
// members sent only when there are some.
common::Result<rest::NewChannelBody, model::CoreError> create_channel_body(
    const NewChannel& input, const std::optional<common::Uuid>& source_group);

}  // namespace tressavo::core::manager

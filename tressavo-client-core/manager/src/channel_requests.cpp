/*
 * Turns user input into request bodies for new channels and conversations, with no network access
 * or shared state. For a conversation, conversation_people must clean the list before
 * conversation_body derives the kind from its length. create_channel_body validates and builds in
 * one step.
 */
#include "tressavo/core/manager/channel_requests.hpp"

#include <algorithm>

#include "tressavo/common/result.hpp"
#include "tressavo/core/model/validation.hpp"

namespace tressavo::core::manager {

using model::CoreError;

// The own id and duplicates are dropped before the size is checked. With own id A, {A, B, A, B}
// becomes {B} and passes, while {A} becomes empty and fails.
common::Result<std::vector<common::Uuid>, CoreError> conversation_people(
    std::span<const common::Uuid> user_ids, const std::optional<common::Uuid>& own_id) {
  std::vector<common::Uuid> people;
  for (const auto& id : user_ids) {
    if (own_id && id == *own_id) continue;
    if (std::find(people.begin(), people.end(), id) != people.end()) continue;
    people.push_back(id);
  }
  if (people.empty() || people.size() > MAX_CONVERSATION_PEOPLE)
    return std::unexpected(CoreError::invalid("a conversation has one to eight other people"));
  return people;
}

rest::NewChannelBody conversation_body(std::vector<common::Uuid> people) {
  rest::NewChannelBody body;
  // One person makes a dm, more make a group. The size must be read before the next line moves the
  // list away.
  body.kind = people.size() == 1 ? model::ChannelKind::dm : model::ChannelKind::group;
  body.members = std::move(people);
  return body;
}

common::Result<rest::NewChannelBody, CoreError> create_channel_body(
    const NewChannel& input, const std::optional<common::Uuid>& source_group) {
  auto name = TRY(model::validate_channel_name(input.name));
  rest::NewChannelBody body;
  body.kind = input.is_private ? model::ChannelKind::private_ : model::ChannelKind::public_;
  body.source_group = source_group;
  body.name = std::move(name);
  if (input.topic) {
    auto topic = TRY(model::validate_channel_topic(*input.topic));
    if (!topic.empty()) body.topic = std::move(topic);
  }
  if (!input.members.empty()) body.members = input.members;
  return body;
}

}  // namespace tressavo::core::manager

#pragma once
// What views and the engine's events show of people: a user's presence at a given time, and the
// person record of a user from the account's state.
#include "tressavo/common/time.hpp"
#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/protocol/server_frame_records.hpp"
#include "tressavo/core/views/payloads.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::engine {

// A user's presence as seen at `now`: an ended status loses its text and emoji, and the
// do-not-disturb and in-meeting flags hold only while their end lies ahead.
views::PresenceView presence_snapshot(const core::protocol::Presence& presence,
                                      common::Timestamp now);

// The person a user id stands for (name, avatar, guest and own-user flags), from the state's
// users map; the caller holds the state's lock or owns the data.
views::Participant person_of(const RuntimeStateData& state, const common::Uuid& user);

}  // namespace tressavo::core::engine

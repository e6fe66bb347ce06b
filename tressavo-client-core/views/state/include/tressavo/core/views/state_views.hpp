#pragma once
// Views built from an account engine's shared state. Each entry point reads the state under its
// read callback, copies what the view needs, and returns with the lock released; nothing here
// emits anything or waits while holding it.
#include <memory>
#include <optional>
#include <span>

#include "tressavo/core/engine/presence_view.hpp"
#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/completion.hpp"
#include "tressavo/core/views/local_search.hpp"
#include "tressavo/core/views/payloads.hpp"
#include "tressavo/core/views/render_context.hpp"
#include "tressavo/core/views/sidebar.hpp"

namespace tressavo::core::views {

// The caller holds the state's read lock (inside with_read) or owns a copy. `now` is taken once
// by the caller for the whole build.
RenderContext build_render_context(const engine::RuntimeStateData& state,
                                   const store::ChannelRecord* channel,
                                   std::span<const Uuid> user_ids, Timestamp now);

// Takes the read lock for the copy only. `channel` names the channel the view is for, if any;
// its record is read from the state.
RenderContext build_render_context_locked(const engine::RuntimeState& state,
                                          const std::optional<Uuid>& channel,
                                          std::span<const Uuid> user_ids, Timestamp now);

// A user's presence as seen at `now`; the engine's presence events use the same rule.
using engine::presence_snapshot;

// A managed guest account is live only while it is online and signed in as its own guest user.
common::Result<void, model::CoreError> check_live_guest(const engine::RuntimeStateData& state,
                                                        const Uuid& guest_user);

struct SidebarAccount {
  Uuid account_id;
  std::optional<Uuid> guest_user;  // a managed guest account's own user id
  std::optional<NextEvent> next_event;
  Timestamp now;
};

// Fails only the guest check; the next event is added after the state's lock is released.
common::Result<Sidebar, model::CoreError> build_sidebar(const engine::RuntimeState& state,
                                                        const SidebarAccount& account);

// The search's and completion's view of one account. Both read `state` when they run, so the
// caller holds its read lock for as long as it uses them, or passes a copy of the state.
SearchAccount search_account(const engine::RuntimeStateData& state, const Uuid& account_id,
                             store::Store& store, Timestamp now);

struct CompletionInput {
  std::vector<const store::ChannelRecord*> channels;
  CompletionSource source;
};
// `channels` backs `source.channels`; keep the result in place while completing.
std::unique_ptr<CompletionInput> completion_source(const engine::RuntimeStateData& state,
                                                   store::Store& store);

// A deep copy, for commands that build several views without holding the lock.
engine::RuntimeStateData clone_account_state(const engine::RuntimeState& state);

}  // namespace tressavo::core::views

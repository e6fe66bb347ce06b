#pragma once
// The page's message windows and lists asked for by account id, answered as the JSON text the
// page receives. The account is found through the manager (the live-account rule), its state
// and store are read with no list lock held, and what the runtime should fetch is posted with
// the runtime queue's non-waiting send after every lock is released: a full queue drops it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/window_views.hpp"

namespace tressavo::core::views {

// UnknownAccount, SignInRequired, Invalid "guest_access_ended" / "unknown channel", or the
// store's error.
common::Result<std::string, model::CoreError> message_page_json(manager::Manager& manager,
                                                                const Uuid& account,
                                                                const Uuid& channel,
                                                                WindowAnchor anchor,
                                                                std::uint32_t limit);
// `null` while the root is not stored (the thread is then asked for).
common::Result<std::string, model::CoreError> thread_json(manager::Manager& manager,
                                                          const Uuid& account, const Uuid& channel,
                                                          std::uint64_t root_seq);
common::Result<std::string, model::CoreError> everything_json(manager::Manager& manager);
common::Result<std::string, model::CoreError> saved_json(manager::Manager& manager,
                                                         const Uuid& account);
common::Result<std::string, model::CoreError> scheduled_json(manager::Manager& manager,
                                                             const Uuid& account);
// A JSON string, or `null` when there is no such draft.
common::Result<std::string, model::CoreError> draft_json(manager::Manager& manager,
                                                         const Uuid& account, const Uuid& channel,
                                                         std::optional<std::uint64_t> thread_root);
common::Result<std::string, model::CoreError> quick_switch_json(manager::Manager& manager,
                                                                std::string_view query);

}  // namespace tressavo::core::views

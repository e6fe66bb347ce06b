#pragma once
// The page's message windows and lists: a channel's message page, a thread, the all-accounts
// activity list, the saved, scheduled and draft views and the quick switcher. Each answers the
// JSON text the page receives from local state only: none waits on the network or the
// runtime's queue (missing history is asked for and the answer says "loading").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"

namespace tressavo::core::front {

// Where a message page sits: the newest messages, the first unread one, or a sequence number.
struct PageAnchor {
  enum class Kind { Latest, FirstUnread, Around, Before, After };
  Kind kind = Kind::Latest;
  std::uint64_t seq = 0;  // Around, Before, After
  friend bool operator==(const PageAnchor&, const PageAnchor&) = default;
};

// The MessagePageView; `limit` is clamped to 1..200.
Result<std::string> messages_json(Core& core, const Uuid& account, const Uuid& channel,
                                  PageAnchor anchor, std::uint32_t limit);
// The ThreadView, or `null` while the root is not stored.
Result<std::string> thread_json(Core& core, const Uuid& account, const Uuid& channel,
                                std::uint64_t root_seq);
Result<std::string> everything_json(Core& core);
Result<std::string> saved_json(Core& core, const Uuid& account);
Result<std::string> scheduled_json(Core& core, const Uuid& account);
// A JSON string or `null`.
Result<std::string> draft_json(Core& core, const Uuid& account, const Uuid& channel,
                               std::optional<std::uint64_t> thread_root);
Result<std::string> quick_switch_json(Core& core, std::string_view query);

}  // namespace tressavo::core::front

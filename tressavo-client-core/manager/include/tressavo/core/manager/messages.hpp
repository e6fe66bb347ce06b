#pragma once
// What the message commands ask of an account: the checks they make before the runtime sees
// anything, the wait for an account that is still coming up, and the hand-over of one runtime
// command. None of them talks to the server: the runtime's outbox does, once the session is live.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/runtime_command.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/store/outbox_row.hpp"

namespace tressavo::core::manager {

class Manager;

// A send waits this long for an account that is still coming up (a guest session connecting, a
// session renewal under way), looking again at this interval.
inline constexpr std::chrono::seconds live_wait_limit{10};
inline constexpr std::chrono::milliseconds live_wait_poll{50};

// The largest draft text the account keeps, in bytes.
inline constexpr std::size_t max_draft_bytes = 40960;

// Passes at once for a live account; while the account is coming up it looks again every 50 ms
// on the manager's clock, and gives Invalid "guest_connection_pending" when 10 s have passed.
// UnknownAccount and the other failures of the live-account check end it at once, and so does
// SignInRequired for an account that is not coming up.
boost::asio::awaitable<common::Result<void, model::CoreError>> wait_for_live_account(
    std::shared_ptr<Manager> manager, common::Uuid account);

// The whole of a send: the special mentions rewritten, the wait above, the guest channel check,
// then the draft into the runtime's outbox. The new entry's id.
boost::asio::awaitable<common::Result<common::Uuid, model::CoreError>> send_message(
    std::shared_ptr<Manager> manager, common::Uuid account, common::Uuid channel,
    engine::Draft draft);

// An edit's body as it is queued: the special mentions rewritten, then the body checks (with no
// attachments and without cutting trailing white space).
common::Result<std::string, model::CoreError> edit_body(std::string_view body);
// A reaction's emoji as the server takes it.
common::Result<void, model::CoreError> check_reaction_emoji(std::string_view emoji);
// A draft's text as kept: none for an empty or blank text; Invalid "draft too long" above the
// limit.
common::Result<std::optional<std::string>, model::CoreError> draft_text(std::string text);

// An edit, delete or reaction into the outbox, once the account is live and, for a guest, the
// channel still granted (as for a send).
boost::asio::awaitable<common::Result<void, model::CoreError>> change_message(
    std::shared_ptr<Manager> manager, common::Uuid account, common::Uuid channel,
    store::OutboxPayload change);

// A command without a reply onto the account's runtime queue, waiting while it is full. Done
// once it is in the queue; what the runtime then makes of it is not reported.
boost::asio::awaitable<common::Result<void, model::CoreError>> signal_runtime(
    std::shared_ptr<Manager> manager, common::Uuid account, engine::RuntimeCommand command);

}  // namespace tressavo::core::manager

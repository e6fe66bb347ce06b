// The engine's unions copied, moved, destroyed and compared here once (value_members.hpp).
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/engine/runtime_command.hpp"

namespace tressavo::core::engine {

TRESSAVO_VALUE_TYPE_DEFAULT(SessionNotice);

FetchRequest::FetchRequest() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(FetchRequest, FetchRequest::Value);
// Requests compare by their contents, which is what lets own_record_missed build a fresh Me
// request and find an equal one among the pending fetches.
std::strong_ordering FetchRequest::operator<=>(const FetchRequest&) const = default;
bool FetchRequest::operator==(const FetchRequest&) const = default;

FetchOutcome::FetchOutcome() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(FetchOutcome, FetchOutcome::Value);

TRESSAVO_VALUE_COPY_MOVE_DEFAULT(Effect, Effect::Value);
bool Effect::operator==(const Effect&) const = default;

RuntimeCommand::RuntimeCommand() = default;
// A command can be moved but not copied, so it is passed on by reference or with std::move, and
// its arm may give up its contents.
TRESSAVO_VALUE_MOVE_ONLY_DEFAULT(RuntimeCommand, RuntimeCommand::Value);

}  // namespace tressavo::core::engine

#pragma once
// Reading a request's payload into its command's arguments. A failure is the page's argument
// error, a plain text (not a CommandError): "invalid args `{member}` for command `{name}`:
// {reason}".
#include <cstddef>
#include <string>
#include <string_view>

#include "tressavo/app/commands/command_table.hpp"

namespace tressavo::app::commands {

struct ArgumentError {
  std::string text;
  friend bool operator==(const ArgumentError&, const ArgumentError&) = default;
};

// The most payload text a command takes; upload data, an array of byte values, may take four
// characters per byte.
inline constexpr std::size_t MAX_PAYLOAD_TEXT = 4 * 1024 * 1024;
inline constexpr std::size_t MAX_UPLOAD_PAYLOAD_TEXT = 4 * MAX_UPLOAD_BYTES + 1024 * 1024;

// What an argument may hold at most.
struct DecodeLimits {
  std::size_t upload_bytes = MAX_UPLOAD_BYTES;
};

// The arguments of command `Id` from the payload's text (a JSON object, each member one
// argument). Defined for every command of the table.
template <CommandId Id>
common::Result<ArgsOf_t<Id>, ArgumentError> decode_args(std::string_view payload,
                                                        const DecodeLimits& limits = {});

// Decodes the arguments of any command and drops them: what the dispatcher would answer for
// them, without a body (for the fuzz target and tests).
common::Result<void, ArgumentError> check_args(CommandId id, std::string_view payload);

// The argument record alone from the text of its JSON value, by the rules of a command's
// `args` member (the decoder's own message on failure, without the wrapping).
template <class R>
common::Result<R, std::string> decode_record(std::string_view json);

}  // namespace tressavo::app::commands

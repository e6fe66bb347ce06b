#pragma once
// The one error form of every command (the model's) and what a command answers.
#include <string>

#include "tressavo/core/model/errors.hpp"

namespace tressavo::app::commands {

using core::model::command_error_to_json;
using core::model::CommandError;
using core::model::CoreError;
using core::model::write_command_error_json;

// A success value as JSON text ("null" for none), or the command's error.
using CommandResult = common::Result<std::string, CommandError>;

}  // namespace tressavo::app::commands

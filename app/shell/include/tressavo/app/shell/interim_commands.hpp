#pragma once
// The shell commands the stand-in page needs (the two start-up marks), answered here until the
// program's command layer is linked in; every other name is left unanswered (not a command).

#include <memory>

#include "tressavo/app/platform/ipc.hpp"

namespace tressavo::app::shell {

std::shared_ptr<platform::CommandDispatch> start_marks_dispatch();

}  // namespace tressavo::app::shell

#pragma once
// The core's front: the one header the shell and the command layer include.
#include "tressavo/core/front/accounts.hpp"
#include "tressavo/core/front/config.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"
#include "tressavo/core/front/event.hpp"
#include "tressavo/core/front/preferences.hpp"

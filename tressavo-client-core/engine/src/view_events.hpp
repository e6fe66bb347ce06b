#pragma once
// The small view events the engine's read-mark, channel, presence and picture handlers emit.
#include "tressavo/core/engine/event_writer.hpp"

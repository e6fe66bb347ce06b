#pragma once

namespace tressavo::common {
// Routes the global logger to spdlog (link tressavo_log).
void install_spdlog_sink();
}  // namespace tressavo::common

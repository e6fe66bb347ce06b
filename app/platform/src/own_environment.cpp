/*
 * Sets environment variables for this process and keeps their names, so that programs launched
 * through launch_context_for_others() do not inherit them.
 */
#include "tressavo/app/platform/own_environment.hpp"

#include <gio/gio.h>

#include <string>
#include <vector>

namespace tressavo::app::platform {

namespace {

// Written before any other thread runs, read only after.
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_own_environment(const char* name, const char* value) {
  // A variable that already exists keeps its value and is not recorded, so launched programs still
  // inherit it.
  if (g_getenv(name) != nullptr) return;
  if (g_setenv(name, value, TRUE)) own_names().emplace_back(name);
}

GAppLaunchContext* launch_context_for_others() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : own_names()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

}  // namespace tressavo::app::platform

/*
 * Copies a GApplication command line into a plain CommandLine, so the result does not depend on
 * GLib's memory.
 */
#include "tressavo/app/platform/second_launch.hpp"

#include <gio/gio.h>

namespace tressavo::app::platform {

CommandLine read_command_line(GApplicationCommandLine* command_line) {
  CommandLine out;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 0; i < argc; ++i) out.arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  // GLib may not know the caller's directory and then returns null; working_dir keeps its default
  // in that case.
  if (const gchar* cwd = g_application_command_line_get_cwd(command_line)) out.working_dir = cwd;
  out.remote = g_application_command_line_get_is_remote(command_line);
  return out;
}

}  // namespace tressavo::app::platform

#pragma once
// A second launch on Linux: the program's GApplication (flag HANDLES_COMMAND_LINE) is unique on
// the session bus, so a second process hands its command line to the first over D-Bus and ends
// with the first one's answer. The first process reads it here and gives it to the deep-link
// router; the desktop opening one of our links is such a launch too (the entry's "Exec=… %u").
#include <string>
#include <vector>

typedef struct _GApplicationCommandLine GApplicationCommandLine;

namespace tressavo::app::platform {

struct CommandLine {
  std::vector<std::string> arguments;  // the program path first
  std::string working_dir;             // empty when the launcher sent none
  bool remote = false;                 // from a second process
};

CommandLine read_command_line(GApplicationCommandLine* command_line);

}  // namespace tressavo::app::platform

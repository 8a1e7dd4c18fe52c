// `pcktool inspect`: what a built updater carries, read from the file.
#ifndef QUARENDALE_PCKTOOL_INSPECT_H
#define QUARENDALE_PCKTOOL_INSPECT_H

#include "pcktool/pcktool_command.h"

namespace quarendale {

// The command's lines of pcktool --help.
extern const char kInspectHelp[];

// Runs `pcktool inspect UPDATER.exe [--against DIR | --installed DIR |
// --extract DIR [-f]]`. Returns the exit status: 0, 1 for a fault or a
// difference, 2 for a usage error.
int RunInspect(const ToolArguments& args);

}  // namespace quarendale

#endif

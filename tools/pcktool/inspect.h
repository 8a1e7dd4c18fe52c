// `pcktool inspect`: what a built updater carries, read from the file.
#ifndef QUARENDALE_PCKTOOL_INSPECT_H
#define QUARENDALE_PCKTOOL_INSPECT_H

namespace quarendale {

// The usage lines of the command, for pcktool's help.
extern const char kInspectHelp[];

// Runs `pcktool inspect ARGS...`; args[0] is "inspect". Returns the exit
// status: 0, 1 for a fault or a difference, 2 for a usage error.
int RunInspect(int argc, char** argv);

}  // namespace quarendale

#endif

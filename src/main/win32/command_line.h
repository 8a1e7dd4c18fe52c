// The command line as a GUI entry point receives it: what follows the
// program's name.
#ifndef QUARENDALE_COMMAND_LINE_H
#define QUARENDALE_COMMAND_LINE_H

// The part of the whole command line after the program's name and the blanks
// that follow it. The name ends at the first space or tab outside double
// quotes, so a quoted name may hold spaces. Never null: at worst the
// terminator.
char* SkipProgramName(char* commandLine);

#endif

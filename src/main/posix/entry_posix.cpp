// The entry of the native stand-in, which never ships: the entry's result is
// the exit status.
#include "update/update_run.h"

int main(int argc, char** argv)
{
    static char noArguments[1];
    char* commandLine = argc > 1 ? argv[1] : noArguments;
    return UpdateMain(0, 0, commandLine, 0);
}

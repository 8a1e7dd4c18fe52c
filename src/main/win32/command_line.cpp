#include "main/win32/command_line.h"

char* SkipProgramName(char* commandLine)
{
    static char none[1];
    char* at = commandLine;
    if (!at) return none;
    int quoted = 0;
    for (; *at; at++) {
        if (*at == '"') {
            quoted = !quoted;
        } else if (!quoted && (*at == ' ' || *at == '\t')) {
            break;
        }
    }
    while (*at == ' ' || *at == '\t') at++;
    return at;
}

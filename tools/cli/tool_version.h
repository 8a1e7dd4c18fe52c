// The version every release tool prints for --version: the project's and
// the commit of the sources it was built from, written at build time.
#ifndef QUARENDALE_TOOLS_CLI_TOOL_VERSION_H
#define QUARENDALE_TOOLS_CLI_TOOL_VERSION_H

namespace quarendale {

extern const char* const ToolVersion;  // "1.01"
extern const char* const ToolCommit;   // "0123abc...", "0123abc..., with changes" or "unknown"

}  // namespace quarendale

#endif

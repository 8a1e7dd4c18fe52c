// Whole-file reads and all-or-nothing writes for the release tools. A write
// goes to a temporary name beside the target and is renamed over it only once
// every byte (and the times, when asked for) is in place, so a failed tool
// never leaves a half-written output behind.
#ifndef QUARENDALE_TOOLS_TOOL_FILES_H
#define QUARENDALE_TOOLS_TOOL_FILES_H

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarendale {

// What an entry of this mode is, as a fault or a listing names it: "a
// folder", "a FIFO", "a symbolic link", ...
const char* FileTypeName(mode_t mode);

// Reads the regular file at path to its end, whatever size it claims (files
// under /proc claim 0). On failure returns false and sets *error to a short
// reason ("No such file or directory", "not a regular file", ...); a FIFO or
// device is refused without blocking. Files over maxSize bytes are refused
// with the reason "larger than N bytes" and *tooLarge (when given) set.
// *status (when given) gets the open file's own status after the last read,
// so that the bytes and the times are one version's; a file whose size or
// times change while it is read is refused ("changed while it was read").
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   uint64_t maxSize = UINT64_MAX, bool* tooLarge = nullptr, struct stat* status = nullptr);

// "" when path still names the file that status was taken of, unchanged
// (the same file, size, last-write and change times); else what differs.
std::string FileChangedSince(const std::string& path, const struct stat& status);

// Whether an output may be written at path, checked before any work:
// "" when it may, else the reason. A missing path may be written; an
// existing one only with force, and never when it is a symbolic link, not a
// regular file, or the same file as one of inputs.
std::string CheckOutputPath(const std::string& path, bool force, const std::vector<std::string>& inputs);

// The names a write and a move aside give a file beside path for a while:
// path's own name, ".tmp-" or ".old-" and six letters or digits, so that one
// left by a tool that was killed says whose it was. A name too long for
// that gets the short form, ".tmp-" or ".old-" and the six characters.
extern const char kTemporaryMark[];  // ".tmp-"
extern const char kAsideMark[];      // ".old-"
// Whether name, an entry of a folder, is one of those for the file called
// target in that folder, in the long form.
bool IsSideName(const std::string& name, const std::string& target, const char* mark);

// Writes bytes to path through a temporary file beside it. When stampTime is
// given, the file's last-access and last-write times become it (whole
// seconds) before the rename. A new file gets mode 0666 less the umask.
// Without replace, a file that exists at path by then is left alone and the
// write fails with "File exists"; with it, only a regular file is replaced.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::optional<int64_t> stampTime, std::string* error, bool replace = true);

// Moves temp to path only if nothing is there yet (with the kernel's
// no-replace rename, or a hard link where the file system lacks it).
bool RenameWithoutReplacing(const std::string& temp, const std::string& path);

// Moves the file at path to a new name of its own beside it, so that it can
// be put back by a rename; returns that name, or "" with *error set.
std::string MoveAside(const std::string& path, std::string* error);

// As WriteFileAtomically, but leaves a file that already holds exactly these
// bytes alone (its times too), so that builds depending on it do no work.
// *written tells whether the file was replaced.
bool WriteFileIfChanged(const std::string& path, const std::vector<uint8_t>& bytes, bool* written,
                        std::string* error);

}  // namespace quarendale

#endif

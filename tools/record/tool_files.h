// Whole-file reads and all-or-nothing writes for the release tools. A write
// goes to a temporary name beside the target and is renamed over it only once
// every byte (and the times, when asked for) is in place, so a failed tool
// never leaves a half-written output behind.
#ifndef QUARENDALE_TOOLS_TOOL_FILES_H
#define QUARENDALE_TOOLS_TOOL_FILES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarendale {

// Reads the regular file at path. On failure returns false and sets *error to
// a short reason ("No such file or directory", "not a regular file", ...).
// Files over maxSize bytes are refused without being read whole, with the
// reason "larger than N bytes" and *tooLarge (when given) set.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   uint64_t maxSize = UINT64_MAX, bool* tooLarge = nullptr);

// The file's modification time in whole seconds; false with *error on failure.
bool FileModificationTime(const std::string& path, int64_t* seconds, std::string* error);

// Writes bytes to path through a temporary file beside it. When stampTime is
// given, the file's last-access and last-write times become it (whole
// seconds) before the rename. A new file gets mode 0666 less the umask.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::optional<int64_t> stampTime, std::string* error);

// As WriteFileAtomically, but leaves a file that already holds exactly these
// bytes alone (its times too), so that builds depending on it do no work.
// *written tells whether the file was replaced.
bool WriteFileIfChanged(const std::string& path, const std::vector<uint8_t>& bytes, bool* written,
                        std::string* error);

}  // namespace quarendale

#endif

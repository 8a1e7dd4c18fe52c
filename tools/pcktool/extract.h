// `pcktool inspect --extract DIR`: an updater's files written into a folder,
// every file or none, with a journal of the side files the run makes so that
// the next run tidies exactly those after a kill, and nothing else.
#ifndef QUARENDALE_PCKTOOL_EXTRACT_H
#define QUARENDALE_PCKTOOL_EXTRACT_H

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarendale {

// The journal's name in DIR, while a run writes there or after one killed.
extern const char kExtractJournalName[];

// One file to write: its name in the folder and the time it is given.
struct ExtractFile {
    std::string name;
    int64_t stampTime = 0;
};

// Writes files into folder (made when missing); bytesOf(i) gives the bytes of
// files[i]. updater: the updater's own status when known, so that it is never
// replaced. Existing files are replaced only with force. Says each fault in
// one line on stderr; returns the exit status.
int ExtractFiles(const std::string& updaterPath, const struct stat* updater,
                 const std::vector<ExtractFile>& files,
                 const std::function<std::vector<uint8_t>(size_t)>& bytesOf, const std::string& folder,
                 bool force);

}  // namespace quarendale

#endif

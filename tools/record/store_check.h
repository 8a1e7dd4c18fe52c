// The check that a folder holds exactly the payloads of a names list, shared
// by `pcktool store` and the store builder so that both accept and refuse the
// same folders.
#ifndef QUARENDALE_TOOLS_STORE_CHECK_H
#define QUARENDALE_TOOLS_STORE_CHECK_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "record/payload_record.h"

namespace quarendale {

// One fault: the file (or folder) it concerns and what is wrong with it.
struct FolderFault {
    std::string file;
    std::string fault;
    std::string Line() const { return file + ": " + fault; }
};

struct MatchedFile {
    std::string payloadName;  // as listed
    std::string path;
};

struct FolderMatch {
    std::vector<MatchedFile> files;  // the listed payloads found, in list order
    std::vector<FolderFault> faults;
};

// A file a folder must hold, under its name, and the payload it becomes.
struct ExpectedFile {
    std::string fileName;
    std::string payloadName;
};

// Pairs the entries of dir with the expected files by name, letter case
// ignored. Faults: an entry under no expected name (with the name expected
// when its stem is that of an expected file, as "name.txt" or "NAME.PCK"
// for "name.CRX"), two entries for one name ("name.crx" beside
// "name.CRX"), an expected file with no entry (missing), a folder that
// cannot be read. listName says in faults which list the names come from.
// The entries' contents are left to the caller. Files whose payload is in
// omitted are neither expected nor extra: their entries are passed over.
FolderMatch MatchFolderToFiles(const std::string& dir, const std::vector<ExpectedFile>& expected,
                               const std::vector<std::string>& omitted, const std::string& listName);

// The records a folder of ready records must hold: each payload name as its
// own file name.
std::vector<ExpectedFile> RecordFilesOf(const std::vector<std::string>& payloadNames);

// The largest record file the tools read whole; anything larger is refused
// before its header is looked at.
constexpr uint64_t kRecordFileLimit = 16000000;

struct CheckedRecord {
    std::string payloadName;
    std::string path;
    std::vector<uint8_t> record;
    RecordHeader header;
    size_t unpackedSize = 0;
    struct stat status {};  // of the file the record was read from
};

// Checks one record as the program will meet it: a header that matches the
// record's size, a StampTime the program can give a file, a sound stream,
// and an unpacked size within 4,000,000 bytes.
// Returns the fault as one line, or "" when the record is good; on success
// *unpacked (when given) holds the unpacked bytes.
std::string CheckRecordBytes(const std::vector<uint8_t>& record, size_t* unpackedSize,
                             std::vector<uint8_t>* unpacked = nullptr);

struct RecordFolderCheck {
    std::vector<CheckedRecord> records;  // the good ones, in list order
    std::vector<FolderFault> faults;     // empty when the folder is a sound store
};

// A folder of ready records (<NAME>.PCK, any case) against a names list:
// MatchFolderToFiles over RecordFilesOf(names), then every matched record
// read and checked.
RecordFolderCheck CheckRecordFolder(const std::string& dir, const std::vector<std::string>& names,
                                    const std::vector<std::string>& omitted);

}  // namespace quarendale

#endif

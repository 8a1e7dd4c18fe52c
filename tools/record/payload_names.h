// The list of payload names a store must hold (res/payloads.txt: one name a
// line as stored, upper case; lines starting with '#' and blank lines are
// ignored), and the rules that tie file names to payload names.
#ifndef QUARENDALE_TOOLS_PAYLOAD_NAMES_H
#define QUARENDALE_TOOLS_PAYLOAD_NAMES_H

#include <string>
#include <vector>

namespace quarendale {

std::string UpperAscii(std::string text);
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

// A stored payload name: upper-case letters, digits and underscores, then
// ".PCK". The store's generated sources carry these names unquoted.
bool IsStoredPayloadName(const std::string& name);

// Reads a names list. Fails (false, *error one line naming the file, the line
// and the fault) when the file cannot be read, a name is not a stored payload
// name, or two names are equal with letter case ignored.
bool ReadPayloadNames(const std::string& path, std::vector<std::string>* names, std::string* error);

// Reads the list of a release's files (res/release_files.txt: one file name
// a line, under its name in the update, in the same form as the payload
// list) and pairs it with the payload names: *fileNames gets the file of each
// payload, in the order of payloadNames. Fails (false, *error one line naming
// the file, the line and the fault) when a name is not a plain file name, its
// payload (PayloadNameOfReleaseFile) is not listed or has a file already, or
// a payload has no file.
bool ReadReleaseFileNames(const std::string& path, const std::vector<std::string>& payloadNames,
                          std::vector<std::string>* fileNames, std::string* error);

// A release file's payload name: its name with the extension replaced by
// ".PCK", upper case ("f06_28_20a.mes" gives "F06_28_20A.PCK").
std::string PayloadNameOfReleaseFile(const std::string& fileName);

// A record file's payload name: its name upper case ("fog02.pck" gives "FOG02.PCK").
std::string PayloadNameOfRecordFile(const std::string& fileName);

}  // namespace quarendale

#endif

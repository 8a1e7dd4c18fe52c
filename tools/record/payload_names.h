// The payload names of the plan, lists of payload names (one name a line as
// stored, upper case; lines starting with '#' and blank lines are ignored),
// and the rules that tie file names to payload names.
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

// The plan's payload names as stored (upper case), in the plan's order.
std::vector<std::string> PlanPayloadNames();

// The plan's file name of a stored payload name, letter case aside; "" when
// the payload is none of the plan's.
std::string PlanFileNameOf(const std::string& payloadName);

// Reads a names list. Fails (false, *error one line naming the file, the line
// and the fault) when the file cannot be read, a name is not a stored payload
// name, or two names are equal with letter case ignored.
bool ReadPayloadNames(const std::string& path, std::vector<std::string>* names, std::string* error);

// Reads a names list of the plan's payloads, in any order: as
// ReadPayloadNames, and it fails too at the first name that is no payload of
// the plan.
bool ReadPlanPayloadNames(const std::string& path, std::vector<std::string>* names, std::string* error);

// Reads the list of a release's files (one file name a line, under its name
// in the update, in the same form as the payload list) and pairs it with the
// payload names: *fileNames gets the file of each payload, in the order of
// payloadNames. Fails (false, *error one line naming the file, the line and
// the fault) when a name is not a plain file name, its payload
// (PayloadNameOfReleaseFile) is not listed or has a file already, a payload
// has no file, or a payload of the plan is given another file name than the
// plan's, letter case aside.
bool ReadReleaseFileNames(const std::string& path, const std::vector<std::string>& payloadNames,
                          std::vector<std::string>* fileNames, std::string* error);

// A release file's payload name: its name with the extension replaced by
// ".PCK", upper case ("name.mes" gives "NAME.PCK").
std::string PayloadNameOfReleaseFile(const std::string& fileName);

}  // namespace quarendale

#endif

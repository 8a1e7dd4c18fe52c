#include "record/payload_names.h"

#include <fstream>
#include <map>
#include <set>

#include "update/update_plan.h"

namespace quarendale {

// Changes a to z alone and ignores the locale, so names compare alike on every machine.
std::string UpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    return UpperAscii(a) == UpperAscii(b);
}

std::vector<std::string> PlanPayloadNames()
{
    std::vector<std::string> names;
    for (int32_t index = 0; index < PLAN_ROW_COUNT; index++)
        names.push_back(UpperAscii(PlanRowNames(index).payloadName));
    return names;
}

std::string PlanFileNameOf(const std::string& payloadName)
{
    for (int32_t index = 0; index < PLAN_ROW_COUNT; index++) {
        const PlanNames names = PlanRowNames(index);
        if (SameNameIgnoringCase(names.payloadName, payloadName)) return names.fileName;
    }
    return "";
}

bool IsStoredPayloadName(const std::string& name)
{
    const std::string suffix = ".PCK";
    // The size test refuses a bare ".PCK" and keeps the subtraction from wrapping.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = 0; i + suffix.size() < name.size(); i++) {
        char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

namespace {

// Calls onName(name, "path:line: ") for each name of a list file; stops at
// the first that returns false. Returns false with *error when the file
// cannot be read or onName failed.
template <typename OnName>
bool ReadNameList(const std::string& path, const char* listName, std::string* error, OnName onName)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot read the " + listName;
        return false;
    }
    std::string line;
    // Skipped lines are counted too, so the number in an error is the line's true place in the
    // file.
    for (int lineNumber = 1; std::getline(in, line); lineNumber++) {
        // The file is opened as binary, so a list with CRLF line ends still has its '\r' here.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        // A '#' opens a comment only as the first character after blanks; in "A.PCK # note" the
        // whole line is the name and fails the callback's test.
        if (start == std::string::npos || line[start] == '#') continue;
        if (!onName(line.substr(start), path + ":" + std::to_string(lineNumber) + ": ")) return false;
    }
    // The loop ends alike at the end of the file and on a read error; without this test a list cut
    // short would pass as complete.
    if (in.bad()) {
        *error = path + ": cannot read the " + listName;
        return false;
    }
    return true;
}

// Exactly one dot, neither first nor last: "name.mes" passes, while ".mes", "name." and "a.b.c"
// fail. Path separators are outside the allowed characters.
bool IsPlainFileName(const std::string& name)
{
    size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == name.size() ||
        name.find('.', dot + 1) != std::string::npos)
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.'))
            return false;
    return true;
}

}  // namespace

namespace {

bool ReadNames(const std::string& path, bool planOnly, std::vector<std::string>* names, std::string* error)
{
    names->clear();
    std::set<std::string> seen;
    return ReadNameList(path, "payload list", error, [&](const std::string& name, const std::string& where) {
        if (!IsStoredPayloadName(name)) {
            *error = where + "\"" + name + "\" is not a stored payload name (A-Z, 0-9, _ then .PCK)";
            return false;
        }
        if (planOnly && PlanFileNameOf(name).empty()) {
            *error = where + "\"" + name + "\" is no payload of the update plan (pcktool plan lists them)";
            return false;
        }
        if (!seen.insert(UpperAscii(name)).second) {
            *error = where + "\"" + name + "\" is listed twice";
            return false;
        }
        names->push_back(name);
        return true;
    });
}

}  // namespace

bool ReadPayloadNames(const std::string& path, std::vector<std::string>* names, std::string* error)
{
    return ReadNames(path, false, names, error);
}

bool ReadPlanPayloadNames(const std::string& path, std::vector<std::string>* names, std::string* error)
{
    return ReadNames(path, true, names, error);
}

bool ReadReleaseFileNames(const std::string& path, const std::vector<std::string>& payloadNames,
                          std::vector<std::string>* fileNames, std::string* error)
{
    std::map<std::string, size_t> indexOf;
    for (size_t i = 0; i < payloadNames.size(); i++) indexOf[UpperAscii(payloadNames[i])] = i;
    // An empty slot means that the payload has no file yet, which works because IsPlainFileName
    // refuses an empty name.
    fileNames->assign(payloadNames.size(), "");
    bool read = ReadNameList(
        path, "release file list", error, [&](const std::string& name, const std::string& where) {
            if (!IsPlainFileName(name)) {
                *error = where + "\"" + name +
                         "\" is not a file name (A-Z, a-z, 0-9, _, one dot and an extension)";
                return false;
            }
            auto at = indexOf.find(PayloadNameOfReleaseFile(name));
            if (at == indexOf.end()) {
                *error = where + "\"" + name + "\" has no payload " + PayloadNameOfReleaseFile(name) +
                         " in the payload list";
                return false;
            }
            // The stem already agrees at this point, so for a plan payload this settles the
            // extension. A payload outside the plan may have any extension.
            const std::string planName = PlanFileNameOf(payloadNames[at->second]);
            if (!planName.empty() && !SameNameIgnoringCase(planName, name)) {
                *error = where + "\"" + name + "\" is not the update plan's file of " +
                         payloadNames[at->second] + " (" + planName + ")";
                return false;
            }
            std::string& slot = (*fileNames)[at->second];
            // "name.mes" and "name.dat" both lead to NAME.PCK, so the second one listed fails
            // here.
            if (!slot.empty()) {
                *error = where + "\"" + name + "\" is the payload " + payloadNames[at->second] + " of \"" +
                         slot + "\" too";
                return false;
            }
            slot = name;
            return true;
        });
    if (!read) return false;
    // Gaps show only after the whole list is read, so this error names no line.
    for (size_t i = 0; i < payloadNames.size(); i++) {
        if ((*fileNames)[i].empty()) {
            *error = path + ": no file for the payload " + payloadNames[i];
            return false;
        }
    }
    return true;
}

std::string PayloadNameOfReleaseFile(const std::string& fileName)
{
    // Only the last extension goes, and a leading dot starts none: "a.b.mes" gives "A.B.PCK" and
    // ".mes" gives ".MES.PCK".
    size_t dot = fileName.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? fileName : fileName.substr(0, dot);
    return UpperAscii(stem + ".PCK");
}

}  // namespace quarendale

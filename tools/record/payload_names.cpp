#include "record/payload_names.h"

#include <fstream>
#include <set>

namespace quarendale {

std::string UpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) { return UpperAscii(a) == UpperAscii(b); }

bool IsStoredPayloadName(const std::string& name)
{
    const std::string suffix = ".PCK";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = 0; i + suffix.size() < name.size(); i++) {
        char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

bool ReadPayloadNames(const std::string& path, std::vector<std::string>* names, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot read the payload list";
        return false;
    }
    names->clear();
    std::set<std::string> seen;
    std::string line;
    for (int lineNumber = 1; std::getline(in, line); lineNumber++) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string name = line.substr(start);
        const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        if (!IsStoredPayloadName(name)) {
            *error = where + "\"" + name + "\" is not a stored payload name (A-Z, 0-9, _ then .PCK)";
            return false;
        }
        if (!seen.insert(UpperAscii(name)).second) {
            *error = where + "\"" + name + "\" is listed twice";
            return false;
        }
        names->push_back(name);
    }
    if (in.bad()) {
        *error = path + ": cannot read the payload list";
        return false;
    }
    return true;
}

std::string PayloadNameOfReleaseFile(const std::string& fileName)
{
    size_t dot = fileName.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? fileName : fileName.substr(0, dot);
    return UpperAscii(stem + ".PCK");
}

std::string PayloadNameOfRecordFile(const std::string& fileName) { return UpperAscii(fileName); }

}  // namespace quarendale

#include "record/store_check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "record/payload_names.h"
#include "record/tool_files.h"

namespace quarendale {

namespace fs = std::filesystem;

FolderMatch MatchFolderToNames(const std::string& dir, const std::vector<std::string>& names,
                               const std::vector<std::string>& omitted,
                               std::string (*payloadNameOf)(const std::string& fileName))
{
    FolderMatch match;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    if (ec) {
        match.faults.push_back({dir, "cannot read the folder: " + ec.message()});
        return match;
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });

    std::map<std::string, size_t> listed;  // upper-case name -> index in names
    for (size_t i = 0; i < names.size(); i++) listed[UpperAscii(names[i])] = i;
    std::map<std::string, bool> skipped;
    for (const std::string& name : omitted) skipped[UpperAscii(name)] = true;

    std::vector<std::string> found(names.size());  // path found for each name
    for (const fs::directory_entry& entry : entries) {
        const std::string fileName = entry.path().filename().string();
        const std::string path = entry.path().string();
        const std::string payloadName = UpperAscii(payloadNameOf(fileName));
        if (skipped.count(payloadName)) continue;
        auto at = listed.find(payloadName);
        if (at == listed.end()) {
            match.faults.push_back({path, "not in the payload list (" + payloadName + " is not a listed name)"});
            continue;
        }
        std::string& slot = found[at->second];
        if (!slot.empty()) {
            match.faults.push_back({path, "same payload name " + names[at->second] + " as " + slot});
            continue;
        }
        slot = path;
    }
    for (size_t i = 0; i < names.size(); i++) {
        if (skipped.count(UpperAscii(names[i]))) continue;
        if (found[i].empty())
            match.faults.push_back({(fs::path(dir) / names[i]).string(), "missing: listed payload not in the folder"});
        else
            match.files.push_back({names[i], found[i]});
    }
    return match;
}

std::string CheckRecordBytes(const std::vector<uint8_t>& record, size_t* unpackedSize,
                             std::vector<uint8_t>* unpacked)
{
    ParsedRecord parsed = ParseRecord(record.data(), record.size());
    if (parsed.fault != RecordFault::None) return DescribeRecordFault(parsed);
    DecodedStream stream = DecodeStream(parsed.packed, parsed.header.packedSize);
    if (stream.fault != StreamFault::None) return DescribeStreamFault(stream);
    *unpackedSize = stream.bytes.size();
    if (unpacked) *unpacked = std::move(stream.bytes);
    return "";
}

RecordFolderCheck CheckRecordFolder(const std::string& dir, const std::vector<std::string>& names,
                                    const std::vector<std::string>& omitted)
{
    RecordFolderCheck check;
    FolderMatch match = MatchFolderToNames(dir, names, omitted, PayloadNameOfRecordFile);
    check.faults = match.faults;
    for (const MatchedFile& file : match.files) {
        CheckedRecord checked;
        checked.payloadName = file.payloadName;
        checked.path = file.path;
        std::string error;
        if (!ReadWholeFile(file.path, &checked.record, &error, kRecordFileLimit)) {
            check.faults.push_back({file.path, "cannot read: " + error});
            continue;
        }
        std::string fault = CheckRecordBytes(checked.record, &checked.unpackedSize);
        if (!fault.empty()) {
            check.faults.push_back({file.path, fault});
            continue;
        }
        checked.header = ParseRecord(checked.record.data(), checked.record.size()).header;
        check.records.push_back(std::move(checked));
    }
    return check;
}

}  // namespace quarendale

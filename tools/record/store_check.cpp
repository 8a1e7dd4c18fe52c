/*
 * Compares a folder with a list of names, then reads and checks the records that matched.
 * MatchFolderToFiles looks at names alone and yields pairs of payload and path; CheckRecordFolder
 * feeds those paths to ReadWholeFile and the bytes to CheckRecordBytes. Faults are collected
 * rather than stopping at the first, so one run reports on the whole folder. A file with a fault
 * in its content is left out of the records but does not hold up the others.
 */
#include "record/store_check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "record/payload_names.h"
#include "record/tool_files.h"

namespace quarendale {

namespace fs = std::filesystem;

// Names in expected must differ by more than letter case: the maps keep the last index for a key,
// so an earlier twin would be reported missing.
FolderMatch MatchFolderToFiles(const std::string& dir, const std::vector<ExpectedFile>& expected,
                               const std::vector<std::string>& omitted, const std::string& listName)
{
    FolderMatch match;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // The error-code forms turn an unreadable folder into a fault instead of an exception. A
    // failed step also ends the loop, so ec must be tested after it to tell a failure from the end
    // of the folder.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    if (ec) {
        match.faults.push_back({dir, "cannot read the folder: " + ec.message()});
        return match;
    }
    // Directory order is not specified. Sorting makes the faults come out in the same order each
    // run and settles which of two entries differing in case gets the slot: "A.PCK" sorts before
    // "a.pck".
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });

    std::map<std::string, size_t> byName, byStem;  // upper case -> index in expected
    for (size_t i = 0; i < expected.size(); i++) {
        byName[UpperAscii(expected[i].fileName)] = i;
        byStem[PayloadNameOfReleaseFile(expected[i].fileName)] = i;
    }
    std::map<std::string, bool> skipped;
    for (const std::string& name : omitted) skipped[UpperAscii(name)] = true;

    std::vector<std::string> found(expected.size());  // path found for each file
    std::vector<bool> misnamed(expected.size());      // an entry was told it should bear the name
    for (const fs::directory_entry& entry : entries) {
        const std::string fileName = entry.path().filename().string();
        const std::string path = entry.path().string();
        auto at = byName.find(UpperAscii(fileName));
        if (at == byName.end()) {
            // Second chance for a name that is not listed: the same stem under another ending can
            // be reported with the name it should have. If that payload is omitted, the entry is
            // passed over without a fault.
            auto like = byStem.find(PayloadNameOfReleaseFile(fileName));
            if (like != byStem.end() && skipped.count(UpperAscii(expected[like->second].payloadName)))
                continue;
            if (like != byStem.end()) misnamed[like->second] = true;
            if (like != byStem.end())
                match.faults.push_back({path, "not a listed name: expected " +
                                                  expected[like->second].fileName + " (the " + listName +
                                                  " names it so)"});
            else
                match.faults.push_back(
                    {path, "not in the " + listName + " (" + fileName + " is not a listed name)"});
            continue;
        }
        const ExpectedFile& file = expected[at->second];
        if (skipped.count(UpperAscii(file.payloadName))) continue;
        std::string& slot = found[at->second];
        // The first entry in sorted order keeps the slot and still counts as found; the later one
        // becomes the fault.
        if (!slot.empty()) {
            match.faults.push_back(
                {path, "same name as " + slot + " (names compared without regard to case)"});
            continue;
        }
        slot = path;
    }
    // Walks the expected files, not the entries, so that match.files comes out in list order.
    for (size_t i = 0; i < expected.size(); i++) {
        if (skipped.count(UpperAscii(expected[i].payloadName))) continue;
        if (found[i].empty() && misnamed[i]) continue;  // said already, under the name that is there
        if (found[i].empty())
            match.faults.push_back({(fs::path(dir) / expected[i].fileName).string(),
                                    "missing: listed in the " + listName + " but not in the folder"});
        else
            match.files.push_back({expected[i].payloadName, found[i]});
    }
    return match;
}

std::vector<ExpectedFile> RecordFilesOf(const std::vector<std::string>& payloadNames)
{
    std::vector<ExpectedFile> files;
    for (const std::string& name : payloadNames) files.push_back({name, name});
    return files;
}

// Goes from cheap to costly: lengths, then stamp, then a full decode, returning the first fault.
// *unpackedSize is written only when the record is good.
std::string CheckRecordBytes(const std::vector<uint8_t>& record, size_t* unpackedSize,
                             std::vector<uint8_t>* unpacked)
{
    ParsedRecord parsed = ParseRecord(record.data(), record.size());
    // Must come before the decode. A 20-byte record whose PackedSize says 100 would otherwise send
    // the decoder past the 12 bytes that follow the header.
    if (parsed.fault != RecordFault::None) return DescribeRecordFault(parsed);
    std::string stamp = StampTimeFault(parsed.header.stampTime);
    if (!stamp.empty()) return stamp;
    DecodedStream stream = DecodeStream(parsed.packed, parsed.header.packedSize);
    if (stream.fault != StreamFault::None) return DescribeStreamFault(stream);
    *unpackedSize = stream.bytes.size();
    // The move empties stream.bytes, so its size has to be taken first.
    if (unpacked) *unpacked = std::move(stream.bytes);
    return "";
}

RecordFolderCheck CheckRecordFolder(const std::string& dir, const std::vector<std::string>& names,
                                    const std::vector<std::string>& omitted)
{
    RecordFolderCheck check;
    FolderMatch match = MatchFolderToFiles(dir, RecordFilesOf(names), omitted, "payload list");
    check.faults = match.faults;
    for (const MatchedFile& file : match.files) {
        CheckedRecord checked;
        checked.payloadName = file.payloadName;
        checked.path = file.path;
        std::string error;
        if (!ReadWholeFile(file.path, &checked.record, &error, kRecordFileLimit, nullptr, &checked.status)) {
            check.faults.push_back({file.path, "cannot read: " + error});
            continue;
        }
        std::string fault = CheckRecordBytes(checked.record, &checked.unpackedSize);
        if (!fault.empty()) {
            check.faults.push_back({file.path, fault});
            continue;
        }
        // CheckRecordBytes returns only text, so the header is parsed again here; the same bytes
        // have just passed, so this cannot fail.
        checked.header = ParseRecord(checked.record.data(), checked.record.size()).header;
        check.records.push_back(std::move(checked));
    }
    return check;
}

}  // namespace quarendale

// What the tests of the plan, the run and the fault table share: the stored
// payload names, the program's messages as CP932 bytes, registry value lines
// and install folders of a given length.
#ifndef QUARENDALE_TESTS_SUPPORT_UPDATE_FIXTURES_H
#define QUARENDALE_TESTS_SUPPORT_UPDATE_FIXTURES_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// The names of res/payloads.txt, as stored, in plan order.
std::vector<std::string> StoredPayloadNames();

// The program's messages, CP932.
namespace Message {
inline const char Caption[] = "quarendale 1.01";
std::string NotInstalled();
std::string NotFound();
std::string Question();
std::string Finished();
std::string CannotWrite(const std::string& path);
std::string DiskFull();
std::string PayloadMissing();
}  // namespace Message

// A text as a REGEDIT4 string escapes it, and bytes as a hex list.
std::string EscapeRegistryString(const std::string& text);
std::string RegistryHexList(const std::string& bytes);

// A REGEDIT4 line for the value DataDir: as a string (escaped as regedit
// writes it), or as raw bytes with no terminator unless they hold one.
std::string RegistryStringLine(const std::string& folder);
std::string RegistryBytesLine(const std::string& bytes);

// Creates a folder below base whose path is exactly length bytes long, from
// levels of at most 100 bytes.
std::filesystem::path MakeFolderOfLength(const std::filesystem::path& base, size_t length);

#endif

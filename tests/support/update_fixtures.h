// What the tests of the plan, the run and the fault table share: the stored
// payload names, where each row of the plan lands, the program's messages as
// CP932 bytes, registry lines and install folders of a given length.
#ifndef QUARENDALE_TESTS_SUPPORT_UPDATE_FIXTURES_H
#define QUARENDALE_TESTS_SUPPORT_UPDATE_FIXTURES_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// The plan's payload names, as stored (upper case), in plan order.
std::vector<std::string> StoredPayloadNames();

// Where the row at index of the plan lands below install: as a native path,
// and as the path the program composes for it.
std::filesystem::path RowFile(const std::filesystem::path& install, int index);
std::string RowProgramPath(const std::string& install, int index);

// A text from one encoding into another (iconv's names); throws when it
// does not convert whole.
std::string Recode(const std::string& text, const char* from, const char* to);
// The CP932 bytes of a UTF-8 text.
std::string Cp932(const std::string& utf8);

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

// The section of the program's key in a REGEDIT4 file.
inline const char RegistryKeyLine[] = "[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale]\n";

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

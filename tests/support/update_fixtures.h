// What the tests of the plan, the run and the fault table share: the stored
// payload names, where each row of the plan lands, the program's messages as
// CP932 bytes (from the table of expected texts, message_texts.txt), registry
// lines and install folders of a given length.
#ifndef QUARENDALE_TESTS_SUPPORT_UPDATE_FIXTURES_H
#define QUARENDALE_TESTS_SUPPORT_UPDATE_FIXTURES_H

#include <cstddef>
#include <filesystem>
#include <map>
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

// The expected texts as tests/support/message_texts.txt holds them: by name,
// in UTF-8 with the escapes resolved, and each fault of the table (a line
// not in its form, a name given twice) naming the file and the line. Never
// throws: an unreadable file is a fault too.
struct MessageTexts {
    std::map<std::string, std::string> texts;
    std::vector<std::string> faults;
};
MessageTexts ReadMessageTexts(const std::string& path);
// The table the messages below come from, in the source tree.
extern const char MessageTextsFile[];

// The program's messages, CP932, from the table of expected texts. An entry
// the table lacks (or any fault of the table) is a failed assertion in the
// running test that names it, and the text then matches no box.
namespace Message {
std::string Text(const std::string& name);
std::string Caption();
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

/*
 * Supplies what the update tests expect to see: file names and paths of the plan's rows, the
 * program's message texts, registry file lines and folders of a set length. Message texts start as
 * UTF-8 lines that ReadMessageTexts parses into a table; Message::Text looks one up and passes it
 * through TryRecode to CP932, and the other Message functions go through Text. Parsing collects
 * its faults in the table instead of throwing, and Text turns them into failures of the running
 * test.
 */
#include "support/update_fixtures.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "support/fake_platform.h"
#include "update/update_plan.h"

namespace fs = std::filesystem;

std::vector<std::string> StoredPayloadNames()
{
    std::vector<std::string> names;
    for (int index = 0; index < PLAN_ROW_COUNT; index++) {
        std::string name = PlanRowNames(index).payloadName;
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        names.push_back(name);
    }
    return names;
}

fs::path RowFile(const fs::path& install, int index)
{
    char folder[PATH_BUFFER_SIZE];
    PlanRowFolder(index, '/', folder);
    // An empty folder adds no level, since joining an empty path only leaves a separator that the
    // file name then follows.
    return install / folder / PlanRowNames(index).fileName;
}

std::string RowProgramPath(const std::string& install, int index)
{
    char folder[PATH_BUFFER_SIZE];
    PlanRowFolder(index, '\\', folder);
    // The second backslash is added only when the row has a folder, so a row directly in the
    // install folder gets no doubled one.
    return install + "\\" + (folder[0] ? std::string(folder) + "\\" : "") + PlanRowNames(index).fileName;
}

// The text in the encoding to, or the reason it is not: no converter, or a
// byte that does not convert.
static bool TryRecode(const std::string& text, const char* from, const char* to, std::string* out,
                      std::string* fault)
{
    // iconv_open takes the target encoding first, the reverse of this function's parameter order.
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        *fault = std::string("no converter from ") + from + " to " + to;
        return false;
    }
    // The buffer starts larger than needed and is cut to the bytes written at the end: 3 bytes of
    // input give 28, and if 2 are written, outLeft is 26 and the resize leaves 2.
    out->assign(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size(), outLeft = out->size();
    char* at = out->data();
    size_t r = iconv(cd, &in, &inLeft, &at, &outLeft);
    // Closed before the result is looked at, so the failing path releases the converter too.
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) {
        *fault = std::string("text not in ") + to + ": " + text;
        return false;
    }
    out->resize(out->size() - outLeft);
    return true;
}

std::string Recode(const std::string& text, const char* from, const char* to)
{
    std::string out, fault;
    if (!TryRecode(text, from, to, &out, &fault)) throw std::runtime_error(fault);
    return out;
}

std::string Cp932(const std::string& utf8) { return Recode(utf8, "UTF-8", "CP932"); }

MessageTexts ReadMessageTexts(const std::string& path)
{
    MessageTexts table;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        table.faults.push_back(path + ": cannot be read");
        return table;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        std::string where = path + ":" + std::to_string(number) + ": ";
        if (line.empty() || line[0] == '#') continue;
        size_t nameEnd = line.find(' ');
        // Without a blank, nameEnd is npos and so is textStart, and the line is refused below. A
        // leading blank makes nameEnd 0 and the name empty, which is refused as well. Blanks after
        // the start of the text are kept.
        size_t textStart = line.find_first_not_of(' ', nameEnd);
        std::string name = line.substr(0, nameEnd);
        if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string::npos ||
            textStart == std::string::npos) {
            table.faults.push_back(where + "not a name (a-z, -), blanks and a text");
            continue;
        }
        std::string text;
        bool wellFormed = true;
        for (size_t i = textStart; i < line.size() && wellFormed; i++) {
            char c = line[i];
            // Where char is signed, the bytes of a multibyte UTF-8 character are negative and
            // would pass for control bytes without the cast.
            if (static_cast<unsigned char>(c) < 0x20) {
                wellFormed = false;
            } else if (c != '\\') {
                text += c;
            } else if (i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == '\\')) {
                // The ++i also consumes the escaped character, so in a doubled backslash followed
                // by n the second backslash cannot start another escape.
                text += line[++i] == 'n' ? '\n' : '\\';
            } else {
                wellFormed = false;
            }
        }
        if (!wellFormed) {
            table.faults.push_back(where + name + ": a control byte, or an escape other than \\n and \\\\");
        } else if (!table.texts.emplace(name, text).second) {
            table.faults.push_back(where + name + ": a second entry of that name");
        }
    }
    return table;
}

const char MessageTextsFile[] = QUARENDALE_MESSAGE_TEXTS;

namespace Message {
std::string Text(const std::string& name)
{
    // The file is read once per process, but its faults are reported on each call, so every test
    // that asks for a text fails while the table has one.
    static const MessageTexts table = ReadMessageTexts(MessageTextsFile);
    std::string missing = "<no text \"" + name + "\" in message_texts.txt>";
    for (const std::string& fault : table.faults) ADD_FAILURE() << fault;
    auto found = table.texts.find(name);
    if (found == table.texts.end()) {
        // ADD_FAILURE does not stop the test, so a value must still be returned; the marker text
        // names the entry that was asked for.
        ADD_FAILURE() << MessageTextsFile << ": no entry \"" << name << "\"";
        return missing;
    }
    std::string cp932, fault;
    if (!TryRecode(found->second, "UTF-8", "CP932", &cp932, &fault)) {
        ADD_FAILURE() << MessageTextsFile << ": entry \"" << name << "\": " << fault;
        return missing;
    }
    return cp932;
}

std::string Caption() { return Text("caption"); }
std::string NotInstalled() { return Text("not-installed"); }
std::string NotFound() { return Text("not-found"); }
std::string Question() { return Text("question"); }
std::string Finished() { return Text("finished"); }
std::string CannotWrite(const std::string& path)
{
    std::string text = Text("cannot-write");
    // The text is CP932 by now, and a second byte in that encoding is 0x40 or above, so a match on
    // '%' (0x25) is a real percent sign. The path goes in unconverted and must already be in the
    // encoding the test expects.
    size_t at = text.find("%s");
    if (at == std::string::npos) {
        ADD_FAILURE() << MessageTextsFile << ": entry \"cannot-write\" has no %s for the path";
        return text;
    }
    return text.replace(at, 2, path);
}
std::string DiskFull() { return Text("disk-full"); }
std::string PayloadMissing() { return Text("payload-missing"); }
}  // namespace Message

std::string EscapeRegistryString(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string RegistryHexList(const std::string& bytes)
{
    std::string list;
    char hex[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        // The cast keeps a byte of 0x80 or above from widening to a negative int, whose hex form
        // would not fit two digits.
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        list += (i ? "," : "") + std::string(hex);
    }
    return list;
}

std::string RegistryStringLine(const std::string& folder)
{
    return "\"DataDir\"=\"" + EscapeRegistryString(folder) + "\"\n";
}

std::string RegistryBytesLine(const std::string& bytes)
{
    // The bytes are listed exactly as given, so a terminating zero appears only if the caller
    // includes it.
    return "\"DataDir\"=hex(1):" + RegistryHexList(bytes) + "\n";
}

fs::path MakeFolderOfLength(const fs::path& base, size_t length)
{
    std::string folder = base.string();
    while (folder.size() < length) {
        size_t remaining = length - folder.size();
        size_t level = std::min<size_t>(remaining - 1, 100);
        // With a base of 10 bytes and a length of 112, 102 remain; a level of 100 and its slash
        // would leave 1, so the level becomes 99 and the last two bytes are "/q".
        if (remaining - 1 - level == 1) level--;  // a single byte left over could make no level
        folder += "/" + std::string(level, 'q');
    }
    fs::create_directories(folder);
    return folder;
}

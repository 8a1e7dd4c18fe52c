// The stand-in's registry: a file in the format regedit exports and imports,
// read through the native platform itself. What a query delivers for each
// form regedit writes or an import reads, and the one line on stderr for a
// file or a line it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "support/fault_line.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"

namespace {

// What one pass of ReadDataDir saw. Both results start at -1, not at the 0 that means success, so
// a query that never ran because the open failed cannot pass for a good one.
struct RegistryRead {
    std::string path;  // of the registry file read
    int32_t opened = -1;
    int32_t queried = -1;
    std::string value;
    std::string err;
};

// Puts fileBytes into a file in a folder of its own, points QUARENDALE_REGISTRY at it and takes
// the platform's default operations through open, query and close. With fifo set, a named pipe
// stands at the path instead and fileBytes is not used. The path is kept in the result because the
// tests look for it in the message.
RegistryRead ReadDataDir(const std::string& fileBytes, bool fifo = false)
{
    testsupport::ScratchDir scratch;
    RegistryRead read;
    read.path = scratch / "user.reg";
    if (fifo)
        ::mkfifo(read.path.c_str(), 0644);
    else
        testsupport::WriteText(read.path, fileBytes);
    // Has to be set before the key is opened, and is unset at the end so that a later test does
    // not inherit this file.
    setenv("QUARENDALE_REGISTRY", read.path.c_str(), 1);
    const PlatformOps* ops = PlatformDefaultOps();
    // What the platform writes to stderr from here on becomes read.err. The alarm ends a hung
    // test: opening a pipe for reading blocks while it has no writer. alarm(0) below cancels it.
    testing::internal::CaptureStderr();
    ::alarm(20);
    PlatformHandle key = 0;
    read.opened = ops->openRegistryKey("Software\\TAMBRIC\\quarendale", &key);
    if (read.opened == 0) {
        // The room offered to the query. The string of 70,000 bytes in a later test does not fit
        // and has to give PLATFORM_ERROR_MORE_DATA.
        uint8_t data[260];
        uint32_t size = sizeof data;
        read.queried = ops->queryRegistryValue(key, "DataDir", data, &size);
        // size goes in as the room and comes back as the length, terminating NUL included:
        // C:\Games has 8 characters and gives 9 bytes. The tests therefore compare with a '\0'
        // appended. After a failure size need not describe what is in data, so the value stays
        // empty.
        if (read.queried == 0) read.value.assign(reinterpret_cast<char*>(data), size);
        ops->closeRegistryKey(key);
    }
    ::alarm(0);
    read.err = testing::internal::GetCapturedStderr();
    unsetenv("QUARENDALE_REGISTRY");
    return read;
}

// The text is UTF-16LE behind the bytes FF FE, while the program is to get CP932 with a NUL at the
// end. The backslash that the file doubles has to come back single.
TEST(RegistryFile, Version5StringsBecomeCp932)
{
    RegistryRead read =
        ReadDataDir("\xFF\xFE" + Recode("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale]\r\n"
                                        "\"DataDir\"=\"D:\\\\ゲーム\\\\quarendale\"\r\n",
                                        "UTF-8", "UTF-16LE"));
    EXPECT_EQ(read.opened, 0);
    EXPECT_EQ(read.queried, 0);
    EXPECT_EQ(read.value, Cp932("D:\\ゲーム\\quarendale") + '\0');
    EXPECT_EQ(read.err, "");
}

// The forms regedit writes and an import reads, each with what the query of
// DataDir delivers: the folder, PLATFORM_ERROR_MORE_DATA for a value past the
// program's buffer, or no DataDir to be had.
TEST(RegistryFile, ReadsTheFormsRegeditWritesAndImports)
{
    const std::string head = "REGEDIT4\n\n" + std::string(RegistryKeyLine);
    const std::string dataDir = RegistryStringLine("C:\\Games");
    std::string unicode = "\xFF\xFE";
    // Widens ASCII to UTF-16LE by putting a zero byte after each character, and sets a CR before
    // each LF, so that one '\n' becomes 0D 00 0A 00. This works for ASCII text only.
    for (char c : "Windows Registry Editor Version 5.00\n\n" + std::string(RegistryKeyLine) + dataDir) {
        // The length 2 is needed: without it the string would end at the NUL and the CR would lose
        // its high byte.
        if (c == '\n') unicode += std::string("\r\0", 2);
        unicode += c;
        unicode += '\0';
    }
    std::string hexBlob = "\"Blob\"=hex:";
    // After every twentieth byte a backslash, a line end and two spaces carry the list on, which
    // makes 3,500 breaks. The list ends in a comma here; the case below adds the last 00, for
    // 70,001 bytes.
    for (int i = 0; i < 70000; i++) hexBlob += i % 20 == 19 ? "00,\\\n  " : "00,";
    enum class Delivers { Folder, MoreData, Nothing };
    const struct {
        const char* what;
        std::string text;
        Delivers delivers;
    } cases[] = {
        {"version 5.00: UTF-16LE behind a byte order mark, CR LF line ends", unicode, Delivers::Folder},
        {"the key in two sections, DataDir in the second",
         head + "\"Version\"=\"1.00\"\n\n[HKEY_CURRENT_USER\\Software\\Other]\n" +
             RegistryStringLine("elsewhere") + "\n" + RegistryKeyLine + dataDir,
         Delivers::Folder},
        {"DataDir twice: the last one wins", head + RegistryStringLine("an old folder") + dataDir,
         Delivers::Folder},
        {"values of 70,000 bytes and more before DataDir, one a hex list over many lines",
         head + "\"Notes\"=\"" + std::string(70000, 'n') + "\"\n" + hexBlob + "00\n" + dataDir,
         Delivers::Folder},
        {"DataDir a string of 70,000 bytes", head + RegistryStringLine(std::string(70000, 'd')),
         Delivers::MoreData},
        {"a later [-...\\TAMBRIC] removes the key",
         head + dataDir + "\n[-HKEY_CURRENT_USER\\Software\\TAMBRIC]\n", Delivers::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryRead read = ReadDataDir(c.text);
        switch (c.delivers) {
            case Delivers::Folder:
                EXPECT_EQ(read.opened, 0);
                EXPECT_EQ(read.queried, 0);
                EXPECT_EQ(read.value, std::string("C:\\Games") + '\0');
                break;
            case Delivers::MoreData:
                EXPECT_EQ(read.opened, 0);
                EXPECT_EQ(read.queried, PLATFORM_ERROR_MORE_DATA);
                break;
            case Delivers::Nothing:
                // Either step may be the one that fails: the test does not lay down whether a
                // removed key refuses to open or opens without the value.
                EXPECT_FALSE(read.opened == 0 && read.queried == 0);
                break;
        }
        // These are all readable forms, so even a value too long for the buffer must not produce a
        // message.
        EXPECT_EQ(read.err, "");
    }
}

// As Windows' registry does: key and value names match whole, letter case
// ignored; a removal takes only the key it names whole and the keys below it.
TEST(RegistryFile, NamesMatchWholeWhateverTheirLetterCase)
{
    const std::string head = "REGEDIT4\n\n" + std::string(RegistryKeyLine);
    const std::string dataDir = RegistryStringLine("C:\\Games");
    const struct {
        const char* what;
        std::string text;
        const char* value;  // null: no DataDir to be had
    } cases[] = {
        {"removals of prefixes of the key's path that are no whole key name",
         head + dataDir +
             "\n[-HKEY_CURRENT_USER\\Software\\TAM]\n[-HKEY_CURRENT_USER\\Software\\TAMBRIC\\quar]\n",
         "C:\\Games"},
        {"the removal of a key below the key",
         head + dataDir + "\n[-HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale\\Saves]\n", "C:\\Games"},
        {"the removal of the key's parent, in other letter case",
         head + dataDir + "\n[-hkey_current_user\\software\\tambric]\n", nullptr},
        {"the key in other letter case",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tambric\\Quarendale]\n" + dataDir, "C:\\Games"},
        {"DataDir in other letter case", head + "\"datadir\"=\"C:\\\\Games\"\n", "C:\\Games"},
        {"a key whose name starts with the key's",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale2]\n" + dataDir, nullptr},
        {"values named by prefixes of DataDir, after it",
         head + dataDir +
             "\"Data\"=\"C:\\\\elsewhere\"\n\"D\"=\"C:\\\\elsewhere\"\n\"\"=\"C:\\\\elsewhere\"\n",
         "C:\\Games"},
        {"a value whose name starts with DataDir, after it",
         head + dataDir + "\"DataDirs\"=\"C:\\\\elsewhere\"\n", "C:\\Games"},
    };
    for (const auto& c : cases) {
        RegistryRead read = ReadDataDir(c.text);
        // A failed open and a failed query both count as not found, since the cases cover missing
        // keys as well as missing values.
        bool found = read.opened == 0 && read.queried == 0;
        EXPECT_EQ(found, c.value != nullptr) << c.what;
        // Both are asked because c.value may be null, from which no string can be made. A mismatch
        // has already been reported above.
        if (found && c.value) {
            EXPECT_EQ(read.value, std::string(c.value) + '\0') << c.what;
        }
        EXPECT_EQ(read.err, "") << c.what;
    }
}

TEST(RegistryFile, AnUnreadableLineIsReportedOnceAndPassedOver)
{
    RegistryRead read = ReadDataDir(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale]\n"
        "DataDir=C:\\\\nowhere\n\"Size\"=dword:xyz\n\"Mode\"=bogus\n\"Key\"=hex(2\n"
        "\"Name\" \"DataDir\"=\"C:\\\\Old\"\n\"DataDir\"=\"C:\\\\Games\"\n");
    EXPECT_EQ(read.queried, 0);
    EXPECT_EQ(read.value, std::string("C:\\Games") + '\0');
    EXPECT_TRUE(testsupport::IsOneFaultLine(
        read.err, "registry file " + read.path + ", line 4: ", "neither a key, a value nor a comment"));
}

// Here the file as a whole is refused, so it is the open that fails and not the query. The pipe
// must be turned down without waiting for a writer; the text file fails on its first line,
// although that line looks like a value.
TEST(RegistryFile, AFileThatCannotBeReadIsNamedOnStderr)
{
    RegistryRead fifo = ReadDataDir("", true);
    EXPECT_NE(fifo.opened, 0);
    EXPECT_EQ(fifo.err, "registry file " + fifo.path + ": not a regular file\n");
    RegistryRead text = ReadDataDir("DataDir=C:\\Games\n");
    EXPECT_NE(text.opened, 0);
    EXPECT_EQ(text.err, "registry file " + text.path +
                            ", line 1: not a registry file: the first line is neither REGEDIT4 nor "
                            "Windows Registry Editor Version 5.00\n");
}

}  // namespace

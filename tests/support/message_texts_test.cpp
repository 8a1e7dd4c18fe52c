// The table of expected texts as the tests read it: escapes resolved, every
// fault of a line named with its line, and a text the table lacks failing the
// test that asks for it instead of ending the program.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/update_fixtures.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WriteText;

TEST(MessageTexts, ReadsEachEntryWithItsEscapesResolved)
{
    ScratchDir dir;
    WriteText(dir / "texts.txt",
              "# a comment\n"
              "\n"
              "caption   quarendale 1.01\n"
              "two-lines first\\nsecond\n"
              "path C:\\\\quarendale\\\\\n"
              "percent %s\\nに書き込みできません。\n");
    MessageTexts table = ReadMessageTexts(dir / "texts.txt");
    EXPECT_EQ(table.faults, std::vector<std::string>{});
    EXPECT_EQ(table.texts, (std::map<std::string, std::string>{
                               {"caption", "quarendale 1.01"},
                               {"two-lines", "first\nsecond"},
                               {"path", "C:\\quarendale\\"},
                               {"percent", "%s\nに書き込みできません。"},
                           }));
}

TEST(MessageTexts, NamesTheLineOfEachFaultAndKeepsTheOtherEntries)
{
    struct Case {
        const char* line;
        const char* fault;  // after "texts.txt:2: "
    } cases[] = {
        {"lonely", "not a name"},
        {"Caption quarendale 1.01", "not a name"},
        {"  indented text", "not a name"},
        {"tabbed\ttext", "not a name"},
        {"escape a\\tb", "escape: a control byte, or an escape other than"},
        {"trailing ends with \\", "trailing: a control byte, or an escape other than"},
        {"carriage text\r", "carriage: a control byte"},
        {"good again", "good: a second entry of that name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        WriteText(dir / "texts.txt", std::string("good text\n") + c.line + "\nlast one\n");
        MessageTexts table = ReadMessageTexts(dir / "texts.txt");
        ASSERT_EQ(table.faults.size(), 1u);
        EXPECT_EQ(table.faults[0].rfind(dir / "texts.txt:2: " + c.fault, 0), 0u) << table.faults[0];
        EXPECT_EQ(table.texts.at("good"), "text");
        EXPECT_EQ(table.texts.at("last"), "one");
    }
}

TEST(MessageTexts, AnUnreadableTableIsAFaultNamingIt)
{
    ScratchDir dir;
    MessageTexts table = ReadMessageTexts(dir / "missing.txt");
    EXPECT_EQ(table.faults, std::vector<std::string>{dir / "missing.txt: cannot be read"});
    EXPECT_TRUE(table.texts.empty());
}

std::string Asked;

TEST(MessageTexts, AnEntryTheTableLacksFailsTheTestThatAsksAndNamesIt)
{
    EXPECT_NONFATAL_FAILURE(Asked = Message::Text("no-such-entry"), "no entry \"no-such-entry\"");
    // And the text that stands in for it is no text of the program's.
    for (const auto& [name, text] : ReadMessageTexts(MessageTextsFile).texts) {
        EXPECT_NE(Asked, Message::Text(name)) << name;
    }
}

// Every entry of the project's own table is well formed and CP932, used by a
// test today or not.
TEST(MessageTexts, TheProjectsTableHoldsNoFaultAndOnlyCp932Texts)
{
    MessageTexts table = ReadMessageTexts(MessageTextsFile);
    EXPECT_EQ(table.faults, std::vector<std::string>{});
    for (const auto& [name, text] : table.texts) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(Cp932(text));
    }
}

}  // namespace

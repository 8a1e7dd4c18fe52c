// The command line as the shipped program's start-up hands it to WinMain.
#include "main/win32/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* whole;
    const char* tail;
};

// Blanks between the name and the first argument go, but later ones stay: in the third row "a  b "
// keeps both its inner and its trailing spaces.
const Case Cases[] = {
    {"quarendale-update.exe", ""},
    {"quarendale-update.exe /s x", "/s x"},
    {"quarendale-update.exe \t  a  b ", "a  b "},
    {"\"C:\\Program Files\\q\\quarendale-update.exe\" -x", "-x"},
    {"\"C:\\Program Files\\q\\quarendale-update.exe\"", ""},
    {"C:\\\"Program Files\"\\q.exe arg", "arg"},  // quotes inside the name
    {"\"unterminated name with spaces", ""},
    {"q.exe \"quoted argument\"", "\"quoted argument\""},
    {"", ""},
};

TEST(SkipProgramName, LeavesWhatFollowsTheName)
{
    for (const Case& c : Cases) {
        // A writable copy, as SkipProgramName takes a plain char pointer.
        std::string whole = c.whole;
        char* tail = SkipProgramName(&whole[0]);
        EXPECT_EQ(std::string(tail), c.tail) << c.whole;
        // One past the last character is allowed: that is the terminator, where an empty tail
        // points.
        EXPECT_TRUE(tail >= whole.data() && tail <= whole.data() + whole.size()) << "not within the line";
    }
}

TEST(SkipProgramName, GivesAnEmptyTailForNoLine)
{
    char* tail = SkipProgramName(nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(*tail, 0);
}

}  // namespace

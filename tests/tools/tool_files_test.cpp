// The names the release tools give a file beside its output for a while:
// the shape of an interrupted extraction's leftovers, which pcktool inspect
// --extract tidies only when its journal names them.
#include "record/tool_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using quarendale::IsSideName;
using quarendale::kAsideMark;
using quarendale::kTemporaryMark;
using testsupport::ScratchDir;

TEST(SideNames, AreTheTargetsNameTheMarkAndSixLettersOrDigits)
{
    struct Case {
        const char* name;
        const char* mark;
        bool is;
    };
    const Case cases[] = {
        {"start.mes.old-Ab12Cd", kAsideMark, true},
        {"start.mes.tmp-000000", kTemporaryMark, true},
        {"start.mes.tmp-Ab12Cd", kAsideMark, false},   // the other mark
        {"start.mes.old-Ab12C", kAsideMark, false},    // five characters
        {"start.mes.old-Ab12Cde", kAsideMark, false},  // seven
        {"start.mes.old-Ab-2Cd", kAsideMark, false},   // not a letter or digit
        {"start.mes.old-Ab12C\xc3\xa9", kAsideMark, false},
        {"START.MES.old-Ab12Cd", kAsideMark, false},  // another letter case: not a name it makes
        {"xstart.mes.old-Ab12Cd", kAsideMark, false},
        {".old-Ab12Cd", kAsideMark, false},  // the short form names no target
        {"start.mes", kAsideMark, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSideName(c.name, "start.mes", c.mark), c.is) << c.name;
}

TEST(SideNames, ThoseMadeForAWriteAndAMoveAsideAreKnownAndALongNameGetsTheShortForm)
{
    ScratchDir dir;
    // A name with room for the mark and its characters, and one without.
    for (const std::string& name : {std::string("start.mes"), std::string(250, 'n')}) {
        SCOPED_TRACE(name.size());
        std::string error;
        ASSERT_TRUE(quarendale::WriteFileAtomically(dir / name, {1, 2, 3}, std::nullopt, &error)) << error;
        const std::string aside = quarendale::MoveAside(dir / name, &error);
        ASSERT_FALSE(aside.empty()) << error;
        const std::string entry = aside.substr(dir.path().size() + 1);
        EXPECT_EQ(IsSideName(entry, name, kAsideMark), name.size() < 200) << entry;
        EXPECT_EQ(testsupport::ListFolder(dir.path()), std::vector<std::string>{entry});
        EXPECT_EQ(testsupport::ReadBytes(aside), (testsupport::Bytes{1, 2, 3}));
        ::unlink(aside.c_str());
    }
}

TEST(MoveAside, LeavesNoNameOfItsOwnWhenTheMoveFails)
{
    // The aside's name is made first, empty; a move that then fails must
    // not leave it behind.
    ScratchDir dir;
    std::string error;
    EXPECT_EQ(quarendale::MoveAside(dir / "absent.mes", &error), "");
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(testsupport::ListFolder(dir.path()), std::vector<std::string>());
}

}  // namespace

/*
 * Builds the old installation and the payload store that a run starts from, and afterwards judges
 * the boxes it showed and the tree it left. The bytes of a row are never kept: the store is filled
 * from ContentOf and the tree check calls it again, so both must be given the same sized flag. The
 * old files must be in place before the first snapshot is taken, since the check compares two
 * snapshots and reports whatever the promise does not account for.
 */
#include "faults/run_promise.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "support/test_support.h"
#include "support/update_fixtures.h"
#include "update/update_plan.h"

namespace fs = std::filesystem;

namespace {

// Three large rows take 100 + 300 + 400 = 800 KiB of a 1 MiB disk. The others hold 100 bytes,
// though tmpfs spends at least a whole page on each. The last row is tested before the first row
// of the last group, so a group of one row would get 400 KiB.
size_t SizedLength(int row)
{
    const PlanGroup* group = PlanRowGroup(row);
    if (group == &PlanExecutable) return 100 * 1024;
    if (row == PLAN_ROW_COUNT - 1) return 400 * 1024;
    if (group == &PlanGroups[PLAN_GROUP_COUNT - 1] && row == group->firstRow) return 300 * 1024;
    return 100;
}

}  // namespace

fs::path GroupFolder(const fs::path& install, const PlanGroup& group, int levels)
{
    fs::path folder = install;
    // A backslash is an ordinary character in a POSIX file name, so leaving it in would make a
    // folder whose name begins with one. With levels 0 the result is the install folder itself.
    for (int level = 0; level < levels; level++)
        folder /= group.levels[level] + 1;  // past its leading backslash
    return folder;
}

// The same folder as GroupFolder gives, but spelled with the plan's backslashes, as the program
// passes it to the platform; injected faults are matched against this form.
std::string GroupProgramFolder(const std::string& install, const PlanGroup& group, int levels)
{
    std::string folder = install;
    for (int level = 0; level < levels; level++) folder += group.levels[level];
    return folder;
}

// The file name sets the rows' contents apart and the padding varies their length: index 35 gets
// 35 % 7 * 50 = 0 bytes of x, index 36 gets 50.
std::string ContentOf(int row, bool sized)
{
    const std::string text =
        std::string("v1.01 ") + PlanRowNames(row).fileName + "\r\n\x1A" + std::string(row % 7 * 50, 'x');
    if (!sized) return text;
    const size_t size = SizedLength(row);
    std::string content;
    while (content.size() < size) content += text;
    content.resize(size);
    return content;
}

void WriteOld(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    testsupport::WriteText(file.string(), bytes);
    // Comes last, because writing the bytes would move the times again.
    testsupport::SetTimes(file.string(), OldTime);
}

// Of the plan's rows only the executable and the first group get old files, so a run meets both
// files to overwrite and files to create. The other files are bystanders that must come through
// unchanged.
void WriteOldInstallation(const OldInstallation& at)
{
    WriteOld(RowFile(at.install, PlanExecutable.firstRow), "old executable");
    const PlanGroup& scripts = PlanGroups[0];
    for (int i = scripts.firstRow; i < scripts.firstRow + scripts.rowCount; i++)
        WriteOld(RowFile(at.install, i), std::string("old ") + PlanRowNames(i).fileName);
    WriteOld(GroupFolder(at.install, scripts, scripts.levelCount) / "notes.txt", "not in the plan");
    WriteOld(at.install / "save" / "save01.dat", std::string(3000, 's'));
    WriteOld(at.root / "outside" / "neighbour.txt", "beside the install folder");
}

void StoreEveryRow(FakePlatform& fake, bool sized)
{
    fake.replaceStore = true;
    const std::vector<std::string> stored = StoredPayloadNames();
    for (int i = 0; i < PLAN_ROW_COUNT; i++)
        fake.store[stored[i]] = testsupport::LiteralRecord(ContentOf(i, sized), Stamp);
}

// A cannot-write box names the executable by its full path but any other row by its folder, so the
// last backslash and the file name are cut off.
std::string TargetOf(const std::string& install, int row)
{
    std::string path = RowProgramPath(install, row);
    return PlanRowGroup(row) == &PlanExecutable ? path : path.substr(0, path.rfind('\\'));
}

const QuestionBox Question;

// Builds the box at each use, so the message texts are not asked for while this constant is being
// initialised.
QuestionBox::operator RecordedBox() const
{
    return {Message::Caption(), Message::Question(), PLATFORM_MB_OKCANCEL | PLATFORM_MB_ICONQUESTION};
}

RecordedBox Box(const std::string& text) { return {Message::Caption(), text, PLATFORM_MB_OK}; }

std::string Utf8(const std::string& cp932)
{
    std::string out;
    try {
        out = Recode(cp932, "CP932", "UTF-8");
    } catch (const std::exception&) {
        // This text only serves failure messages and the table, so bad bytes give a placeholder
        // instead of an exception that would end the test.
        return "(not CP932)";
    }
    for (char& c : out)
        if (c == '\n') c = '|';
    return out;
}

void ExpectBoxes(const std::vector<RecordedBox>& shown, const std::vector<RecordedBox>& expected)
{
    // Stops here on a mismatch, as the loop indexes both lists by the same count.
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("box " + std::to_string(i + 1));
        EXPECT_EQ(shown[i].caption, expected[i].caption);
        EXPECT_EQ(shown[i].text, expected[i].text) << Utf8(shown[i].text);
        EXPECT_EQ(shown[i].style, expected[i].style);
    }
}

// Sorts each path found in either snapshot into the first case that fits: a finished row, a
// changed or partial failing row, a folder of the plan, or an entry that must be as it was.
void ExpectTreeHeld(const TreeSnapshot& before, const TreeSnapshot& after, const OldInstallation& at,
                    const Promise& p)
{
    auto relative = [&](const fs::path& path) { return path.lexically_relative(at.root).generic_string(); };
    std::map<std::string, int> rowOf;
    for (int i = 0; i < PLAN_ROW_COUNT; i++) rowOf[relative(RowFile(at.install, i))] = i;
    // The plan's folders, each with the first row of the group that makes it.
    std::map<std::string, int> planFolders = {{relative(at.install), PlanExecutable.firstRow}};
    for (const PlanGroup& group : PlanGroups)
        for (int levels = 1; levels <= group.levelCount; levels++)  // made by the first group to reach it
            planFolders.emplace(relative(GroupFolder(at.install, group, levels)), group.firstRow);

    const std::string registryFile = at.registryFile.empty() ? "" : relative(at.registryFile);

    std::set<std::string> paths;
    for (auto& [path, entry] : before) paths.insert(path);
    for (auto& [path, entry] : after) paths.insert(path);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto was = before.find(path), now = after.find(path);
        const bool existed = was != before.end(), exists = now != after.end();
        auto row = rowOf.find(path);
        const bool failingRow =
            row != rowOf.end() && row->second == p.rowsDone && p.failing != Promise::Failing::None;
        if (row != rowOf.end() && row->second < p.rowsDone) {
            const std::string content = ContentOf(row->second, p.sized);
            ASSERT_TRUE(exists) << "a row before the failing one was not written";
            EXPECT_EQ(now->second.type, 'f');
            EXPECT_EQ(now->second.size, content.size());
            EXPECT_EQ(now->second.hash, HashBytes(content)) << "not the payload's bytes";
            if (p.unstamped.count(row->second)) {
                EXPECT_NE(now->second.writeNs, StampNs) << "its times were refused";
            } else {
                EXPECT_EQ(now->second.writeNs, StampNs);
                EXPECT_EQ(now->second.accessNs, StampNs);
            }
            if (existed) {
                EXPECT_EQ(now->second.mode, was->second.mode);
            } else {
                EXPECT_EQ(now->second.mode & 0600, 0600u) << "a new file must be readable and writable";
            }
        } else if (failingRow && (p.failing == Promise::Failing::Part ||
                                  (exists && (!existed || now->second != was->second)))) {
            // An Untouched row gets here only if its file appeared or changed, so this then fails.
            // A Part row always gets here, even with no file.
            EXPECT_NE(p.failing, Promise::Failing::Untouched) << "the failing file was changed";
            ASSERT_TRUE(exists) << "the failing file holds no part of its new bytes";
            const std::string content = ContentOf(row->second, p.sized);
            const std::string left = testsupport::ReadText((at.root / path).string());
            if (p.failing == Promise::Failing::Part) {
                EXPECT_LT(left.size(), content.size());
            }
            // Any prefix passes, an empty file included.
            EXPECT_EQ(left, content.substr(0, left.size())) << "not a part of its new bytes";
            EXPECT_NE(now->second.writeNs, StampNs) << "a file cut short is not stamped";
        } else if (planFolders.count(path) && exists && now->second.type == 'd') {
            // Entries made inside move a folder's times.
            if (existed) {
                EXPECT_EQ(was->second.type, 'd');
            } else {
                // Equality is allowed because the failing row may have made its folders first: for
                // a group starting at row 10, rowsDone 10 passes and 9 fails.
                EXPECT_GE(p.rowsDone, planFolders.at(path)) << "made before the run reached its group";
            }
        } else if (!existed) {
            ADD_FAILURE() << "appeared: " << DescribeEntry(now->second);
        } else if (!exists) {
            ADD_FAILURE() << "vanished: " << DescribeEntry(was->second);
        } else {
            // Reading the registry file and following a link are reads, which
            // move only an access time.
            TreeEntry read = was->second;
            if (path == registryFile || read.type == 'l') read.accessNs = now->second.accessNs;
            EXPECT_EQ(now->second, read)
                << "before: " << DescribeEntry(was->second) << "\nafter:  " << DescribeEntry(now->second);
        }
    }
}

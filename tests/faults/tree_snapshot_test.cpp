// The listing the fault table and the countdown compare before and after a
// run: it must see every change a run could make that it does not promise,
// and nothing a bystander does by reading, such as listing a folder.
#include "faults/tree_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

namespace {

const time_t OldTime = 1000000000;  // 2001-09-09

// Sets the access time (which 0) or the write time (which 1) of path alone.
void SetOneTime(const std::string& path, int which, time_t seconds)
{
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    times[which] = {seconds, 0};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void ListFolder(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    ASSERT_NE(dir, nullptr) << path;
    while (::readdir(dir)) {
    }
    ::closedir(dir);
}

TEST(TreeSnapshot, SeesWhatARunCouldChangeAndNotAFolderBeingRead)
{
    const struct {
        const char* what;
        void (*change)(const std::string& root);
        bool seen;
    } cases[] = {
        // Under relatime the first read after a change moves the access time.
        {"a folder listed", [](const std::string& root) { ListFolder(root + "/folder"); }, false},
        {"a folder's access time moved",
         [](const std::string& root) { SetOneTime(root + "/folder", 0, OldTime + 60); }, false},
        {"a file's access time moved",
         [](const std::string& root) { SetOneTime(root + "/folder/file.txt", 0, OldTime + 60); }, true},
        {"a folder's write time moved",
         [](const std::string& root) { SetOneTime(root + "/folder", 1, OldTime + 60); }, true},
        {"a folder's mode changed",
         [](const std::string& root) { ::chmod((root + "/folder").c_str(), 0700); }, true},
        {"a folder made in a folder",
         [](const std::string& root) {
             ::mkdir((root + "/folder/new").c_str(), 0755);
             testsupport::SetTimes(root + "/folder", OldTime);
         },
         true},
        {"a file's bytes changed, its size and times kept",
         [](const std::string& root) {
             testsupport::WriteText(root + "/folder/file.txt", "abd");
             testsupport::SetTimes(root + "/folder/file.txt", OldTime);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        const std::string root = dir.path();
        ::mkdir((root + "/folder").c_str(), 0755);
        testsupport::WriteText(root + "/folder/file.txt", "abc");
        testsupport::SetTimes(root + "/folder/file.txt", OldTime);
        testsupport::SetTimes(root + "/folder", OldTime);
        const TreeSnapshot before = SnapshotTree(root);
        c.change(root);
        EXPECT_EQ(SnapshotTree(root) != before, c.seen);
    }
}

}  // namespace

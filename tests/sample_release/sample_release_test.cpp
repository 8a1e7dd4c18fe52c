/*
 * Checks the sample-release generator both from outside, by running the built program and looking
 * at the folder it leaves, and from inside, by calling GenerateSampleFile and examining the bytes
 * in memory. The tests built on the fixture share one run and only look at its folder; the others
 * make scratch folders of their own. Nearly everything walks SampleReleaseFiles(), whose names and
 * order are held to the plan's rows. One test compares the program's files with the in-memory
 * bytes, which is what lets the content tests at the end work without a disk.
 */
#include "sample_release/sample_release.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "packer/payload_packer.h"
#include "record/payload_names.h"
#include "support/plan_picks.h"
#include "support/test_support.h"
#include "update/update_plan.h"

namespace {

using testsupport::Bytes;
using testsupport::ScratchDir;

// The oldest and newest modification times allowed, in seconds since the epoch; they lie 2329269
// seconds apart, a little under 27 days.
constexpr int64_t EarliestStamp = 1283326632;
constexpr int64_t LatestStamp = 1285655901;

// One run of the generator as the store build makes it, shared by the tests
// that only look at the result.
class SampleReleaseRun : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The result is only stored here, so each test
    // asserts the exit status itself before it looks at the folder.
    static void SetUpTestSuite()
    {
        folder_ = new ScratchDir();
        result_ = testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {folder_->path()});
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string PathOf(const std::string& name) { return *folder_ / name; }
    // A failed stat is reported with the file's name but does not end the test. The struct starts
    // zeroed, so the caller's own checks then see a size and times of 0.
    static struct stat StatOf(const std::string& name)
    {
        struct stat st {};
        EXPECT_EQ(::stat(PathOf(name).c_str(), &st), 0) << name;
        return st;
    }

    // Static because gtest makes a new fixture object for each test, while the folder and the
    // result must last for the whole suite.
    static ScratchDir* folder_;
    static testsupport::ProcessResult result_;
};

ScratchDir* SampleReleaseRun::folder_ = nullptr;
testsupport::ProcessResult SampleReleaseRun::result_;

TEST_F(SampleReleaseRun, WritesThePlansFileNamesAndNothingElse)
{
    ASSERT_EQ(result_.exitStatus, 0) << result_.err;
    const auto& files = SampleReleaseFiles();
    // Fatal on a mismatch, since the loop below indexes files by plan row.
    ASSERT_EQ(files.size(), static_cast<size_t>(PLAN_ROW_COUNT));
    std::vector<std::string> expected;
    for (int index = 0; index < PLAN_ROW_COUNT; ++index) {
        EXPECT_STREQ(files[index].name, PlanRowNames(index).fileName) << "row " << index + 1;
        expected.push_back(PlanRowNames(index).fileName);
    }
    // The listing is compared as a whole, so an extra file fails as surely as a missing one.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testsupport::ListFolder(folder_->path()), expected);
}

TEST_F(SampleReleaseRun, SizesMatchTheRealRelease)
{
    ASSERT_EQ(result_.exitStatus, 0) << result_.err;
    int64_t total = 0, smallest = INT64_MAX, largestScript = 0;
    for (const SampleFile& file : SampleReleaseFiles()) {
        const int64_t size = StatOf(file.name).st_size;
        EXPECT_EQ(size, file.size) << file.name;
        total += size;
        smallest = std::min(smallest, size);
        if (file.kind == SampleKind::Script) largestScript = std::max(largestScript, size);
    }
    // The loop compares the files with the generator's own table, so a wrong size in the table
    // would pass there. These literal sizes and the total do not come from the table and would
    // show it.
    EXPECT_EQ(StatOf("quarendale.exe").st_size, 2072064);
    // The largest image, the first of its group.
    EXPECT_EQ(StatOf(SampleReleaseFiles()[planpick::FirstOf(planpick::Images())].name).st_size, 1263918);
    EXPECT_EQ(largestScript, 70365);
    EXPECT_EQ(smallest, 181);
    EXPECT_EQ(total, 5008654);
}

TEST_F(SampleReleaseRun, StampsEveryFileWithOneOfEighteenTimes)
{
    ASSERT_EQ(result_.exitStatus, 0) << result_.err;
    // The set drops repeats, so its size is the number of distinct stamps, and its first and last
    // elements are the oldest and the newest.
    std::set<int64_t> times;
    for (const SampleFile& file : SampleReleaseFiles()) {
        const struct stat st = StatOf(file.name);
        EXPECT_EQ(st.st_mtim.tv_sec, SampleStampTime(file)) << file.name;
        EXPECT_EQ(st.st_mtim.tv_nsec, 0) << file.name;
        // The tests sharing this folder only list it and stat its files. One that read a file's
        // contents could move the access time and make this check depend on the order of the
        // tests.
        EXPECT_EQ(st.st_atim.tv_sec, st.st_mtim.tv_sec) << file.name;
        EXPECT_EQ(st.st_atim.tv_nsec, 0) << file.name;
        times.insert(st.st_mtim.tv_sec);
    }
    EXPECT_EQ(times.size(), 18u);
    EXPECT_EQ(*times.begin(), EarliestStamp);
    EXPECT_EQ(*times.rbegin(), LatestStamp);
    // Equal sets mean that each listed stamp is used by some file and that no file carries
    // another.
    EXPECT_EQ(times, std::set<int64_t>(SampleStampTimes().begin(), SampleStampTimes().end()));
}

TEST(SampleReleaseGenerator, GivesTheSameBytesOnEveryRun)
{
    ScratchDir first, second;
    ASSERT_EQ(testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {first.path()}).exitStatus, 0);
    ASSERT_EQ(testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {second.path()}).exitStatus, 0);
    for (const SampleFile& file : SampleReleaseFiles()) {
        // The second run guards against anything that varies between processes; the in-process
        // call shows that the program writes what GenerateSampleFile returns.
        const Bytes bytes = testsupport::ReadBytes(first / file.name);
        EXPECT_EQ(bytes, testsupport::ReadBytes(second / file.name)) << file.name;
        EXPECT_EQ(bytes, GenerateSampleFile(file)) << file.name;
    }
}

// The bytes may not depend on the compiler or the standard library either:
// the digest is pinned, and changes only when the generator is changed on
// purpose (then put the new value here).
TEST(SampleReleaseGenerator, GivesThePinnedBytes)
{
    // Each byte is xored in before the multiplication, and the unsigned product wraps modulo 2^64
    // as FNV expects. No separator goes between files, so their order matters, while their names
    // and times play no part in the digest.
    uint64_t digest = 0xCBF29CE484222325ull;  // FNV-1a over all files in order
    for (const SampleFile& file : SampleReleaseFiles()) {
        for (uint8_t b : GenerateSampleFile(file)) {
            digest ^= b;
            digest *= 0x100000001B3ull;
        }
    }
    EXPECT_EQ(digest, 0x4594886540585042ull);
}

// An existing file of the release is replaced only with -f, and then whole;
// files that are not the release's are left alone either way.
TEST(SampleReleaseGenerator, ReplacesItsOwnFilesOnlyWithForceAndKeepsOthers)
{
    ScratchDir folder;
    const std::string lastImage = planpick::FileName(planpick::Last());
    testsupport::WriteBytes(folder / "keep.txt", Bytes{'k'});
    // 5000 bytes stand against the sample's 181, so an overwrite without truncation would leave
    // 0xEE bytes behind and fail the size check after the forced run. The file is also made
    // read-only, which -f has to get past.
    testsupport::WriteBytes(folder / lastImage, Bytes(5000, 0xEE));  // longer than the sample's
    ::chmod((folder / lastImage).c_str(), 0444);
    // An old, fixed time, so that even a rewrite with the same contents would show.
    testsupport::SetTimes(folder / "keep.txt", 1000000000);

    testsupport::ProcessResult refused = testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {folder.path()});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.err, "sample-release-gen: " + (folder / lastImage) +
                               ": cannot write: already exists (use -f to replace it)\n");
    std::vector<std::string> both = {lastImage, "keep.txt"};
    std::sort(both.begin(), both.end());
    // No other sample file may have appeared. The name in the way is the plan's last, so a
    // generator that looked for existing files only as it wrote each one would have left the
    // earlier ones here.
    EXPECT_EQ(testsupport::ListFolder(folder.path()), both);
    EXPECT_EQ(testsupport::ReadBytes(folder / lastImage).size(), 5000u);

    ASSERT_EQ(testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {"-f", folder.path()}).exitStatus, 0);
    EXPECT_EQ(testsupport::ReadBytes(folder / "keep.txt"), Bytes{'k'});
    EXPECT_EQ(testsupport::ModificationTime(folder / "keep.txt"), 1000000000);
    EXPECT_EQ(testsupport::ReadBytes(folder / lastImage).size(), 181u);
    // The plan's files and keep.txt.
    EXPECT_EQ(testsupport::ListFolder(folder.path()).size(), static_cast<size_t>(PLAN_ROW_COUNT) + 1);
}

// A disk that fills leaves whole files and no part of one.
TEST(SampleReleaseGenerator, FullDiskLeavesNoHalfWrittenFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "a file system that fills needs root to mount a tmpfs";
    ScratchDir scratch;
    const std::string disk = scratch / "disk";
    ::mkdir(disk.c_str(), 0755);
    // One mebibyte is 1048576 bytes, too little for the 2072064 bytes of quarendale.exe, so
    // writing it has to fail partway.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    testsupport::ProcessResult run = testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {disk});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(disk + "/quarendale.exe: cannot write: No space left on device"),
              std::string::npos)
        << run.err;
    // Empty under any name: a partly written temporary file would be listed too, and so would a
    // smaller file written before or after the failure.
    EXPECT_EQ(testsupport::ListFolder(disk), std::vector<std::string>{});
    ::umount2(disk.c_str(), MNT_DETACH);
}

TEST(SampleReleaseGenerator, CreatesAMissingFolderAndRejectsABadCommandLine)
{
    ScratchDir scratch;
    const std::string nested = scratch / "a/b/sample-release";
    EXPECT_EQ(testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {nested}).exitStatus, 0);
    EXPECT_TRUE(testsupport::Exists(nested + "/quarendale.exe"));

    // Status 2 marks a wrong command line, while 1 marks a run that was refused or failed.
    EXPECT_EQ(testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {}).exitStatus, 2);
    EXPECT_EQ(testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {"a", "b"}).exitStatus, 2);
    for (const char* option : {"--fast", "-x"})
        EXPECT_EQ(testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {option, scratch / "c"}).exitStatus, 2)
            << option;
    EXPECT_EQ(testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {"-f", "-f", scratch / "c"}).exitStatus, 2);
    // Checked after all the rejected command lines that named this folder: they must be turned
    // down before the output folder is made.
    EXPECT_FALSE(testsupport::Exists(scratch / "c"));

    // --help is an option, not a folder; after -- a name is a folder.
    testsupport::ProcessResult help = testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("usage: sample-release-gen [-f] OUTDIR"), std::string::npos);
    // Looked up in the test's own working folder, where a generator that took the option for a
    // name would have made it.
    EXPECT_FALSE(testsupport::Exists("--help"));
    // The name must reach the program bare to look like an option, which makes it a relative path.
    // The test therefore steps into the scratch folder for this run and returns at once, so that
    // later relative paths keep their meaning.
    const std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
    EXPECT_EQ(testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {"--", "--help"}).exitStatus, 0);
    ASSERT_EQ(::chdir(here.c_str()), 0);
    EXPECT_TRUE(testsupport::Exists(scratch / ("--help/" + planpick::FileName(planpick::Last()))));

    // A plain file stands where the output folder should be; the run must fail with some message,
    // whose wording is left open.
    testsupport::WriteBytes(scratch / "plain-file", Bytes{1});
    testsupport::ProcessResult blocked =
        testsupport::RunProcess(SAMPLE_RELEASE_GEN_PATH, {scratch / "plain-file"});
    EXPECT_EQ(blocked.exitStatus, 1);
    EXPECT_FALSE(blocked.err.empty());
}

// ---------------------------------------------------------------- content

uint32_t Read16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
// Little-endian, from two halves: the bytes 78 56 34 12 give 0x5678 and 0x1234, joined as
// 0x12345678. Neither reader checks bounds, so the caller must know that the last byte read lies
// within b.
uint32_t Read32(const Bytes& b, size_t at) { return Read16(b, at) | Read16(b, at + 2) << 16; }

// An unknown name records a failure but still returns the first entry, because gtest's fatal
// assertions cannot be used in a function that returns a value. The calling test goes on with the
// wrong file, already marked as failed.
const SampleFile& FileNamed(const char* name)
{
    for (const SampleFile& file : SampleReleaseFiles())
        if (std::strcmp(file.name, name) == 0) return file;
    ADD_FAILURE() << "no sample file " << name;
    return SampleReleaseFiles().front();
}

TEST(SampleExecutable, IsAPeImageWhoseSectionsTileTheFile)
{
    const Bytes image = GenerateSampleFile(FileNamed("quarendale.exe"));
    ASSERT_EQ(image.size(), 2072064u);
    ASSERT_EQ(image[0], 'M');
    ASSERT_EQ(image[1], 'Z');
    // The DOS header keeps the offset of the PE signature at 0x3C; the bound checked next keeps
    // the header reads near the start of the image.
    const uint32_t pe = Read32(image, 0x3C);
    ASSERT_LT(pe, 0x200u);
    EXPECT_EQ(std::memcmp(&image[pe], "PE\0\0", 4), 0);
    EXPECT_EQ(Read16(image, pe + 4), 0x014Cu);  // i386
    const uint32_t sections = Read16(image, pe + 6);
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header, whose size is read at pe + 20. With pe at 0x80 and a size of 0xE0 the table would
    // start at 0x178.
    const uint32_t table = pe + 24 + Read16(image, pe + 20);
    ASSERT_EQ(sections, 3u);

    // Raw data follows the headers section after section, on 0x200
    // boundaries, up to the file's last byte; a section with less content
    // than raw data is padded with zeros.
    uint32_t expectedOffset = Read32(image, pe + 24 + 60);  // SizeOfHeaders
    uint32_t padded = 0;
    for (uint32_t s = 0; s < sections; ++s) {
        // A section header takes 40 bytes.
        const size_t header = table + 40 * s;
        const uint32_t virtualSize = Read32(image, header + 8);
        const uint32_t rawSize = Read32(image, header + 16);
        const uint32_t rawOffset = Read32(image, header + 20);
        EXPECT_EQ(rawOffset, expectedOffset) << "section " << s;
        EXPECT_EQ(rawOffset % 0x200, 0u) << "section " << s;
        // Fatal, because the iterators below would otherwise run past the image's end.
        ASSERT_LE(rawOffset + rawSize, image.size()) << "section " << s;
        if (virtualSize < rawSize) {
            ++padded;
            EXPECT_TRUE(std::all_of(image.begin() + rawOffset + virtualSize,
                                    image.begin() + rawOffset + rawSize, [](uint8_t b) { return b == 0; }))
                << "section " << s;
        }
        // The next section must start exactly here, so a gap or an overlap fails in the next
        // round, and bytes left over at the end fail after the loop.
        expectedOffset = rawOffset + rawSize;
    }
    EXPECT_EQ(expectedOffset, image.size());
    // Keeps the zero-padding check from passing merely because no section needed padding.
    EXPECT_GE(padded, 2u);
    EXPECT_EQ(std::memcmp(&image[table], ".text\0\0\0", 8), 0);
}

// CP932: 0x81-0x9F and 0xE0-0xFC lead a pair whose second byte is 0x40-0x7E
// or 0x80-0xFC.
bool IsCp932Text(const Bytes& text, std::string* where)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t b = text[i];
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (lead) {
            // A lead byte at the very end gets 0 as its second byte, which the range test below
            // rejects.
            const uint8_t t = i + 1 < text.size() ? text[i + 1] : 0;
            if (t < 0x40 || t == 0x7F || t > 0xFC) {
                *where = "bad pair at " + std::to_string(i);
                return false;
            }
            // Steps over the second byte so that it is not judged by itself: in 0x83 0x81 the 0x81
            // would otherwise count as a new lead byte.
            ++i;
        } else if (b == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) {
            *where = "lone CR at " + std::to_string(i);
            return false;
        } else if (b >= 0x80) {
            *where = "stray byte at " + std::to_string(i);
            // Reached by 0x80, 0xA0-0xDF and 0xFD-0xFF. CP932's single-byte katakana lie in that
            // range, so the samples are held to a narrower set than the code page allows.
            return false;
        }
    }
    return true;
}

TEST(SampleScripts, AreCp932TextEndingInCrLfAnd1A)
{
    for (const SampleFile& file : SampleReleaseFiles()) {
        if (file.kind != SampleKind::Script) continue;
        const Bytes text = GenerateSampleFile(file);
        ASSERT_EQ(text.size(), file.size) << file.name;
        std::string where;
        EXPECT_TRUE(IsCp932Text(text, &where)) << file.name << ": " << where;
        // Needed before the last three bytes are indexed; the closing 0x1A itself passes the text
        // check as a byte below 0x80.
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text[text.size() - 3], '\r') << file.name;
        EXPECT_EQ(text[text.size() - 2], '\n') << file.name;
        EXPECT_EQ(text.back(), 0x1A) << file.name;
        EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 3) << file.name;
    }
}

TEST(SampleImages, CarryAHeaderThatDescribesTheirBody)
{
    for (const std::string& file : planpick::FileNames(planpick::Images())) {
        const char* name = file.c_str();
        const Bytes image = GenerateSampleFile(FileNamed(name));
        ASSERT_GE(image.size(), 32u) << name;
        EXPECT_EQ(std::memcmp(image.data(), "SIMG", 4), 0) << name;
        // The body is what follows the 32-byte header, and the header states its length at offset
        // 12.
        EXPECT_EQ(Read32(image, 12), image.size() - 32) << name;
        // Fields of 100 and 24 give 1 + 100 * 24 / 8 = 301 bytes a row.
        const uint32_t rowSize = 1 + Read16(image, 4) * Read16(image, 8) / 8;
        const uint32_t height = Read16(image, 6);
        // The body may end inside its last row but not before it: with rows of 301 bytes and a
        // height of 10 it has from 2710 to 3010 bytes.
        EXPECT_GE(rowSize * height, image.size() - 32) << name;
        EXPECT_LT(rowSize * (height - 1), image.size() - 32) << name;
    }
}

// The packed sizes are what the sample is for: an executable that packs to
// about a seventh, scripts to about half, images that grow.
TEST(SampleRelease, PacksLikeTheRealRelease)
{
    struct Range {
        SampleKind kind;
        double low, high;
    };
    const Range ranges[] = {
        {SampleKind::Executable, 0.10, 0.20},
        {SampleKind::Script, 0.35, 0.60},
        {SampleKind::Image, 1.05, 1.13},
    };
    for (const Range& range : ranges) {
        size_t raw = 0, packed = 0;
        for (const SampleFile& file : SampleReleaseFiles()) {
            // Files under 1024 bytes, such as the 181-byte image, stay out of the ratio.
            if (file.kind != range.kind || file.size < 1024) continue;
            const Bytes bytes = GenerateSampleFile(file);
            raw += bytes.size();
            packed += quarendale::PackPayload(bytes.data(), bytes.size(), quarendale::PackMode::Fast).size();
        }
        ASSERT_GT(raw, 0u);
        // A ratio of sums, so large files weigh more: 100000 bytes packed to 50000 and 2000 left
        // at 2000 give about 0.51, not the mean of 0.75.
        const double ratio = static_cast<double>(packed) / static_cast<double>(raw);
        EXPECT_GT(ratio, range.low) << "kind " << static_cast<int>(range.kind);
        EXPECT_LT(ratio, range.high) << "kind " << static_cast<int>(range.kind);
    }
}

}  // namespace

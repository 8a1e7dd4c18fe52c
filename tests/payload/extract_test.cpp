#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "payload/crc32.h"
#include "payload/payload_extract.h"
#include "support/fake_platform.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"

namespace fs = std::filesystem;

namespace {

using testsupport::LiteralRecord;
using testsupport::ReadText;
using testsupport::RecordOf;
using testsupport::RunStream;
using testsupport::WriteText;

// Lies well in the past, so a file that was written but not stamped has a later modification time
// and the two can be told apart.
const int32_t Stamp = 1285294963;  // 2010-09-24 02:22:43 UTC

// The return type needs the word struct because stat also names the function called inside.
struct stat StatOf(const fs::path& p)
{
    // Zeroed first, so a failed stat records a test failure and still returns defined values.
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st;
}

// Member order matters: dir is initialised from scratch.path(), so scratch must be declared before
// it. The fake lives as long as the fixture, which covers the whole time it is installed.
class Extraction : public testing::Test {
protected:
    void SetUp() override
    {
        fake.replaceStore = true;
        // 21 bytes, with CR LF pairs and a 0x1A byte that a text-mode stream on Windows could
        // alter or take for the end of the file. The tests that compare this text therefore also
        // show that it is written in binary.
        fake.store["F00_00_10.PCK"] = LiteralRecord("line one\r\nline two\x1A\r\n", Stamp);
        fake.store["QUARENDALE.PCK"] = LiteralRecord(std::string(5000, 'Q'), Stamp + 1);
        fake.store["EMPTY.PCK"] = LiteralRecord("", Stamp);
        InstallFakePlatform(&fake);
    }
    void TearDown() override
    {
        // The fake was installed by pointer, so it is taken out here, while the object still
        // exists.
        RemoveFakePlatform();
        fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    }
    std::string Target(const std::string& name) const { return (dir / name).string(); }

    testsupport::ScratchDir scratch;
    const fs::path dir{scratch.path()};
    FakePlatform fake;
};

TEST_F(Extraction, WritesTheBytesAsTheyAreAndStampsBothTimes)
{
    ASSERT_EQ(ExtractPayload(Target("a.mes").c_str(), "f00_00_10.PCK"), EXTRACT_OK);
    struct stat st = StatOf(Target("a.mes"));  // before reading, which may move the access time
    EXPECT_EQ(ReadText(Target("a.mes")), "line one\r\nline two\x1A\r\n");
    EXPECT_EQ(st.st_mtim.tv_sec, Stamp);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_atim.tv_sec, Stamp);
    EXPECT_EQ(st.st_atim.tv_nsec, 0);
    EXPECT_TRUE(fake.boxes.empty());
    // The request is checked as well as the file: the stat fields show what the file system kept,
    // this shows what the extractor passed on.
    ASSERT_EQ(fake.timesAsked.count(Target("a.mes")), 1u);
    EXPECT_EQ(fake.timesAsked[Target("a.mes")].lastWrite, Stamp);
    EXPECT_EQ(fake.timesAsked[Target("a.mes")].lastAccess, Stamp);
}

// The store's keys are upper case, and both requests differ from them in a different way.
TEST_F(Extraction, FindsStoredNamesWhateverTheirCase)
{
    EXPECT_EQ(ExtractPayload(Target("q.exe").c_str(), "quarendale.PCK"), EXTRACT_OK);
    EXPECT_EQ(ExtractPayload(Target("r.exe").c_str(), "QuArEnDaLe.pck"), EXTRACT_OK);
    EXPECT_EQ(ReadText(Target("r.exe")), std::string(5000, 'Q'));
}

TEST_F(Extraction, MissingPayloadShowsOneBoxCaptionedAsAskedAndWritesNothing)
{
    EXPECT_EQ(ExtractPayload(Target("x.mes").c_str(), "f09_99_99.PCK"), EXTRACT_NO_PAYLOAD);
    ASSERT_EQ(fake.boxes.size(), 1u);
    // The caption keeps the lower-case f of the request, so any case folding done for the lookup
    // must not reach the message.
    EXPECT_EQ(fake.boxes[0].caption, "f09_99_99.PCK");
    EXPECT_EQ(fake.boxes[0].text, Message::PayloadMissing());
    EXPECT_EQ(fake.boxes[0].text.size(), 24u);
    EXPECT_EQ(fake.boxes[0].style, 0u);
    EXPECT_FALSE(fs::exists(Target("x.mes")));
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Extraction, ATargetThatCannotBeOpenedIsLeftAsItWas)
{
    WriteText(Target("readonly.mes"), "old");
    // Replaces the mode with read-only bits. A process running as root is not held back by them,
    // so this case needs an ordinary user.
    fs::permissions(Target("readonly.mes"), fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(Target("folder.mes"));
    struct stat before = StatOf(Target("readonly.mes"));

    // Three separate reasons for a failed open: no parent folder, no write permission, and a
    // directory standing where the file should go.
    const std::string cases[] = {Target("missing/a.mes"), Target("readonly.mes"), Target("folder.mes")};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ExtractPayload(path.c_str(), "F00_00_10.PCK"), EXTRACT_CANNOT_OPEN);
    }
    // The extractor must not create a missing parent folder on its own.
    EXPECT_FALSE(fs::exists(Target("missing")));
    EXPECT_EQ(ReadText(Target("readonly.mes")), "old");
    EXPECT_EQ(StatOf(Target("readonly.mes")).st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_TRUE(fs::is_directory(Target("folder.mes")));
    EXPECT_TRUE(fake.boxes.empty());
}

// The old file has 100,000 bytes and the new content 21, so without truncation 99,979 bytes of 'z'
// would remain behind the text.
TEST_F(Extraction, ALongerOldFileIsCutToTheNewBytes)
{
    WriteText(Target("a.mes"), std::string(100000, 'z'));
    ASSERT_EQ(ExtractPayload(Target("a.mes").c_str(), "F00_00_10.PCK"), EXTRACT_OK);
    EXPECT_EQ(ReadText(Target("a.mes")), "line one\r\nline two\x1A\r\n");
}

// Producing zero bytes counts as success, distinct from a missing payload: the file is created and
// stamped and no error is returned.
TEST_F(Extraction, AnEmptyPayloadGivesAnEmptyStampedFile)
{
    ASSERT_EQ(ExtractPayload(Target("e.mes").c_str(), "EMPTY.PCK"), EXTRACT_OK);
    EXPECT_EQ(fs::file_size(Target("e.mes")), 0u);
    EXPECT_EQ(StatOf(Target("e.mes")).st_mtim.tv_sec, Stamp);
}

TEST_F(Extraction, AShortWriteLeavesTheFileUnstamped)
{
    for (int32_t reported : {10, 0, -1}) {
        SCOPED_TRACE(reported);
        FailEveryCall(&fake, CountedOperation::Write, Target("a.mes"));
        fake.countdown.shortWrite = reported >= 0;  // -1: the write fails outright
        fake.countdown.part = reported;
        fake.calls.clear();
        EXPECT_EQ(ExtractPayload(Target("a.mes").c_str(), "F00_00_10.PCK"), EXTRACT_SHORT_WRITE);
        EXPECT_TRUE(fs::exists(Target("a.mes")));
        EXPECT_NE(StatOf(Target("a.mes")).st_mtim.tv_sec, Stamp);
        EXPECT_EQ(fake.calls.back(), "close " + Target("a.mes"));  // closed, never stamped
    }
}

// 5,000 bytes, then 21. If the length or contents of the first extraction carried over to the
// second, 'Q' bytes would follow the short text.
TEST_F(Extraction, TwoInARowTheLongerFirst)
{
    ASSERT_EQ(ExtractPayload(Target("long.exe").c_str(), "QUARENDALE.PCK"), EXTRACT_OK);
    ASSERT_EQ(ExtractPayload(Target("short.mes").c_str(), "F00_00_10.PCK"), EXTRACT_OK);
    EXPECT_EQ(ReadText(Target("short.mes")), "line one\r\nline two\x1A\r\n");
}

// Stamping comes last because a write made after it would move the modification time again. The
// expected path is joined by hand with a backslash, since Target uses the host's separator.
TEST_F(Extraction, OpensWritesClosesThenStamps)
{
    ASSERT_EQ(ExtractPayloadInto(dir.c_str(), "a.mes", "F00_00_10.PCK"), EXTRACT_OK);
    std::string path = dir.string() + "\\a.mes";
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open " + path, "write " + path + " 21", "close " + path,
                                                    "times " + path}));
}

TEST_F(Extraction, IntoJoinsWithOneBackslashWhateverTheFolder)
{
    // Every open fails, so that nothing lands in the working folder; the log
    // says which paths were asked for.
    FailEveryCall(&fake, CountedOperation::Open, "");
    EXPECT_EQ(ExtractPayloadInto("C:\\G\\AdvData\\MES", "f00_00_10.mes", "f00_00_10.PCK"),
              EXTRACT_CANNOT_OPEN);
    EXPECT_EQ(ExtractPayloadInto("C:\\G\\", "a.mes", "f00_00_10.PCK"), EXTRACT_CANNOT_OPEN);
    EXPECT_EQ(ExtractPayloadInto("", "a.mes", "f00_00_10.PCK"), EXTRACT_CANNOT_OPEN);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open C:\\G\\AdvData\\MES\\f00_00_10.mes",
                                                    "open C:\\G\\\\a.mes", "open \\a.mes"}));
}

TEST_F(Extraction, IntoAPathThatCannotFitOpensNothing)
{
    // 259 bytes fit with the terminator; 260 do not.
    std::string folder(259 - 6, 'd');
    FailEveryCall(&fake, CountedOperation::Open, folder + "\\a.mes");
    EXPECT_EQ(ExtractPayloadInto(folder.c_str(), "a.mes", "F00_00_10.PCK"), EXTRACT_CANNOT_OPEN);
    EXPECT_EQ(fake.calls.size(), 1u);
    fake.calls.clear();
    EXPECT_EQ(ExtractPayloadInto((folder + "d").c_str(), "a.mes", "F00_00_10.PCK"), EXTRACT_CANNOT_OPEN);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Extraction, ARecordStampedBefore1970GivesANegativeTime)
{
    // All bits set is -1 as a signed 32-bit value, one second before 1970. Widened as unsigned it
    // would become 4294967295 instead.
    fake.store["OLD.PCK"] = LiteralRecord("old", static_cast<int32_t>(0xFFFFFFFFu));
    ASSERT_EQ(ExtractPayload(Target("old.mes").c_str(), "OLD.PCK"), EXTRACT_OK);
    ASSERT_EQ(fake.timesAsked.count(Target("old.mes")), 1u);
    EXPECT_EQ(fake.timesAsked[Target("old.mes")].lastAccess, -1);
    EXPECT_EQ(fake.timesAsked[Target("old.mes")].lastWrite, -1);
}

TEST_F(Extraction, ThePayloadMayFillTheWholeUnpackBuffer)
{
    fake.store["FULL.PCK"] = RecordOf(RunStream(PAYLOAD_UNPACKED_LIMIT), Stamp);
    // Ties the constant to the literal 4000000 used for the expected text below. This is the
    // largest size accepted; one byte more is among the damaged records.
    ASSERT_EQ(PAYLOAD_UNPACKED_LIMIT, 4000000);
    ASSERT_EQ(ExtractPayload(Target("full.CRX").c_str(), "FULL.PCK"), EXTRACT_OK);
    EXPECT_EQ(ReadText(Target("full.CRX")), std::string(4000000, 'A'));
    EXPECT_TRUE(fake.boxes.empty());
}

// Records as they are written: a stream and a header, changed after.
std::vector<uint8_t> WithHeader(std::vector<uint8_t> record, uint32_t packedSize)
{
    // Overwrites the first four bytes, low byte first: 0x80000003 becomes 03 00 00 80. The record
    // is taken by value, so the caller's copy stays intact, and it must have at least four bytes.
    for (int i = 0; i < 4; i++) record[i] = static_cast<uint8_t>(packedSize >> (8 * i));
    return record;
}

// A record that is not exactly its header and PackedSize bytes, or does not
// decode soundly, is as unusable as a missing one: nothing is opened, an old
// file keeps its bytes and times.
TEST_F(Extraction, ADamagedRecordIsNotWritten)
{
    // A flag byte and two literals, so PackedSize is 3 and the whole record 11 bytes. The sizes 4
    // and 2 used below each miss by one, on either side.
    const std::vector<uint8_t> sound = RecordOf({0x03, 'x', 'y'}, Stamp);
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
    } cases[] = {
        {"an offset beyond the bytes produced", RecordOf({0x01, 'x', 0x00, 0xFF, 0xFF}, Stamp)},
        {"an offset of 0", RecordOf({0x03, 'x', 'y', 0xC0, 0x00}, Stamp)},
        {"a copy token cut short", RecordOf({0x01, 'x', 0xC0}, Stamp)},
        {"a long copy cut short", RecordOf({0x01, 'x', 0x7F, 0x10, 0x00}, Stamp)},
        {"one byte more than the unpack buffer holds",
         RecordOf(RunStream(PAYLOAD_UNPACKED_LIMIT + 1), Stamp)},
        // Taken as a signed length, 2^31 and more would be negative: a
        // "sound" decode of nothing and an empty, stamped file.
        {"PackedSize with bit 31 set", WithHeader(sound, 0x80000003u)},
        {"PackedSize 0xFFFFFFFF", WithHeader(sound, 0xFFFFFFFFu)},
        {"PackedSize past the record's end", WithHeader(sound, 4)},
        {"PackedSize short of the record's end", WithHeader(sound, 2)},
        {"under the 8-byte header", std::vector<uint8_t>(sound.begin(), sound.begin() + 7)},
        {"no bytes at all", {}},
    };
    // One old file serves all the cases, so a write made by any of them shows up in the checks
    // that follow it.
    WriteText(Target("old.mes"), "old bytes");
    struct stat before = StatOf(Target("old.mes"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.store["F01_01_10.PCK"] = c.record;
        fake.boxes.clear();
        fake.calls.clear();
        // Each record is tried on an existing target and on a new one, which is why two boxes are
        // expected per case.
        EXPECT_EQ(ExtractPayload(Target("old.mes").c_str(), "f01_01_10.PCK"), EXTRACT_NO_PAYLOAD);
        EXPECT_EQ(ExtractPayload(Target("new.mes").c_str(), "f01_01_10.PCK"), EXTRACT_NO_PAYLOAD);
        ASSERT_EQ(fake.boxes.size(), 2u);
        EXPECT_EQ(fake.boxes[0].caption, "f01_01_10.PCK");
        EXPECT_EQ(fake.boxes[0].text, Message::PayloadMissing());
        EXPECT_EQ(fake.boxes[0].style, 0u);
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_EQ(ReadText(Target("old.mes")), "old bytes");
        EXPECT_EQ(StatOf(Target("old.mes")).st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_FALSE(fs::exists(Target("new.mes")));
    }
}

// A record of 2^31 + 11 bytes whose PackedSize, 2^31 + 3, agrees with its
// length: only the bit-31 refusal stands between it and a negative length
// that would decode to an empty, stamped file. The size is the store's word
// alone; the record's first 11 bytes are all there is to read.
TEST_F(Extraction, ARecordOfTwoGigabytesIsRefusedByItsLengthAlone)
{
    fake.store["HUGE.PCK"] = WithHeader(RecordOf({0x03, 'x', 'y'}, Stamp), 0x80000003u);
    // The 8-byte header plus a PackedSize of 0x80000003 gives 0x8000000B, the size reported here,
    // so a comparison of the two lengths finds nothing wrong.
    fake.storeSizes["HUGE.PCK"] = 0x80000000u + 11;
    EXPECT_EQ(ExtractPayload(Target("huge.mes").c_str(), "HUGE.PCK"), EXTRACT_NO_PAYLOAD);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].caption, "HUGE.PCK");
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(fs::exists(Target("huge.mes")));
}

TEST_F(Extraction, TimesThatCannotBeSetStillEndInSuccess)
{
    FailEveryCall(&fake, CountedOperation::SetTimes, Target("a.mes"));
    ASSERT_EQ(ExtractPayload(Target("a.mes").c_str(), "F00_00_10.PCK"), EXTRACT_OK);
    EXPECT_EQ(ReadText(Target("a.mes")), "line one\r\nline two\x1A\r\n");
    EXPECT_EQ(fake.calls.back(), "times " + Target("a.mes"));
    // It keeps the time writing gave it: now, not the record's.
    EXPECT_GT(StatOf(Target("a.mes")).st_mtim.tv_sec, Stamp);
    EXPECT_TRUE(fake.boxes.empty());
}

// The check before the first write: the record as the build made it, to the
// byte and in length, or the missing-payload box; nothing else is called.
TEST_F(Extraction, CheckPayloadHoldsTheRecordToItsSizeAndCrc)
{
    // A reference into the fake's store; the loop below only replaces boxes, so it stays valid.
    // Size and CRC cover the whole stored record, header included, not the unpacked bytes.
    const std::vector<uint8_t>& record = fake.store["F00_00_10.PCK"];
    const uint32_t size = static_cast<uint32_t>(record.size());
    const uint32_t crc = Crc32(record.data(), size);
    // The altered CRC differs in a single bit of its second byte, so comparing the low byte alone
    // would miss it. An expected size and CRC of zero must not let an absent record pass.
    struct Case {
        const char* what;
        const char* asked;
        RecordCheck expected;
        int32_t result;
    } cases[] = {
        {"as built, asked in the plan's case", "f00_00_10.PCK", {size, crc}, EXTRACT_OK},
        {"another CRC", "f00_00_10.PCK", {size, crc ^ 0x00000100u}, EXTRACT_NO_PAYLOAD},
        {"a byte longer", "f00_00_10.PCK", {size + 1, crc}, EXTRACT_NO_PAYLOAD},
        {"a byte shorter", "f00_00_10.PCK", {size - 1, crc}, EXTRACT_NO_PAYLOAD},
        {"left out of the store", "f00_00_11.PCK", {0, 0}, EXTRACT_NO_PAYLOAD},
        {"not in the store", "f00_00_11.PCK", {size, crc}, EXTRACT_NO_PAYLOAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.boxes.clear();
        EXPECT_EQ(CheckPayload(c.asked, &c.expected), c.result);
        if (c.result == EXTRACT_OK) {
            EXPECT_TRUE(fake.boxes.empty());
        } else {
            ASSERT_EQ(fake.boxes.size(), 1u);
            EXPECT_EQ(fake.boxes[0].caption, c.asked);
            EXPECT_EQ(fake.boxes[0].text, Message::PayloadMissing());
        }
    }
    // The call log is not cleared between cases, so this one check covers them all: checking a
    // payload opens, writes and stamps nothing.
    EXPECT_TRUE(fake.calls.empty());
}

}  // namespace

// The record format and the folder check that pcktool and the store builder
// share, tested in process over small hand-made records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "record/payload_names.h"
#include "record/payload_record.h"
#include "record/store_check.h"
#include "support/test_support.h"

using namespace quarendale;
using namespace testsupport;

namespace {

// Four layers are checked from the bottom up: splitting a record into header and packed stream,
// decoding that stream, reading the list of stored names, and checking a folder of records against
// such a list. Most tests run a table of cases through one call and compare both the fault code or
// flag and a piece of the message. The folder tests share a fixture that writes three good
// records, and each fault case damages its own copy of them. The shared stamp gives the header
// bytes 73 0B 9C 4C, which is 0x4C9C0B73 with the low byte first.
const int32_t kStamp = 1285294963;  // 2010-09-24 02:22:43 UTC

TEST(PayloadRecord, HeaderIsPackedSizeThenStampTimeLittleEndian)
{
    Bytes record = MakeRecord({0xAA, 0xBB, 0xCC}, kStamp);
    EXPECT_EQ(record, (Bytes{0x03, 0x00, 0x00, 0x00, 0x73, 0x0B, 0x9C, 0x4C, 0xAA, 0xBB, 0xCC}));

    ParsedRecord parsed = ParseRecord(record.data(), record.size());
    EXPECT_EQ(parsed.fault, RecordFault::None);
    EXPECT_EQ(parsed.header.packedSize, 3u);
    EXPECT_EQ(parsed.header.stampTime, kStamp);
    // The parsed result points into the caller's buffer just past the 8-byte header, so the record
    // must outlive it.
    EXPECT_EQ(parsed.packed, record.data() + 8);

    // An empty stream still makes a whole 8-byte record, and the stamp has to keep its sign
    // through the header.
    Bytes before1970 = MakeRecord({}, -1);
    EXPECT_EQ(ParseRecord(before1970.data(), before1970.size()).header.stampTime, -1);
}

TEST(PayloadRecord, ParseNamesEachSizeFault)
{
    // The sizes are worked out as header plus PackedSize: 5 calls for 8 + 5 = 13 bytes. The
    // wrapping row holds 0xFFFFFFF8, and adding 8 gives 4294967296, which is 0 in 32 bits, so the
    // sum has to be made in a wider type for the message to come out right.
    struct Case {
        const char* what;
        Bytes record;
        RecordFault fault;
        const char* message;  // a part of the description
    } cases[] = {
        {"empty", {}, RecordFault::TooShort, "record is 0 bytes, under the 8-byte header"},
        {"seven bytes", {3, 0, 0, 0, 0, 0, 0}, RecordFault::TooShort, "record is 7 bytes"},
        {"header only, PackedSize 0", {0, 0, 0, 0, 1, 2, 3, 4}, RecordFault::None, ""},
        {"PackedSize beyond the record",
         {5, 0, 0, 0, 0, 0, 0, 0, 0x41},
         RecordFault::SizeMismatch,
         "record is 9 bytes, but its PackedSize 5 calls for 13"},
        {"bytes after the stream",
         {0, 0, 0, 0, 0, 0, 0, 0, 0x41},
         RecordFault::SizeMismatch,
         "PackedSize 0 calls for 8"},
        {"PackedSize that would wrap",
         {0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         RecordFault::SizeMismatch,
         "calls for 4294967296"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For the empty row data() may be null, so the length has to be judged before a header
        // byte is read.
        ParsedRecord parsed = ParseRecord(c.record.data(), c.record.size());
        EXPECT_EQ(parsed.fault, c.fault);
        // An empty message is found in any string, so the fault-free row is judged by its fault
        // code alone.
        EXPECT_NE(DescribeRecordFault(parsed).find(c.message), std::string::npos)
            << DescribeRecordFault(parsed);
    }
}

// A literal, then count long copies of 2 bytes each: 5 packed bytes for 2.
Bytes ShortCopies(int count)
{
    // The literal takes the first of the eight items that the control byte 0x01 governs, which
    // leaves room for seven copies before another control byte is due.
    Bytes out = {0x01, 'A'};
    for (int items = 1; items <= count; items++) {
        // The control byte has to precede the items it governs. With the literal as item 0, copies
        // 1 to 7 use the first one and copy 8 opens the next; a count of 8 thus gives 2 + 8 * 5 +
        // 1 = 43 bytes.
        if (items % 8 == 0) out.push_back(0x00);
        out.insert(out.end(), {0x7F, 0x00, 0x00, 0x01, 0x00});
    }
    return out;
}

// The limit applies to unpacked bytes, not to packed ones. A million short copies make 2 +
// 5,000,000 + 125,000 = 5,125,002 packed bytes, above 9/8 of the limit (4,500,000), yet they
// unpack to 1 + 2 * 1,000,000 = 2,000,001 and must pass.
TEST(PayloadRecord, DecodeStreamSortsEachFaultAndTheLimit)
{
    struct Case {
        const char* what;
        Bytes stream;
        StreamFault fault;
        // On a fault this counts what came out before it: 1 for the streams that fail right after
        // their single literal. The stream one byte over the limit stops at 3,997,758, short of
        // the limit.
        int32_t produced;
        const char* message;
    } cases[] = {
        {"literals", LiteralStream({'a', 'b', 'c'}), StreamFault::None, 3, ""},
        {"empty stream", {}, StreamFault::None, 0, ""},
        {"far copy cut short", {0x01, 0x41, 0x00}, StreamFault::CutShort, 1, "cut short"},
        {"near copy beyond the output", {0x01, 0x41, 0xC4, 0x05}, StreamFault::BadOffset, 1, "offset"},
        {"offset 0", {0x01, 0x41, 0x80, 0x00}, StreamFault::BadOffset, 1, "at packed byte 2"},
        {"exactly 4,000,000 bytes", RunStream(4000000), StreamFault::None, 4000000, ""},
        {"4,000,001 bytes", RunStream(4000001), StreamFault::TooLarge, 3997758, "over 4,000,000"},
        {"more packed than 9/8 of the limit, yet small unpacked", ShortCopies(1000000), StreamFault::None,
         2000001, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedStream stream = DecodeStream(c.stream.data(), c.stream.size());
        EXPECT_EQ(stream.fault, c.fault);
        EXPECT_EQ(stream.report.produced, c.produced);
        // The bytes decoded before a fault are kept, and the report has to agree with their
        // number.
        EXPECT_EQ(stream.bytes.size(), static_cast<size_t>(c.produced));
        EXPECT_NE(DescribeStreamFault(stream).find(c.message), std::string::npos)
            << DescribeStreamFault(stream);
    }
}

// The extension is replaced and the rest upper-cased, whatever case the release file uses; digits
// and underscores pass through.
TEST(PayloadNames, ReleaseAndRecordFileNamesMapToStoredNames)
{
    EXPECT_EQ(PayloadNameOfReleaseFile("quarendale.exe"), "QUARENDALE.PCK");
    EXPECT_EQ(PayloadNameOfReleaseFile("f06_28_20a.mes"), "F06_28_20A.PCK");
    EXPECT_EQ(PayloadNameOfReleaseFile("stat_bt_mom1.CRX"), "STAT_BT_MOM1.PCK");
}

TEST(PayloadNames, ListIsReadAndItsFaultsNamed)
{
    ScratchDir dir;
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        const char* message;
    } cases[] = {
        {"comments, blanks and CR LF", "# names\r\nQUARENDALE.PCK\r\n\r\nFOG02.PCK\n", true, ""},
        {"lower case", "QUARENDALE.PCK\nfog02.PCK\n", false,
         "list.txt:2: \"fog02.PCK\" is not a stored payload name"},
        {"no .PCK", "FOG02.CRX\n", false, "list.txt:1:"},
        {"twice, case aside", "FOG02.PCK\n#\nFOG02.PCK\n", false,
         "list.txt:3: \"FOG02.PCK\" is listed twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "list.txt", Bytes(c.text.begin(), c.text.end()));
        // Both results start empty in each case, so a name or message from an earlier case cannot
        // satisfy a later one.
        std::vector<std::string> names;
        std::string error;
        EXPECT_EQ(ReadPayloadNames(dir / "list.txt", &names, &error), c.ok);
        if (c.ok)
            EXPECT_EQ(names, (std::vector<std::string>{"QUARENDALE.PCK", "FOG02.PCK"}));
        else
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    std::vector<std::string> names;
    std::string error;
    EXPECT_FALSE(ReadPayloadNames(dir / "absent.txt", &names, &error));
    EXPECT_NE(error.find("absent.txt: cannot read"), std::string::npos) << error;
}

// A good folder of three records, then one fault at a time.
class RecordFolder : public ::testing::Test {
protected:
    // This order differs from the alphabetical one, so a result in folder order would show.
    const std::vector<std::string> names{"QUARENDALE.PCK", "F06_28_20A.PCK", "FOG02.PCK"};
    ScratchDir dir;

    void SetUp() override
    {
        WriteBytes(dir / "QUARENDALE.PCK", RecordOf(LiteralStream(TextBytes(300, 1)), kStamp));
        // The name on disk is lower case while the list has it upper case: matching must ignore
        // case. The stamps rise by one so that the records can be told apart.
        WriteBytes(dir / "f06_28_20a.pck", RecordOf(LiteralStream(TextBytes(40, 2)), kStamp + 1));
        // A payload of no bytes is still a good record.
        WriteBytes(dir / "FOG02.PCK", RecordOf(LiteralStream({}), kStamp + 2));
    }
};

TEST_F(RecordFolder, GoodFolderGivesEveryRecordInListOrder)
{
    RecordFolderCheck check = CheckRecordFolder(dir.path(), names, {});
    // The streamed text is evaluated only when the assertion fails, and then there is a first
    // fault to index.
    ASSERT_TRUE(check.faults.empty()) << check.faults[0].Line();
    ASSERT_EQ(check.records.size(), 3u);
    EXPECT_EQ(check.records[0].payloadName, "QUARENDALE.PCK");
    // The path keeps the spelling found on disk, while the payload name takes the list's.
    EXPECT_EQ(check.records[1].path, dir / "f06_28_20a.pck");
    EXPECT_EQ(check.records[1].unpackedSize, 40u);
    EXPECT_EQ(check.records[2].header.stampTime, kStamp + 2);
}

TEST_F(RecordFolder, EachFaultIsOneLineNamingTheFile)
{
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so each one gets the
        // folder to damage as its argument.
        void (*spoil)(const ScratchDir&);
        const char* file;   // the file the fault line names
        const char* fault;  // a part of the fault
    } cases[] = {
        {"missing", [](const ScratchDir& d) { ::unlink((d / "FOG02.PCK").c_str()); }, "FOG02.PCK", "missing"},
        {"extra record", [](const ScratchDir& d) { WriteBytes(d / "FOG03.PCK", RecordOf({}, 0)); },
         "FOG03.PCK", "not in the payload list"},
        {"name outside the list", [](const ScratchDir& d) { WriteBytes(d / "notes.txt", {}); }, "notes.txt",
         "not in the payload list"},
        {"duplicate, case aside", [](const ScratchDir& d) { WriteBytes(d / "fog02.pck", RecordOf({}, 0)); },
         "fog02.pck", "same name as "},
        {"a release file among the records", [](const ScratchDir& d) { WriteBytes(d / "fog02.CRX", {1}); },
         "fog02.CRX", "not a listed name: expected FOG02.PCK"},
        {"unreadable: a folder in its place",
         [](const ScratchDir& d) {
             ::unlink((d / "FOG02.PCK").c_str());
             ::mkdir((d / "FOG02.PCK").c_str(), 0755);
         },
         "FOG02.PCK", "cannot read: is a folder"},
        {"truncated record",
         [](const ScratchDir& d) {
             WriteBytes(d / "FOG02.PCK", {0, 0, 0, 0});
         },
         "FOG02.PCK", "record is 4 bytes, under the 8-byte header"},
        {"PackedSize beyond the record",
         [](const ScratchDir& d) {
             WriteBytes(d / "FOG02.PCK", {9, 0, 0, 0, 0, 0, 0, 0, 0xFF, 'a'});
         },
         "FOG02.PCK", "PackedSize 9 calls for 17"},
        {"damaged stream",
         [](const ScratchDir& d) {
             // The header agrees with these four bytes, so the fault can come to light only by
             // decoding: the copy reaches back beyond the one byte produced.
             WriteBytes(d / "FOG02.PCK", RecordOf({0x01, 0x41, 0xC4, 0x05}, 0));
         },
         "FOG02.PCK", "damaged stream"},
        {"unpacked over 4,000,000",
         [](const ScratchDir& d) { WriteBytes(d / "FOG02.PCK", RecordOf(RunStream(4000001), 0)); },
         "FOG02.PCK", "unpacked size over 4,000,000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one case's damage out of the next.
        ScratchDir folder;
        for (const char* name : {"QUARENDALE.PCK", "f06_28_20a.pck", "FOG02.PCK"})
            WriteBytes(folder / name, ReadBytes(dir / name));
        c.spoil(folder);
        RecordFolderCheck check = CheckRecordFolder(folder.path(), names, {});
        // Exactly one fault also means no follow-on report: a folder in a record's place is
        // unreadable, not missing as well.
        ASSERT_EQ(check.faults.size(), 1u);
        EXPECT_EQ(check.faults[0].file, folder / c.file);
        EXPECT_NE(check.faults[0].fault.find(c.fault), std::string::npos) << check.faults[0].Line();
        EXPECT_EQ(check.faults[0].Line().find('\n'), std::string::npos);
    }
}

// An omitted name is matched without regard to case. Its file may be there or not: either way it
// brings no fault and no record, so two of the three remain.
TEST_F(RecordFolder, OmittedNameIsNeitherRequiredNorExtra)
{
    RecordFolderCheck withIt = CheckRecordFolder(dir.path(), names, {"fog02.pck"});
    EXPECT_TRUE(withIt.faults.empty());
    EXPECT_EQ(withIt.records.size(), 2u);

    ::unlink((dir / "FOG02.PCK").c_str());
    RecordFolderCheck without = CheckRecordFolder(dir.path(), names, {"FOG02.PCK"});
    EXPECT_TRUE(without.faults.empty());
    EXPECT_EQ(without.records.size(), 2u);
}

TEST(RecordFolderMissing, UnreadableFolderIsOneFault)
{
    ScratchDir dir;
    // The fault names the folder itself; the listed name is not reported as missing on top of it.
    RecordFolderCheck check = CheckRecordFolder(dir / "absent", {"FOG02.PCK"}, {});
    ASSERT_EQ(check.faults.size(), 1u);
    EXPECT_EQ(check.faults[0].file, dir / "absent");
    EXPECT_NE(check.faults[0].fault.find("cannot read the folder"), std::string::npos);
}

}  // namespace

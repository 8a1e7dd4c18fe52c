// The store this build linked in, read through the program's own table: it
// must hold exactly the listed payloads, each a sound record the program can
// unpack, and each the same bytes as its record file.
#include <gtest/gtest.h>

#include <set>

#include "platform/payload_store_table.h"
#include "record/payload_names.h"
#include "record/store_check.h"
#include "support/test_support.h"

using namespace quarendale;

namespace {

TEST(BuiltStore, HoldsExactlyTheListedPayloadsEachSound)
{
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(ReadPayloadNames(PAYLOAD_LIST_PATH, &names, &error)) << error;
    ASSERT_EQ(PayloadStoreEntryCount, static_cast<int32_t>(names.size()));

    for (int32_t i = 0; i < PayloadStoreEntryCount; i++) {
        const PayloadStoreEntry& entry = PayloadStoreEntries[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(std::string(entry.name), names[static_cast<size_t>(i)]);
        std::vector<uint8_t> record(entry.record, entry.record + entry.size);
        size_t unpacked = 0;
        EXPECT_EQ(CheckRecordBytes(record, &unpacked), "");
        EXPECT_EQ(record, testsupport::ReadBytes(std::string(STORE_RECORD_DIR) + "/" + entry.name));
    }
}

TEST(BuiltStore, LookupIgnoresLetterCase)
{
    const uint8_t* exe = FindPayloadStoreEntry(PayloadStoreEntries, PayloadStoreEntryCount, "quarendale.PCK");
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(exe, FindPayloadStoreEntry(PayloadStoreEntries, PayloadStoreEntryCount, "QUARENDALE.PCK"));
    EXPECT_EQ(FindPayloadStoreEntry(PayloadStoreEntries, PayloadStoreEntryCount, "f06_28_20a.PCK"),
              FindPayloadStoreEntry(PayloadStoreEntries, PayloadStoreEntryCount, "F06_28_20A.PCK"));
    EXPECT_EQ(FindPayloadStoreEntry(PayloadStoreEntries, PayloadStoreEntryCount, "fog03.PCK"), nullptr);
}

}  // namespace

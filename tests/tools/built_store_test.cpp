// The store this build linked in, read through the program's own table: it
// must hold exactly the listed payloads, each a sound record the program can
// unpack, and each the same bytes as its record file; and the check values
// linked beside it must be those of the same records, in the plan's order.
#include <gtest/gtest.h>

#include <set>

#include "payload/crc32.h"
#include "platform/posix/payload_store_table.h"
#include "record/payload_names.h"
#include "record/store_check.h"
#include "support/test_support.h"
#include "update/plan_checks.h"

using namespace quarendale;

namespace {

TEST(BuiltStore, HoldsExactlyTheListedPayloadsEachSound)
{
    const std::vector<std::string> names = PlanPayloadNames();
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

const uint8_t* Find(const char* name)
{
    uint32_t size = 0;
    return FindPayloadStoreEntry(PayloadStoreEntries, PayloadStoreEntryCount, name, &size);
}

TEST(BuiltStore, LookupIgnoresLetterCase)
{
    const uint8_t* exe = Find("quarendale.PCK");
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(exe, Find("QUARENDALE.PCK"));
    EXPECT_EQ(Find("f06_28_20a.PCK"), Find("F06_28_20A.PCK"));
    EXPECT_EQ(Find("fog03.PCK"), nullptr);
}

TEST(BuiltStore, ChecksAreThoseOfItsRecordsInThePlansOrder)
{
    EXPECT_EQ(std::string(BuiltPlanChecks.marker), PLAN_CHECKS_MARKER);
    for (int32_t index = 0; index < PLAN_ROW_COUNT; index++) {
        const PlanNames names = PlanRowNames(index);
        const char* name = names.payloadName;
        SCOPED_TRACE(name);
        uint32_t size = 0;
        const uint8_t* record =
            FindPayloadStoreEntry(PayloadStoreEntries, PayloadStoreEntryCount, name, &size);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(BuiltPlanChecks.rows[index].size, size);
        EXPECT_EQ(BuiltPlanChecks.rows[index].crc, Crc32(record, size));
    }
}

}  // namespace

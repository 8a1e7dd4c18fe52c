// The stand-in's payload store: a table linked into the native program,
// looked up by name.
#include "platform/posix/payload_store_table.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The native store's own lookup, which the test platform's store uses too.
TEST(NativeStoreLookup, IgnoresAsciiCaseAndNothingElse)
{
    // The third holds every letter, so that none is left out of the fold,
    // and the bytes just past each end of A-Z and a-z, which are no letters.
    static const uint8_t First[8] = {}, Second[9] = {}, Third[10] = {};
    const PayloadStoreEntry entries[] = {{"F00_00_10.PCK", First, 8},
                                         {"QUARENDALE.PCK", Second, 9},
                                         {"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[.PCK", Third, 10}};
    struct Case {
        const char* asked;
        const uint8_t* found;
    } cases[] = {
        {"F00_00_10.PCK", First},
        {"f00_00_10.PCK", First},
        {"f00_00_10.pck", First},
        {"QuArEnDaLe.PcK", Second},
        {"quarendale.PCK", Second},
        {"f00_00_11.PCK", nullptr},
        {"f00_00_10.PC", nullptr},
        {"f00_00_10.PCKX", nullptr},
        {"F00_00_10.PCK ", nullptr},
        {"", nullptr},
        {"@abcdefghijklmnopqrstuvwxyz[.pck", Third},
        {"@ABCDEFGHIJKLMNOPQRSTUVWXYz[.PCK", Third},
        {"`ABCDEFGHIJKLMNOPQRSTUVWXYZ[.PCK", nullptr},
        {"@ABCDEFGHIJKLMNOPQRSTUVWXYZ{.PCK", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        uint32_t size = 0;
        EXPECT_EQ(FindPayloadStoreEntry(entries, 3, c.asked, &size), c.found);
        EXPECT_EQ(size, c.found == First ? 8u : c.found == Second ? 9u : c.found == Third ? 10u : 0u);
    }
}

}  // namespace

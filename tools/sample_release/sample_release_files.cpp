// The sample data of the plan's rows, by row: each one's content shape, size
// and time stamp; the names are the plan's own. The figures known of the
// real version 1.01 hold here too: the executable's 2,072,064 bytes, the
// first image at 1,263,918, the largest MES file at 70,365, the smallest
// file at 181, 5,008,654 bytes in all, and 18 distinct times from
// 1,283,326,632 to 1,285,655,901.
#include <cstring>
#include <iterator>

#include "sample_release/sample_release.h"
#include "update/update_plan.h"

namespace {

// One table entry without its position or name. The position in the table supplies
// SampleFile::index, and the plan supplies the name, so a row is tied to its file by order alone.
// Moving an entry gives its kind, size and stamp to another name, and that file's bytes then come
// from another seed, since GenerateSampleFile seeds from the index.
struct SampleRow {
    // Selects the generator in GenerateSampleFile.
    SampleKind kind;
    // Handed to the generator as the length to produce. For scripts it also sets the character of
    // the text: below MenuScriptLimit (4096) GenerateScript writes mostly commands, so the
    // 347-byte row does so while the 8616-byte row is mainly speech and narration.
    uint32_t size;       // bytes
    // Counted from 0, so with 18 times the valid range is 0 to 17. Several rows may share one
    // time.
    int32_t stampIndex;  // into SampleStampTimes()
};

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<int64_t>& SampleStampTimes()
{
    // Rows refer to these entries by position. The times stand in ascending order, and a new one
    // put in the middle would shift the stamp of each row that points past it, so those stampIndex
    // values must move along with it.
    static const std::vector<int64_t> times = {
        1283326632,  // 2010-09-01 07:37:12 UTC
        1283418764,  // 2010-09-02 09:12:44 UTC
        1283564096,  // 2010-09-04 01:34:56 UTC
        1283835500,  // 2010-09-07 04:58:20 UTC
        1283994125,  // 2010-09-09 01:02:05 UTC
        1284268971,  // 2010-09-12 05:22:51 UTC
        1284270989,  // 2010-09-12 05:56:29 UTC
        1284345769,  // 2010-09-13 02:42:49 UTC
        1284643413,  // 2010-09-16 13:23:33 UTC
        1284644902,  // 2010-09-16 13:48:22 UTC
        1284681996,  // 2010-09-17 00:06:36 UTC
        1284872433,  // 2010-09-19 05:00:33 UTC
        1284942322,  // 2010-09-20 00:25:22 UTC
        1284978713,  // 2010-09-20 10:31:53 UTC
        1285243098,  // 2010-09-23 11:58:18 UTC
        1285435941,  // 2010-09-25 17:32:21 UTC
        1285631974,  // 2010-09-27 23:59:34 UTC
        1285655901,  // 2010-09-28 06:38:21 UTC
    };
    return times;
}

// Joins the static rows with the plan's names once, on the first call, and hands out the same list
// afterwards. WriteSampleRelease walks it twice, first to check and then to write, and so sees the
// same files in the same order both times. The numbers beside the rows count from 1 while index
// counts from 0: the row marked 91 has index 90.
const std::vector<SampleFile>& SampleReleaseFiles()
{
    // kind, size in bytes, index of its time stamp: one a row of the plan,
    // in its order
    static const SampleRow rows[] = {
        {SampleKind::Executable, 2072064, 17},  // 1
        {SampleKind::Script, 9801, 1},          // 2
        {SampleKind::Script, 69000, 2},         // 3
        {SampleKind::Script, 8063, 3},          // 4
        {SampleKind::Script, 22265, 3},         // 5
        {SampleKind::Script, 17358, 4},         // 6
        {SampleKind::Script, 20211, 2},         // 7
        {SampleKind::Script, 8462, 3},          // 8
        {SampleKind::Script, 10688, 3},         // 9
        {SampleKind::Script, 7528, 3},          // 10
        {SampleKind::Script, 16784, 3},         // 11
        {SampleKind::Script, 20804, 2},         // 12
        {SampleKind::Script, 14627, 2},         // 13
        {SampleKind::Script, 11017, 3},         // 14
        {SampleKind::Script, 8087, 2},          // 15
        {SampleKind::Script, 7539, 4},          // 16
        {SampleKind::Script, 9457, 3},          // 17
        {SampleKind::Script, 13470, 3},         // 18
        {SampleKind::Script, 8026, 3},          // 19
        {SampleKind::Script, 25274, 4},         // 20
        {SampleKind::Script, 12102, 4},         // 21
        {SampleKind::Script, 37039, 2},         // 22
        {SampleKind::Script, 15163, 3},         // 23
        {SampleKind::Script, 6603, 2},          // 24
        {SampleKind::Script, 7987, 5},          // 25
        {SampleKind::Script, 15601, 5},         // 26
        {SampleKind::Script, 27331, 6},         // 27
        {SampleKind::Script, 26726, 6},         // 28
        {SampleKind::Script, 11610, 5},         // 29
        {SampleKind::Script, 24729, 6},         // 30
        {SampleKind::Script, 10327, 5},         // 31
        {SampleKind::Script, 53971, 6},         // 32
        {SampleKind::Script, 14529, 5},         // 33
        {SampleKind::Script, 8616, 6},          // 34
        {SampleKind::Script, 4548, 6},          // 35
        {SampleKind::Script, 13073, 6},         // 36
        {SampleKind::Script, 15941, 6},         // 37
        {SampleKind::Script, 6904, 6},          // 38
        {SampleKind::Script, 21833, 7},         // 39
        {SampleKind::Script, 1726, 7},          // 40
        {SampleKind::Script, 9523, 7},          // 41
        {SampleKind::Script, 4853, 7},          // 42
        {SampleKind::Script, 8053, 7},          // 43
        {SampleKind::Script, 10951, 8},         // 44
        {SampleKind::Script, 10589, 8},         // 45
        {SampleKind::Script, 45172, 9},         // 46
        {SampleKind::Script, 11506, 9},         // 47
        {SampleKind::Script, 70365, 9},         // 48
        {SampleKind::Script, 4663, 8},          // 49
        {SampleKind::Script, 8259, 9},          // 50
        {SampleKind::Script, 18765, 8},         // 51
        {SampleKind::Script, 25799, 9},         // 52
        {SampleKind::Script, 10398, 8},         // 53
        {SampleKind::Script, 3895, 9},          // 54
        {SampleKind::Script, 4919, 10},         // 55
        {SampleKind::Script, 13618, 10},        // 56
        {SampleKind::Script, 2837, 11},         // 57
        {SampleKind::Script, 9194, 11},         // 58
        {SampleKind::Script, 47019, 11},        // 59
        {SampleKind::Script, 25295, 10},        // 60
        {SampleKind::Script, 11062, 11},        // 61
        {SampleKind::Script, 22574, 11},        // 62
        {SampleKind::Script, 16310, 10},        // 63
        {SampleKind::Script, 5553, 11},         // 64
        {SampleKind::Script, 11404, 11},        // 65
        {SampleKind::Script, 11911, 12},        // 66
        {SampleKind::Script, 22069, 12},        // 67
        {SampleKind::Script, 14122, 11},        // 68
        {SampleKind::Script, 6129, 11},         // 69
        {SampleKind::Script, 29294, 12},        // 70
        {SampleKind::Script, 2357, 11},         // 71
        {SampleKind::Script, 18711, 12},        // 72
        {SampleKind::Script, 44008, 11},        // 73
        {SampleKind::Script, 14664, 11},        // 74
        {SampleKind::Script, 16765, 11},        // 75
        {SampleKind::Script, 20126, 12},        // 76
        {SampleKind::Script, 20729, 13},        // 77
        {SampleKind::Script, 6661, 13},         // 78
        {SampleKind::Script, 5578, 13},         // 79
        {SampleKind::Script, 5240, 13},         // 80
        {SampleKind::Script, 8494, 14},         // 81
        {SampleKind::Script, 25661, 14},        // 82
        {SampleKind::Script, 3826, 16},         // 83
        {SampleKind::Script, 347, 16},          // 84
        {SampleKind::Script, 1218, 15},         // 85
        {SampleKind::Script, 2294, 16},         // 86
        {SampleKind::Script, 611, 16},          // 87
        {SampleKind::Script, 9472, 15},         // 88
        {SampleKind::Script, 15836, 14},        // 89
        {SampleKind::Script, 27410, 15},        // 90
        {SampleKind::Image, 1263918, 12},       // 91
        {SampleKind::Image, 281562, 0},         // 92
        {SampleKind::Image, 181, 0},            // 93
    };
    // The array takes its length from its initializers, so a row added or dropped here without the
    // same change in the plan stops the build. Without this check the loop below could read past
    // the end of a short table, or leave surplus rows unused.
    static_assert(std::size(rows) == PLAN_ROW_COUNT, "one sample row for each row of the plan");
    // The lambda runs only while this static is first initialized. It needs no capture, because
    // rows has static storage too.
    static const std::vector<SampleFile> files = [] {
        // SampleFile::name is a bare pointer, so the characters need a home that outlives the
        // lambda. Static storage gives each name a fixed address for the rest of the run.
        static char names[PLAN_ROW_COUNT][PLAN_NAME_SIZE];
        std::vector<SampleFile> all;
        for (int32_t index = 0; index < PLAN_ROW_COUNT; index++) {
            // Copies the full fixed-size field, not just the characters up to the terminator, so
            // source and slot must both hold PLAN_NAME_SIZE bytes.
            std::memcpy(names[index], PlanRowNames(index).fileName, PLAN_NAME_SIZE);
            // The braces fill SampleFile by position, so their order must follow its declaration:
            // index, name, kind, size, stampIndex.
            all.push_back({index, names[index], rows[index].kind, rows[index].size, rows[index].stampIndex});
        }
        // The name pointers lead into the static array and not into the vector, so they stay valid
        // however the vector grows or is moved.
        return all;
    }();
    return files;
}

// The index is not range-checked. For the first row, stampIndex 17 selects the last time,
// 1285655901.
int64_t SampleStampTime(const SampleFile& file) { return SampleStampTimes()[file.stampIndex]; }

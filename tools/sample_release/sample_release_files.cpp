// The release's file list: the plan's 93 names, each with a size and a time
// stamp. The figures known of the real version 1.01 hold here too: the
// executable's 2,072,064 bytes, "stat_bt_mom1.CRX" at 1,263,918, the largest
// MES file at 70,365, the smallest file at 181, 5,008,654 bytes in all, and
// 18 distinct times from 1,283,326,632 to 1,285,655,901.
#include "sample_release/sample_release.h"

const std::vector<int64_t>& SampleStampTimes()
{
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

const std::vector<SampleFile>& SampleReleaseFiles()
{
    // name, kind, size in bytes, index of its time stamp
    static const std::vector<SampleFile> files = {
        {"quarendale.exe", SampleKind::Executable, 2072064, 17},
        {"f00_00_10.mes", SampleKind::Script, 9801, 1},
        {"f01_01_10.mes", SampleKind::Script, 69000, 2},
        {"f01_01_20.mes", SampleKind::Script, 8063, 3},
        {"f01_02_10.mes", SampleKind::Script, 22265, 3},
        {"f01_02_30.mes", SampleKind::Script, 17358, 4},
        {"f01_02_40.mes", SampleKind::Script, 20211, 2},
        {"f01_02_60.mes", SampleKind::Script, 8462, 3},
        {"f01_02_70.mes", SampleKind::Script, 10688, 3},
        {"f01_03_10.mes", SampleKind::Script, 7528, 3},
        {"f01_03_20.mes", SampleKind::Script, 16784, 3},
        {"f01_03_30.mes", SampleKind::Script, 20804, 2},
        {"f01_03_40.mes", SampleKind::Script, 14627, 2},
        {"f01_03_50.mes", SampleKind::Script, 11017, 3},
        {"f01_03_60.mes", SampleKind::Script, 8087, 2},
        {"f01_03_70.mes", SampleKind::Script, 7539, 4},
        {"f01_03_80.mes", SampleKind::Script, 9457, 3},
        {"f01_03_90A.mes", SampleKind::Script, 13470, 3},
        {"f01_03_90B.mes", SampleKind::Script, 8026, 3},
        {"f01_03_90C.mes", SampleKind::Script, 25274, 4},
        {"f01_03_90D.mes", SampleKind::Script, 12102, 4},
        {"f01_03_90E.mes", SampleKind::Script, 37039, 2},
        {"f01_03_90F.mes", SampleKind::Script, 15163, 3},
        {"f01_03_90G.mes", SampleKind::Script, 6603, 2},
        {"f02_02_10.mes", SampleKind::Script, 7987, 5},
        {"f02_04_10.mes", SampleKind::Script, 15601, 5},
        {"f02_04_20.mes", SampleKind::Script, 27331, 6},
        {"f02_04_30.mes", SampleKind::Script, 26726, 6},
        {"f02_04_40.mes", SampleKind::Script, 11610, 5},
        {"f02_04_50.mes", SampleKind::Script, 24729, 6},
        {"f02_05_10.mes", SampleKind::Script, 10327, 5},
        {"f02_08_10.mes", SampleKind::Script, 53971, 6},
        {"f02_09_10.mes", SampleKind::Script, 14529, 5},
        {"f02_09_20.mes", SampleKind::Script, 8616, 6},
        {"f02_09_30.mes", SampleKind::Script, 4548, 6},
        {"f02_09_60.mes", SampleKind::Script, 13073, 6},
        {"f02_09_70.mes", SampleKind::Script, 15941, 6},
        {"f02_09_80.mes", SampleKind::Script, 6904, 6},
        {"f03_09_10.mes", SampleKind::Script, 21833, 7},
        {"f03_10_10.mes", SampleKind::Script, 1726, 7},
        {"f03_11_70.mes", SampleKind::Script, 9523, 7},
        {"f03_11_80.mes", SampleKind::Script, 4853, 7},
        {"f03_11_90.mes", SampleKind::Script, 8053, 7},
        {"f04_11_10.mes", SampleKind::Script, 10951, 8},
        {"f04_11_20.mes", SampleKind::Script, 10589, 8},
        {"f04_16_10.mes", SampleKind::Script, 45172, 9},
        {"f04_16_20.mes", SampleKind::Script, 11506, 9},
        {"f04_16_30.mes", SampleKind::Script, 70365, 9},
        {"f04_16_40.mes", SampleKind::Script, 4663, 8},
        {"f04_17_20.mes", SampleKind::Script, 8259, 9},
        {"f04_17_30.mes", SampleKind::Script, 18765, 8},
        {"f04_17_40B.mes", SampleKind::Script, 25799, 9},
        {"f04_17_40C.mes", SampleKind::Script, 10398, 8},
        {"f04_17_40D.mes", SampleKind::Script, 3895, 9},
        {"f05_18_10.mes", SampleKind::Script, 4919, 10},
        {"f05_19_10.mes", SampleKind::Script, 13618, 10},
        {"f05_19_40.mes", SampleKind::Script, 2837, 11},
        {"f05_20_10.mes", SampleKind::Script, 9194, 11},
        {"f05_20_40.mes", SampleKind::Script, 47019, 11},
        {"f05_21_20.mes", SampleKind::Script, 25295, 10},
        {"f05_21_30.mes", SampleKind::Script, 11062, 11},
        {"f05_22_10.mes", SampleKind::Script, 22574, 11},
        {"f05_22_20.mes", SampleKind::Script, 16310, 10},
        {"f05_22_30.mes", SampleKind::Script, 5553, 11},
        {"f05_25_20.mes", SampleKind::Script, 11404, 11},
        {"f06_26_20.mes", SampleKind::Script, 11911, 12},
        {"f06_26_40.mes", SampleKind::Script, 22069, 12},
        {"f06_27_10.mes", SampleKind::Script, 14122, 11},
        {"f06_27_20.mes", SampleKind::Script, 6129, 11},
        {"f06_27_30.mes", SampleKind::Script, 29294, 12},
        {"f06_27_35.mes", SampleKind::Script, 2357, 11},
        {"f06_27_40.mes", SampleKind::Script, 18711, 12},
        {"f06_28_10.mes", SampleKind::Script, 44008, 11},
        {"f06_28_20a.mes", SampleKind::Script, 14664, 11},
        {"f06_28_20b.mes", SampleKind::Script, 16765, 11},
        {"f06_28_20c.mes", SampleKind::Script, 20126, 12},
        {"f07_28_10.mes", SampleKind::Script, 20729, 13},
        {"f07_28_20.mes", SampleKind::Script, 6661, 13},
        {"f07_29_10.mes", SampleKind::Script, 5578, 13},
        {"f07_29_20.mes", SampleKind::Script, 5240, 13},
        {"f08_29_30.mes", SampleKind::Script, 8494, 14},
        {"f08_30_10B.mes", SampleKind::Script, 25661, 14},
        {"main.mes", SampleKind::Script, 3826, 16},
        {"msmode.mes", SampleKind::Script, 347, 16},
        {"option.mes", SampleKind::Script, 1218, 15},
        {"scemode.mes", SampleKind::Script, 2294, 16},
        {"start.mes", SampleKind::Script, 611, 16},
        {"stat_battle.mes", SampleKind::Script, 9472, 15},
        {"stat_char.mes", SampleKind::Script, 15836, 14},
        {"stat_glossary.mes", SampleKind::Script, 27410, 15},
        {"stat_bt_mom1.CRX", SampleKind::Image, 1263918, 12},
        {"fog01.CRX", SampleKind::Image, 281562, 0},
        {"fog02.CRX", SampleKind::Image, 181, 0},
    };
    return files;
}

int64_t SampleStampTime(const SampleFile& file) { return SampleStampTimes()[file.stampIndex]; }

// The generated sources through which a build links the payload store into
// the program: an assembler file that embeds each record behind a global
// symbol and a C++ table that names them (builds without Windows resources),
// and a resource script that makes each record a resource of type "BIN" in
// the Japanese language (Windows builds); and, for both, the check value of
// every record in the plan's order, made from the same bytes.
#ifndef QUARENDALE_TOOLS_STORE_SOURCES_H
#define QUARENDALE_TOOLS_STORE_SOURCES_H

#include <cstdint>
#include <string>
#include <vector>

namespace quarendale {

struct StoreRecordFile {
    std::string name;  // stored payload name, upper case
    std::string path;  // absolute path of the record file
    uint64_t size = 0;
    uint32_t crc = 0;  // CRC-32 of the whole record
};

std::string StoreAssemblySource(const std::vector<StoreRecordFile>& records);
std::string StoreTableSource(const std::vector<StoreRecordFile>& records);
std::string StoreResourceScript(const std::vector<StoreRecordFile>& records);
// BuiltPlanChecks: one row for each row of the plan, in its order, {0, 0}
// for a payload the store leaves out.
std::string PlanChecksSource(const std::vector<StoreRecordFile>& records);

}  // namespace quarendale

#endif

/*
 * Reads each matched release file, packs it, decodes the packed stream again and only then makes a
 * record of it. PackReleaseFiles sets up one result slot per file and lets threads draw positions
 * from a shared atomic counter; PackOne fills the slot drawn. As no slot is drawn twice, the slots
 * need no lock, and a bad file sets the fault in its own slot without stopping the others.
 */
#include "store/release_packing.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <numeric>
#include <thread>

#include "record/payload_record.h"
#include "record/tool_files.h"

namespace quarendale {
namespace {

void PackOne(PackedReleaseFile* out, PackMode mode)
{
    std::vector<uint8_t>& data = out->bytes;
    std::string error;
    bool tooLarge = false;
    if (!ReadWholeFile(out->path, &data, &error, kUnpackedLimit, &tooLarge, &out->status)) {
        out->fault = tooLarge ? OverUnpackedLimitFault() : "cannot read: " + error;
        return;
    }
    const int64_t mtime = out->status.st_mtim.tv_sec;
    out->fault = ReleaseTimeFault(mtime);
    if (!out->fault.empty()) return;
    std::vector<uint8_t> packed = PackPayload(data.data(), data.size(), mode);
    DecodedStream check = DecodeStream(packed.data(), packed.size());
    if (check.fault != StreamFault::None) {
        out->fault = "packed record does not restore the file: " + DescribeStreamFault(check);
        return;
    }
    if (check.bytes != data) {
        out->fault = "packed record does not restore the file byte for byte";
        return;
    }
    out->unpackedSize = data.size();
    out->record = MakeRecord(packed, static_cast<int32_t>(mtime));
}

}  // namespace

std::vector<PackedReleaseFile> PackReleaseFiles(const std::vector<MatchedFile>& files, PackMode mode)
{
    std::vector<PackedReleaseFile> results(files.size());
    std::vector<uintmax_t> sizes(files.size(), 0);
    for (size_t i = 0; i < files.size(); i++) {
        results[i].payloadName = files[i].payloadName;
        results[i].path = files[i].path;
        std::error_code ec;
        // On failure this yields the largest uintmax_t value instead of throwing, so the file
        // merely sorts first; PackOne does its own read and reports the fault.
        sizes[i] = std::filesystem::file_size(files[i].path, ec);
    }
    // Largest first, so that the biggest file does not start last and keep
    // every other thread waiting on it.
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < order.size();) PackOne(&results[order[i]], mode);
    };
    // hardware_concurrency may return 0, hence the floor of 1. The calling thread works too: 8
    // hardware threads and 3 files give 3 workers, 2 of them started here.
    size_t threadCount = std::max(1u, std::thread::hardware_concurrency());
    threadCount = std::min(threadCount, files.size());
    std::vector<std::thread> threads;
    for (size_t t = 1; t < threadCount; t++) threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads) thread.join();
    return results;
}

}  // namespace quarendale

// Packing and decoding speed on a release folder (by default the sample
// release), for the whole folder and for each kind of file in it: our
// decoder on our optimal streams, the decoder's plain byte-at-a-time loop,
// LZ4's safe decoder on LZ4 HC streams at its highest level, zlib's inflate
// on level-9 streams, and memcpy of the same bytes as the ceiling; the
// program's check of its records (CRC-32 over each record, header and
// stream), in MB/s of record; then our two parses, in MB/s of input.
//
//   payload_bench --release=DIR [benchmark flags]
//
// Each decode benchmark reports the set's packed size in the counter
// "packed" and its raw size in "raw".
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "packer/payload_packer.h"
#include "payload/crc32.h"
#include "payload/payload_decoder.h"
#include "support/reference_decoder.h"
#include "support/test_support.h"

using namespace quarendale;

namespace {

using Bytes = std::vector<uint8_t>;

struct ReleaseFile {
    std::string name;
    Bytes raw;
    Bytes optimal;  // our stream, optimal parse
    Bytes record;   // the optimal stream behind its 8-byte header, as the store holds it
    Bytes fast;     // our stream, fast parse
    Bytes lz4;      // LZ4 HC block at its highest level
    Bytes deflate;  // raw deflate at level 9
};

// The sets that the table has a row for, by file kind.
const char* const kSets[] = {"all", "executable", "scripts", "images"};

const char* KindOf(const std::string& name)
{
    std::string ext = std::filesystem::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".exe") return "executable";
    if (ext == ".mes") return "scripts";
    if (ext == ".crx") return "images";
    return "other";
}

std::vector<ReleaseFile> g_files;
std::map<std::string, std::vector<const ReleaseFile*>> g_sets;
Bytes g_output(PAYLOAD_UNPACKED_LIMIT);

Bytes PackLz4(const Bytes& raw)
{
    Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    int n = LZ4_compress_HC(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data()),
                            static_cast<int>(raw.size()), static_cast<int>(out.size()), LZ4HC_CLEVEL_MAX);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Raw deflate (no zlib header, no Adler-32): the token streams compared here
// carry no checksum either.
Bytes PackDeflate(const Bytes& raw)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, raw.size()));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool LoadRelease(const std::string& folder)
{
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        ReleaseFile f;
        f.name = path.filename().string();
        f.raw = testsupport::ReadBytes(path.string());
        g_files.push_back(std::move(f));
    }
    return !g_files.empty();
}

// Packs every file every way, and checks that each stream restores its file.
bool PackAll()
{
    for (ReleaseFile& f : g_files) {
        f.optimal = PackPayload(f.raw.data(), f.raw.size(), PackMode::Optimal);
        f.fast = PackPayload(f.raw.data(), f.raw.size(), PackMode::Fast);
        f.record = Bytes(8);
        const uint32_t packedSize = static_cast<uint32_t>(f.optimal.size());
        for (int i = 0; i < 4; i++) f.record[i] = static_cast<uint8_t>(packedSize >> (8 * i));
        f.record.insert(f.record.end(), f.optimal.begin(), f.optimal.end());
        f.lz4 = PackLz4(f.raw);
        f.deflate = PackDeflate(f.raw);
        for (const Bytes* stream : {&f.optimal, &f.fast}) {
            int32_t n = DecodePayload(g_output.data(), stream->data(), static_cast<int32_t>(stream->size()));
            if (n != static_cast<int32_t>(f.raw.size()) ||
                !std::equal(f.raw.begin(), f.raw.end(), g_output.begin())) {
                std::fprintf(stderr, "payload_bench: %s does not come back from our stream\n",
                             f.name.c_str());
                return false;
            }
        }
    }
    for (const ReleaseFile& f : g_files) {
        g_sets["all"].push_back(&f);
        g_sets[KindOf(f.name)].push_back(&f);
    }
    return true;
}

size_t RawSize(const std::vector<const ReleaseFile*>& set)
{
    size_t n = 0;
    for (const ReleaseFile* f : set) n += f->raw.size();
    return n;
}

size_t PackedSize(const std::vector<const ReleaseFile*>& set, Bytes ReleaseFile::*stream)
{
    size_t n = 0;
    for (const ReleaseFile* f : set) n += (f->*stream).size();
    return n;
}

// Decodes one stream into g_output; returns the bytes produced.
using DecodeOne = size_t (*)(const ReleaseFile& f);

size_t DecodeOurs(const ReleaseFile& f)
{
    return static_cast<size_t>(
        DecodePayload(g_output.data(), f.optimal.data(), static_cast<int32_t>(f.optimal.size())));
}

size_t DecodePlainLoop(const ReleaseFile& f)
{
    return static_cast<size_t>(
        reference::ReferenceDecodePayloadReport(g_output.data(), PAYLOAD_UNPACKED_LIMIT, f.optimal.data(),
                                                static_cast<int32_t>(f.optimal.size()), nullptr));
}

size_t DecodeLz4(const ReleaseFile& f)
{
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(f.lz4.data()),
                                reinterpret_cast<char*>(g_output.data()), static_cast<int>(f.lz4.size()),
                                PAYLOAD_UNPACKED_LIMIT);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

z_stream g_inflater;

size_t DecodeZlib(const ReleaseFile& f)
{
    inflateReset(&g_inflater);
    g_inflater.next_in = const_cast<Bytef*>(f.deflate.data());
    g_inflater.avail_in = static_cast<uInt>(f.deflate.size());
    g_inflater.next_out = g_output.data();
    g_inflater.avail_out = PAYLOAD_UNPACKED_LIMIT;
    if (inflate(&g_inflater, Z_FINISH) != Z_STREAM_END) return 0;
    return g_inflater.total_out;
}

size_t CopyRaw(const ReleaseFile& f)
{
    std::memcpy(g_output.data(), f.raw.data(), f.raw.size());
    return f.raw.size();
}

// One decode run over a whole set per iteration; throughput in bytes of
// output per second.
void RunDecode(benchmark::State& state, const std::string& set, DecodeOne decode, Bytes ReleaseFile::*stream)
{
    const auto& files = g_sets[set];
    const size_t raw = RawSize(files);
    for (auto _ : state) {
        size_t produced = 0;
        for (const ReleaseFile* f : files) {
            produced += decode(*f);
            benchmark::ClobberMemory();
        }
        if (produced != raw) {
            state.SkipWithError("a decode came out short");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw));
    state.counters["raw"] = static_cast<double>(raw);
    state.counters["packed"] =
        stream ? static_cast<double>(PackedSize(files, stream)) : static_cast<double>(raw);
}

// The program's check: the CRC-32 of every record of a set per iteration;
// throughput in bytes of record per second.
void RunCheck(benchmark::State& state, const std::string& set)
{
    const auto& files = g_sets[set];
    size_t bytes = 0;
    for (const ReleaseFile* f : files) bytes += f->record.size();
    for (auto _ : state) {
        uint32_t all = 0;
        for (const ReleaseFile* f : files)
            all ^= Crc32(f->record.data(), static_cast<uint32_t>(f->record.size()));
        benchmark::DoNotOptimize(all);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["raw"] = static_cast<double>(bytes);
    state.counters["packed"] = static_cast<double>(bytes);
}

// One packing of a whole set per iteration; throughput in bytes of input
// per second.
void RunPack(benchmark::State& state, const std::string& set, PackMode mode)
{
    const auto& files = g_sets[set];
    const size_t raw = RawSize(files);
    for (auto _ : state) {
        size_t packed = 0;
        for (const ReleaseFile* f : files) packed += PackPayload(f->raw.data(), f->raw.size(), mode).size();
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw));
    state.counters["raw"] = static_cast<double>(raw);
    state.counters["packed"] = static_cast<double>(
        PackedSize(files, mode == PackMode::Optimal ? &ReleaseFile::optimal : &ReleaseFile::fast));
}

void RegisterAll()
{
    struct Decoder {
        const char* name;
        DecodeOne decode;
        Bytes ReleaseFile::*stream;
    };
    const Decoder decoders[] = {
        {"decode_ours", DecodeOurs, &ReleaseFile::optimal},
        {"decode_plain_loop", DecodePlainLoop, &ReleaseFile::optimal},
        {"decode_lz4", DecodeLz4, &ReleaseFile::lz4},
        {"decode_zlib", DecodeZlib, &ReleaseFile::deflate},
        {"memcpy", CopyRaw, nullptr},
    };
    for (const char* set : kSets) {
        if (g_sets[set].empty()) continue;
        for (const Decoder& d : decoders) {
            benchmark::RegisterBenchmark(
                (std::string(d.name) + "/" + set).c_str(),
                [set, d](benchmark::State& s) { RunDecode(s, set, d.decode, d.stream); })
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.2)
                ->Repetitions(5)
                ->ComputeStatistics(
                    "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
                ->ReportAggregatesOnly(true);
        }
        benchmark::RegisterBenchmark((std::string("check_records/") + set).c_str(),
                                     [set](benchmark::State& s) { RunCheck(s, set); })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Repetitions(5)
            ->ComputeStatistics(
                "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
            ->ReportAggregatesOnly(true);
        for (PackMode mode : {PackMode::Optimal, PackMode::Fast}) {
            const char* name = mode == PackMode::Optimal ? "pack_optimal/" : "pack_fast/";
            benchmark::RegisterBenchmark((std::string(name) + set).c_str(),
                                         [set, mode](benchmark::State& s) { RunPack(s, set, mode); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string folder;
    std::vector<char*> rest;
    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.rfind("--release=", 0) == 0) {
            folder = arg.substr(10);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (folder.empty() || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "usage: payload_bench --release=DIR [benchmark flags]\n");
        return 2;
    }
    if (!LoadRelease(folder)) {
        std::fprintf(stderr, "payload_bench: no files in %s\n", folder.c_str());
        return 1;
    }
    if (!PackAll()) return 1;
    inflateInit2(&g_inflater, -15);

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    inflateEnd(&g_inflater);
    return 0;
}

// The decoder as the shipped program has it (the release build's object,
// with the program's own memory routines), timed on Windows: bench/run runs
// it under Wine. For each set of the release (all files, the executable, the
// scripts, the images) it decodes the set's records over and over for a
// fifth of a second, five times, and prints the fastest, in MB/s (10^6 bytes
// of output per second), as payload_bench does for the native builds.
//
//   shipped_decode_bench RECORDS_DIR RELEASE_DIR
//
// RECORDS_DIR holds the store's records, RELEASE_DIR the files they restore,
// which every decode is checked against once. Prints "SET RAW_BYTES MBPS".
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "payload/payload_decoder.h"
#include "payload/payload_extract.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Payload {
    std::string name;
    Bytes stream;  // the record's packed bytes, without its header
    size_t rawSize;
};

bool LoadFile(const std::string& path, Bytes& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

const char* KindOf(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (ext == ".exe") return "executable";
    if (ext == ".mes") return "scripts";
    if (ext == ".crx") return "images";
    return "other";
}

std::vector<uint8_t> Output(PAYLOAD_UNPACKED_LIMIT);

double Seconds()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The fastest of five runs of at least 0.2 s each, in MB/s of output.
double FastestMBps(const std::vector<const Payload*>& set, size_t raw)
{
    double best = 0;
    for (int repetition = 0; repetition < 5; repetition++) {
        size_t decoded = 0;
        double start = Seconds(), elapsed;
        do {
            for (const Payload* p : set)
                decoded += static_cast<size_t>(
                    DecodePayload(Output.data(), p->stream.data(), static_cast<int32_t>(p->stream.size())));
            elapsed = Seconds() - start;
        } while (elapsed < 0.2);
        if (decoded % raw != 0) return 0;  // a decode came out short
        best = std::max(best, static_cast<double>(decoded) / elapsed / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: shipped_decode_bench RECORDS_DIR RELEASE_DIR\n");
        return 2;
    }
    const std::string records = argv[1], release = argv[2];
    std::vector<Payload> payloads;
    for (const std::string& name : FileNames(release)) {
        std::string record = name.substr(0, name.rfind('.'));
        std::transform(record.begin(), record.end(), record.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        record += ".PCK";
        Bytes raw, bytes;
        if (!LoadFile(release + "\\" + name, raw) || !LoadFile(records + "\\" + record, bytes) ||
            bytes.size() < PAYLOAD_RECORD_HEADER_SIZE) {
            std::fprintf(stderr, "shipped_decode_bench: %s or its record %s cannot be read\n", name.c_str(),
                         record.c_str());
            return 1;
        }
        Payload p{name, Bytes(bytes.begin() + PAYLOAD_RECORD_HEADER_SIZE, bytes.end()), raw.size()};
        int32_t n = DecodePayload(Output.data(), p.stream.data(), static_cast<int32_t>(p.stream.size()));
        if (n != static_cast<int32_t>(raw.size()) || !std::equal(raw.begin(), raw.end(), Output.begin())) {
            std::fprintf(stderr, "shipped_decode_bench: %s does not restore %s\n", record.c_str(),
                         name.c_str());
            return 1;
        }
        payloads.push_back(std::move(p));
    }
    if (payloads.empty()) {
        std::fprintf(stderr, "shipped_decode_bench: no files in %s\n", release.c_str());
        return 1;
    }
    std::map<std::string, std::vector<const Payload*>> sets;
    for (const Payload& p : payloads) {
        sets["all"].push_back(&p);
        sets[KindOf(p.name)].push_back(&p);
    }
    for (const char* set : {"all", "executable", "scripts", "images"}) {
        size_t raw = 0;
        for (const Payload* p : sets[set]) raw += p->rawSize;
        if (raw == 0) continue;
        double speed = FastestMBps(sets[set], raw);
        if (speed == 0) {
            std::fprintf(stderr, "shipped_decode_bench: a decode of %s came out short\n", set);
            return 1;
        }
        std::printf("%s %s %.0f\n", set, std::to_string(raw).c_str(), speed);
    }
    return 0;
}

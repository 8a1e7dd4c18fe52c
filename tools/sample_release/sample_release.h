// The built-in sample release: 93 files shaped like the real version 1.01
// (a PE-like executable, CP932 script files, noise-like images), with the
// real release's sizes and time stamps, generated from code.
#ifndef QUARENDALE_SAMPLE_RELEASE_H
#define QUARENDALE_SAMPLE_RELEASE_H

#include <cstdint>
#include <string>
#include <vector>

enum class SampleKind { Executable, Script, Image };

struct SampleFile {
    int32_t index;     // of its row in the plan, from 0
    const char* name;  // the plan's file name of that row, letter case included
    SampleKind kind;
    uint32_t size;       // bytes
    int32_t stampIndex;  // into SampleStampTimes()
};

// The 93 files in the plan's order.
const std::vector<SampleFile>& SampleReleaseFiles();

// The distinct last-access and last-write times, seconds since 1970 UTC.
const std::vector<int64_t>& SampleStampTimes();

int64_t SampleStampTime(const SampleFile& file);

// One file's bytes: exactly file.size of them, the same on every call.
std::vector<uint8_t> GenerateSampleFile(const SampleFile& file);

// Writes every file into folder (created if missing), each whole or not at
// all, and stamps it. An existing file of the release is replaced only with
// force (and a link or a folder in its place never); other files in the
// folder are left alone. Returns false with a line naming the file and the
// fault.
bool WriteSampleRelease(const std::string& folder, bool force, std::string* error);

#endif

#include "sample_release/sample_release.h"

#include <filesystem>

#include "record/tool_files.h"
#include "sample_release/sample_content.h"

std::vector<uint8_t> GenerateSampleFile(const SampleFile& file)
{
    SampleRandom random = SampleRandom::ForRow(file.index);
    switch (file.kind) {
        case SampleKind::Executable:
            return GenerateExecutable(file.size, random);
        case SampleKind::Script:
            return GenerateScript(file.size, random);
        case SampleKind::Image:
            return GenerateImage(file.size, random);
    }
    return {};
}

bool WriteSampleRelease(const std::string& folder, bool force, std::string* error)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        if (error) *error = folder + ": cannot create the folder: " + ec.message();
        return false;
    }
    // Every output is checked before the first is written, so a refusal
    // leaves the folder as it was.
    for (const SampleFile& file : SampleReleaseFiles()) {
        const std::string path = folder + "/" + file.name;
        std::string fault = quarendale::CheckOutputPath(path, force, {});
        if (!fault.empty()) {
            if (error) *error = path + ": cannot write: " + fault;
            return false;
        }
    }
    // Each file whole or not at all, stamped with the access and
    // modification time alike, in whole seconds, as the updater stamps the
    // installed files.
    for (const SampleFile& file : SampleReleaseFiles()) {
        const std::string path = folder + "/" + file.name;
        std::string fault;
        if (!quarendale::WriteFileAtomically(path, GenerateSampleFile(file), SampleStampTime(file), &fault,
                                             force)) {
            if (error) *error = path + ": cannot write: " + fault;
            return false;
        }
    }
    return true;
}

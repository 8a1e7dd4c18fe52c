// A fresh, empty folder for the running test, named after it and the process
// so that tests run in parallel never share one.
#ifndef QUARENDALE_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define QUARENDALE_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::filesystem::path FreshScratchFolder(const std::string& prefix)
{
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-" +
                                                  testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

#endif

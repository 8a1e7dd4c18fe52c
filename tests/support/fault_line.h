// The check every tool's failure gets: standard error is exactly one line,
// which starts with the tool's name (and the file's, when there is one) and
// says what went wrong.
#ifndef QUARENDALE_TESTS_SUPPORT_FAULT_LINE_H
#define QUARENDALE_TESTS_SUPPORT_FAULT_LINE_H

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace testsupport {

// err is one line beginning with start and holding fault.
inline testing::AssertionResult IsOneFaultLine(const std::string& err, const std::string& start,
                                               const std::string& fault)
{
    const std::vector<std::string> lines = Lines(err);
    if (lines.size() != 1 || err.back() != '\n')
        return testing::AssertionFailure() << "not one line on stderr: \"" << err << "\"";
    if (lines[0].rfind(start, 0) != 0)
        return testing::AssertionFailure()
               << "\"" << lines[0] << "\" does not start with \"" << start << "\"";
    if (lines[0].find(fault) == std::string::npos)
        return testing::AssertionFailure() << "\"" << lines[0] << "\" does not say \"" << fault << "\"";
    return testing::AssertionSuccess();
}

}  // namespace testsupport

#endif

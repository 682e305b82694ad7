/*
 * Notes how many result parts the running test had when gtest's capture began. Ending the capture
 * scans the parts added since then, and a failed one decides that the text is printed again.
 */
#include "common/captured_stdout.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace testsupport {

namespace {

const testing::TestResult* currentResult() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return test ? test->result() : nullptr;
}

int partsSoFar() {
    const testing::TestResult* result = currentResult();
    return result ? result->total_part_count() : 0;
}

bool failedSince(int firstPart) {
    const testing::TestResult* result = currentResult();
    if (!result) return false;
    for (int i = firstPart; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).failed()) return true;
    return false;
}

}  // namespace

CapturedStdout::CapturedStdout() : firstPart(partsSoFar()) { testing::internal::CaptureStdout(); }

CapturedStdout::~CapturedStdout() { take(); }

const std::string& CapturedStdout::take() {
    // The destructor calls take() as well, so a second call must stop here: gtest's capture can be
    // ended only once.
    if (!capturing) return printed;
    capturing = false;
    printed = testing::internal::GetCapturedStdout();
    if (failedSince(firstPart)) {
        // Printed only after GetCapturedStdout() has restored standard output, so the text reaches
        // the log.
        std::printf("[ captured ] standard output while the failure happened:\n%s[ captured ] end\n",
                    printed.c_str());
        std::fflush(stdout);
    }
    return printed;
}

}  // namespace testsupport

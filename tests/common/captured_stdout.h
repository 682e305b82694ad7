// Standard output taken from the log while a call prints its progress lines.
// gtest prints an assertion's failure to standard output as it happens, so
// a failure inside the capture would be captured with the lines and lost:
// when an assertion of the test failed while it lasted, what was captured
// is printed after all. The capture also ends when the scope is left early
// (a fatal assertion), so that a later capture of the program can begin.
//
// Threading: one capture at a time in a program, begun and ended on the
// test's own thread.
#pragma once

#include <string>

namespace testsupport {

class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    // Ends the capture and returns what was printed since it began; later
    // calls return the same text.
    const std::string& take();

private:
    int firstPart;  // the test's first result part after the capture began
    bool capturing = true;
    std::string printed;
};

}  // namespace testsupport

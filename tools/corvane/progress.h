// A one-line progress bar on standard error, redrawn in place when standard
// error is a terminal and printed as plain lines in steps of 10% otherwise
// (logs and pipes get a few lines, not a stream of carriage returns).
// Not thread-safe: callers on several threads serialise their calls.
#pragma once

#include <string>

class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    // `detail` (such as "37/200") is shown after the percentage.
    void update(double fraction, const std::string& detail = "");
    // Shows 100% and ends the line.
    void finish(const std::string& detail = "");
    // Ends a bar drawn in place without completing it, so that a message
    // printed next starts on its own line.
    void abandon();

private:
    std::string label;
    bool terminal;
    int lastShown = -1;
    std::string lastDetail;
    bool lineOpen = false;
};

// A one-line progress bar on standard error, redrawn in place when standard
// error is a terminal and printed in steps of 10% otherwise.
#pragma once

#include <string>

class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    void update(double fraction);
    void finish();

private:
    std::string label;
    bool terminal;
    int lastShown = -1;
};

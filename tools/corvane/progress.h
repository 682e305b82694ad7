// A one-line progress report on standard error: the share of the work done
// (by what has been written), the media time written, the time elapsed, the
// speed as a multiple of real time and the time still to go. On a terminal
// the line is redrawn in place; elsewhere (logs, pipes) a plain line is
// printed each 10% step, its bar drawn to the same step as its percentage.
// Lines of other output (the transcoder's status lines) go through
// printLine, so that they never land inside the bar.
// Thread-safe: every call takes the bar's lock.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

class ProgressBar {
public:
    // A bar that is not `shown` (-q) prints nothing but the lines passed on.
    explicit ProgressBar(std::string label, bool shown = true);
    // `writtenSeconds`: media time written so far, negative when unknown;
    // `detail` (such as "37/200") is shown after the percentage.
    void update(double fraction, double writtenSeconds = -1, const std::string& detail = "");
    // Shows 100% and ends the line.
    void finish(const std::string& detail = "");
    // Ends a bar drawn in place without completing it, so that a message
    // printed next starts on its own line.
    void abandon();
    // Writes `line` (ending in a newline) to `fd` (standard output, or
    // where StdoutLines keeps it) on a line above the bar.
    void printLine(const std::string& line, int fd);

private:
    void draw(double fraction, double writtenSeconds, const std::string& detail);
    std::string text(int percent, double writtenSeconds, const std::string& detail) const;

    std::mutex lock;
    std::string label;
    bool shown;
    bool terminal;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    int lastShown = -1;
    std::string lastText;
    double lastWritten = -1;
    bool lineOpen = false;
};

// "01:05" (or "1:02:03").
std::string clockText(double seconds);

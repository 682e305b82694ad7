// Lines that the library prints on standard output (the transcoder's status
// lines), caught while a progress bar is drawn in place on the same
// terminal and handed to a callback line by line, so that the host prints
// them on lines of their own (written to the descriptor passed, the real
// standard output). The lines still end on standard output, in
// order and whole; nothing is caught when standard output is no terminal.
// Not thread-safe: construct and destroy on one thread; the callback runs
// on a reader thread of its own.
#pragma once

#include <functional>
#include <string>
#include <thread>

class StdoutLines {
public:
    explicit StdoutLines(std::function<void(const std::string& line, int stdoutFd)> onLine);
    // Gives standard output back once every caught line is handed on.
    ~StdoutLines();
    StdoutLines(const StdoutLines&) = delete;
    StdoutLines& operator=(const StdoutLines&) = delete;

private:
    void readLines(int fd);

    std::function<void(const std::string& line, int stdoutFd)> onLine;
    int savedStdout = -1;
    std::thread reader;
};

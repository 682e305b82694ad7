/*
 * Puts a pipe in place of descriptor 1 and cuts what arrives into lines on a reader thread. A
 * valid savedStdout marks an active capture; when setup fails it stays -1 and the destructor does
 * nothing.
 */
#include "stdout_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

StdoutLines::StdoutLines(std::function<void(const std::string& line, int stdoutFd)> onLine) : onLine(std::move(onLine)) {
    int ends[2];
    if (!isatty(STDOUT_FILENO) || ::pipe2(ends, O_CLOEXEC) != 0) return;
    // Text buffered earlier must leave before the swap, or it would go into the pipe.
    std::fflush(stdout);
    savedStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (savedStdout < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) {
        if (savedStdout >= 0) ::close(savedStdout);
        savedStdout = -1;
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::close(ends[1]);
    reader = std::thread(&StdoutLines::readLines, this, ends[0]);
}

StdoutLines::~StdoutLines() {
    if (savedStdout < 0) return;
    std::fflush(stdout);
    // The pipe's last writer goes: the reader meets its end.
    ::dup2(savedStdout, STDOUT_FILENO);
    reader.join();
    ::close(savedStdout);
}

void StdoutLines::readLines(int fd) {
    std::string pending;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        // A read may end mid-line: "a\nb" hands on "a\n" and keeps "b" for the next read.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            onLine(pending.substr(0, end + 1), savedStdout);
    }
    if (!pending.empty()) onLine(pending + "\n", savedStdout);
    ::close(fd);
}

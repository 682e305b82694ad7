/*
 * Turns fractions of work into a redrawn or logged line on standard error. Callers' numbers go
 * from update through draw, which decides whether anything changed enough to print, to text, which
 * composes the line. What was last drawn and whether the cursor still stands on it are kept
 * between calls, so that finish, abandon and printLine can complete, leave or restore it. draw
 * takes no lock itself: the mutex is not recursive, so its callers hold it already.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string clockText(double seconds) {
    // Rounding comes before the split into fields, so 59.6 gives 01:00 and never 00:60; negative
    // input counts as zero.
    long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
    return text;
}

ProgressBar::ProgressBar(std::string label, bool shown)
    : label(std::move(label)), shown(shown), terminal(isatty(STDERR_FILENO)) {}

void ProgressBar::update(double fraction, double writtenSeconds, const std::string& detail) {
    std::lock_guard hold(lock);
    draw(fraction, writtenSeconds, detail);
}

void ProgressBar::draw(double fraction, double writtenSeconds, const std::string& detail) {
    if (!shown) return;
    // A fraction such as 0/0 is not finite and has no valid conversion to int, so it counts as 0.
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    int percent = static_cast<int>(fraction * 100);
    // 0.379 is step 37 on a terminal but 30 in a log; both truncate, so 100 needs the full
    // fraction.
    int step = terminal ? percent : percent / 10 * 10;
    // A log gets a line per 10% step only; a terminal every change.
    if (!terminal && step == lastShown) return;
    std::string line = text(step, writtenSeconds, detail);
    if (terminal && line == lastText) return;
    lastShown = step;
    lastText = line;
    lastWritten = writtenSeconds;
    // Without the erase sequence a shorter line would leave the tail of the longer one behind it.
    std::fprintf(stderr, terminal ? "\r\033[K%s" : "%s\n", line.c_str());
    std::fflush(stderr);
    lineOpen = terminal;
}

std::string ProgressBar::text(int percent, double writtenSeconds, const std::string& detail) const {
    constexpr int width = 40;
    int filled = percent * width / 100;
    std::string line = label + " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    char number[96];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    line += number;
    if (!detail.empty()) line += "  " + detail;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (writtenSeconds >= 0) {
        std::snprintf(number, sizeof number, "  %.1f s written", writtenSeconds);
        line += number;
    }
    line += "  " + clockText(elapsed) + " elapsed";
    if (writtenSeconds > 0 && elapsed > 0.05) {
        std::snprintf(number, sizeof number, "  speed %.2fx", writtenSeconds / elapsed);
        line += number;
    }
    // The remaining time assumes a steady pace: 25% after 30 s gives 30 * 75 / 25 = 90 s, shown as
    // 01:30. Zero percent is excluded as the divisor.
    if (percent > 0 && percent < 100) line += "  ETA " + clockText(elapsed * (100 - percent) / percent);
    return line;
}

void ProgressBar::finish(const std::string& detail) {
    std::lock_guard hold(lock);
    if (lastShown != 100) {
        lastShown = -1;
        draw(1.0, lastWritten, detail);
    }
    if (lineOpen) std::fputc('\n', stderr);
    lineOpen = false;
}

void ProgressBar::abandon() {
    std::lock_guard hold(lock);
    if (lineOpen) std::fputc('\n', stderr);
    lineOpen = false;
}

void ProgressBar::printLine(const std::string& line, int fd) {
    std::lock_guard hold(lock);
    // The erasure is flushed before the raw write, which bypasses stdio's buffers; otherwise it
    // could reach the terminal after the line and wipe the wrong text.
    if (lineOpen) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    for (size_t done = 0; done < line.size();) {
        // write may take only part of the line, so the loop goes on from there; an error drops the
        // rest.
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (lineOpen) {
        std::fputs(lastText.c_str(), stderr);
        std::fflush(stderr);
    }
}

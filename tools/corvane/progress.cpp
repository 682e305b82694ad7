/*
 * Draws the bar and suppresses repeats: update remembers the last step and detail shown, finish
 * draws 100% through update, and abandon ends an open line, so calling it twice prints one
 * newline.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

ProgressBar::ProgressBar(std::string label) : label(std::move(label)), terminal(isatty(STDERR_FILENO)) {}

void ProgressBar::update(double fraction, const std::string& detail) {
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    int percent = static_cast<int>(fraction * 100);
    // Integer division rounds down to tens: 37% counts as 30 in a log. As lastShown starts at -1,
    // the first call prints even at 0%.
    int step = terminal ? percent : percent / 10 * 10;
    // A terminal shows every new detail; a log gets a line per 10% only.
    if (step == lastShown && (!terminal || detail == lastDetail)) return;
    lastShown = step;
    lastDetail = detail;
    constexpr int width = 40;
    int filled = static_cast<int>(fraction * width);
    std::string bar(filled, '#');
    bar.append(width - filled, '.');
    std::string suffix = detail.empty() ? std::string() : "  " + detail;
    std::fprintf(stderr, terminal ? "\r%s [%s] %3d%%%s" : "%s [%s] %3d%%%s\n", label.c_str(), bar.c_str(), step,
                 suffix.c_str());
    std::fflush(stderr);
    lineOpen = terminal;
}

void ProgressBar::finish(const std::string& detail) {
    update(1.0, detail);
    abandon();
}

void ProgressBar::abandon() {
    if (lineOpen) std::fputc('\n', stderr);
    lineOpen = false;
}

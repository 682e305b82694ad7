#include "progress.h"

#include <unistd.h>

#include <cstdio>

ProgressBar::ProgressBar(std::string label) : label(std::move(label)), terminal(isatty(STDERR_FILENO)) {}

void ProgressBar::update(double fraction) {
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    int percent = static_cast<int>(fraction * 100);
    int step = terminal ? percent : percent / 10 * 10;
    if (step == lastShown) return;
    lastShown = step;
    constexpr int width = 40;
    int filled = static_cast<int>(fraction * width);
    std::string bar(filled, '#');
    bar.append(width - filled, '.');
    std::fprintf(stderr, terminal ? "\r%s [%s] %3d%%" : "%s [%s] %3d%%\n", label.c_str(), bar.c_str(), step);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    update(1.0);
    if (terminal) std::fputc('\n', stderr);
}

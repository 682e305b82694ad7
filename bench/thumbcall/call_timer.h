// Times one library call after another inside one process, as a host that
// loads the library once pays for it: wall and CPU time of each call (CPU of
// the whole process, so the decoder's worker threads count), and at the end
// the median of the calls after the first two (which pay for first touches:
// the dynamic loader's lazy binding, the codecs' tables) and the process's
// peak resident memory.
//
// Output, one line a call then one summary line:
//   call N wall_ms W cpu_ms C
//   median wall_s W cpu_s C peak_kb K calls N
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace thumbcall {

inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `call` `calls` times; returns 0 when every call succeeded, else 1
// (after naming the first call that failed).
inline int timeCalls(int calls, const std::function<bool()>& call) {
    constexpr int kUncounted = 2;
    std::vector<double> walls, cpus;
    for (int i = 1; i <= calls; ++i) {
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = processCpuSeconds() - cpuBefore;
        if (!ok) {
            std::fprintf(stderr, "call %d failed\n", i);
            return 1;
        }
        std::printf("call %d wall_ms %.2f cpu_ms %.2f\n", i, wall * 1e3, cpu * 1e3);
        if (i > kUncounted || calls <= kUncounted) {
            walls.push_back(wall);
            cpus.push_back(cpu);
        }
    }
    std::printf("median wall_s %.5f cpu_s %.5f peak_kb %ld calls %d\n", median(walls), median(cpus),
                peakResidentKb(), calls);
    return 0;
}

}  // namespace thumbcall

// A small pool of worker threads that runs the items of one job at a time,
// for the synchronous process call: run() returns when every item is done.
//
// Owned and driven by one engine, so by one thread at a time. Builds without
// thread support in the standard library (mingw-w64's win32 thread model, or
// KVR_NO_THREADS defined) run every job on the calling thread.
#pragma once

#include <functional>
#include <memory>

namespace kvr {

class Workers {
public:
    // task(item, slot): slot is in [0, threads()) and unique among the
    // threads running at once, for per-thread scratch.
    using Task = std::function<void(int item, int slot)>;

    Workers();
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Threads a job may use, the caller's included; extra threads start on
    // the first run that wants them. Falls back to fewer if they cannot start.
    void setThreads(int count);
    int threads() const;

    // Runs items [0, items) on up to `maxThreads` threads (never more than
    // threads()).
    void run(int items, int maxThreads, const Task& task);

    // The machine's hardware thread count (at least 1).
    static int hardwareThreads();

private:
    struct Pool;
    int wanted = 1;
    std::unique_ptr<Pool> pool;
};

}  // namespace kvr

/*
 * Spreads the items of a job over the calling thread and a set of sleeping helpers. Workers::run
 * picks the thread count and either loops inline or hands the job to Pool, which publishes it
 * under the lock, wakes the helpers and returns once each has acknowledged. Participants claim
 * items from a shared atomic counter, so uneven items balance themselves.
 */
#include "workers.h"

#include <algorithm>
#include <vector>
#include <version>

#if !defined(KVR_NO_THREADS) && (!defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS))
#define KVR_HAVE_THREADS 1
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace kvr {

#if defined(KVR_HAVE_THREADS)

// The caller plus helpers.size() threads; each job is one generation that
// every helper acknowledges before the next one starts.
struct Workers::Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    std::vector<std::thread> helpers;
    const Task* task = nullptr;
    int items = 0;
    int enlisted = 0;  // helpers taking part in the current job
    std::atomic<int> next{0};
    unsigned generation = 0;
    int pending = 0;
    bool quitting = false;

    // Threads started before a failure stay in `helpers`, so they serve jobs and are joined by the
    // destructor.
    explicit Pool(int helperCount) {
        try {
            for (int i = 0; i < helperCount; ++i) helpers.emplace_back([this, i] { serve(i + 1); });
        } catch (...) {
            // Fewer threads than asked for still work.
        }
    }

    ~Pool() {
        {
            std::lock_guard<std::mutex> hold(lock);
            quitting = true;
        }
        wake.notify_all();
        for (std::thread& t : helpers) t.join();
    }

    void drain(int slot) {
        // Reads `items` and `task` without the lock: they stay fixed until `pending` reaches 0.
        for (int item = next.fetch_add(1); item < items; item = next.fetch_add(1)) (*task)(item, slot);
    }

    void serve(int slot) {
        // Matches the initial generation, so a thread that first runs after a job was posted still
        // sees it.
        unsigned seen = 0;
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [&] { return quitting || generation != seen; });
            if (quitting) return;
            seen = generation;
            // With threadCount 3, `enlisted` is 2: slots 1 and 2 work beside the caller's 0, while
            // higher slots only acknowledge.
            const bool takesPart = slot <= enlisted;
            hold.unlock();
            if (takesPart) drain(slot);
            hold.lock();
            if (--pending == 0) finished.notify_one();
        }
    }

    void run(int itemCount, int threadCount, const Task& job) {
        {
            std::lock_guard<std::mutex> hold(lock);
            task = &job;
            items = itemCount;
            enlisted = threadCount - 1;
            next.store(0);
            pending = static_cast<int>(helpers.size());
            ++generation;
        }
        wake.notify_all();
        drain(0);
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [&] { return pending == 0; });
    }
};

int Workers::hardwareThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

#else

struct Workers::Pool {
    explicit Pool(int) {}
    // Stays empty, which sends Workers::run to its inline loop.
    std::vector<int> helpers;
    void run(int, int, const Task&) {}
};

int Workers::hardwareThreads() {
    return 1;
}

#endif

// Defined here because unique_ptr needs the complete Pool to delete it.
Workers::Workers() = default;
Workers::~Workers() = default;

void Workers::setThreads(int count) {
    count = std::max(1, count);
    // Joins the old helpers; the next parallel run builds a new pool.
    if (count != wanted) pool.reset();
    wanted = count;
}

int Workers::threads() const {
    return wanted;
}

void Workers::run(int items, int maxThreads, const Task& task) {
    const int useful = std::min({wanted, maxThreads, items});
    if (useful > 1 && !pool) {
        try {
            // Sized by `wanted`, not `useful`, so a small first job doesn't limit later ones.
            pool = std::make_unique<Pool>(wanted - 1);
        } catch (...) {
            pool.reset();
        }
    }
    if (useful <= 1 || !pool || pool->helpers.empty()) {
        for (int i = 0; i < items; ++i) task(i, 0);
        return;
    }
    pool->run(items, std::min(useful, static_cast<int>(pool->helpers.size()) + 1), task);
}

}  // namespace kvr

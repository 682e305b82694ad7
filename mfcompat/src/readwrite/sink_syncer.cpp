/*
 * A worker thread sleeps until request sets a flag under the lock, then runs fdatasync on the
 * borrowed descriptor and keeps the first errno.
 */
#include "readwrite/sink_syncer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace mfcompat::sink {

FileSyncer::FileSyncer(int fd) : fd(fd), worker([this] { run(); }) {}

FileSyncer::~FileSyncer() {
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

void FileSyncer::request() {
    {
        std::lock_guard guard(lock);
        wanted = true;
    }
    wake.notify_one();
}

void FileSyncer::run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock guard(lock);
    Clock::time_point last{};
    for (;;) {
        wake.wait(guard, [this] { return wanted || stopping; });
        if (stopping) return;
        const Clock::time_point due = last + std::chrono::seconds(1);
        // Watches stopping alone, so further requests merge into this sync and only the destructor
        // cuts the wait short.
        if (wake.wait_until(guard, due, [this] { return stopping; })) return;
        // Cleared before the sync, so a request arriving while fdatasync runs starts another
        // round.
        wanted = false;
        last = Clock::now();
        guard.unlock();
        int error = ::fdatasync(fd) == 0 ? 0 : errno;
        if (error) {
            int none = 0;
            firstError.compare_exchange_strong(none, error);
        }
        guard.lock();
    }
}

}  // namespace mfcompat::sink

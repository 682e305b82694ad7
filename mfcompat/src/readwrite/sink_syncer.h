// Syncs a file's data to its storage in the background, at most once a
// second, so that the thread writing the file (a host's capture thread)
// never waits for the disk: a busy disk can hold fdatasync for seconds.
//
// Threading: request and error from any thread; one worker thread of its
// own, joined by the destructor (a sync asked for and not begun is dropped:
// the owner syncs itself where it must). Ownership: borrows the descriptor,
// which must stay open until this object is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace mfcompat::sink {

class FileSyncer {
public:
    explicit FileSyncer(int fd);
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;
    ~FileSyncer();

    // The data written so far is synced within about a second.
    void request();
    // errno of the first sync that failed, else 0.
    int error() const { return firstError.load(); }

private:
    void run();

    const int fd;
    std::mutex lock;
    std::condition_variable wake;
    bool wanted = false;
    bool stopping = false;
    std::atomic<int> firstError{0};
    std::thread worker;
};

}  // namespace mfcompat::sink

// The paths a bad-input row hands to a call: things that are not regular
// files, names the system or the locale cannot take, and a way to see that a
// call changed nothing it was not asked to write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace badinput {

// What is at a path without following a final link: its kind, and for a
// regular file its size, content hash and mode.
std::string describe(const std::string& path);

// A path of more than PATH_MAX bytes under `dir`, and one whose last name
// is longer than NAME_MAX.
std::string pathBeyondPathMax(const std::string& dir);
std::string nameBeyondNameMax(const std::string& dir);
// Wide paths no locale encodes: a lone surrogate, a value beyond Unicode.
std::wstring loneSurrogatePath(const std::string& dir);
std::wstring beyondUnicodePath(const std::string& dir);

// Keeps a call that waits on a FIFO from hanging the suite: after
// `patienceMs` it opens the FIFO for reading and writing (which never
// blocks), drains it and closes it, every 100 ms until destroyed, so that
// a blocked open, read or write returns. rescued() tells whether it had to.
class FifoRescue {
public:
    FifoRescue(std::string fifo, int patienceMs = 20000);
    ~FifoRescue();
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;
    bool rescued() const { return didRescue.load(); }

private:
    void watch();
    std::string path;
    int patience;
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::atomic<bool> didRescue{false};
    std::thread watcher;
};

}  // namespace badinput

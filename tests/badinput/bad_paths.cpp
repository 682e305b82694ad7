/*
 * Builds awkward paths for tests, describes what is at a path, and frees calls stuck on a FIFO.
 * The path builders only make strings and create nothing on disk, while describe turns an existing
 * entry into text that can be compared before and after a call. FifoRescue runs one thread that
 * shares the finished flag with the destructor under the lock.
 */
#include "bad_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "common/test_support.h"

namespace fs = std::filesystem;

namespace badinput {

std::string describe(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    if (S_ISLNK(info.st_mode)) return "link to " + fs::read_symlink(path).string();
    if (S_ISFIFO(info.st_mode)) return "fifo";
    if (S_ISCHR(info.st_mode)) return "character device";
    if (S_ISDIR(info.st_mode)) return "folder";
    std::vector<uint8_t> bytes = testsupport::readFile(path);
    size_t hash = std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()));
    // The mode prints in decimal, so 0644 reads as 420.
    return "file of " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash) + ", mode " +
           std::to_string(info.st_mode & 07777);
}

std::string pathBeyondPathMax(const std::string& dir) {
    std::string path = dir;
    while (path.size() <= PATH_MAX) path += "/" + std::string(200, 'd');
    return path + "/clip.mp4";
}

std::string nameBeyondNameMax(const std::string& dir) { return dir + "/" + std::string(NAME_MAX + 20, 'n') + ".mp4"; }

std::wstring loneSurrogatePath(const std::string& dir) {
    return testsupport::widen(dir) + L"/clip" + wchar_t(0xD800) + L".mp4";
}

std::wstring beyondUnicodePath(const std::string& dir) {
    return testsupport::widen(dir) + L"/clip" + wchar_t(0x110000) + L".mp4";
}

FifoRescue::FifoRescue(std::string fifo, int patienceMs) : path(std::move(fifo)), patience(patienceMs) {
    // A write into a FIFO whose reader the rescue closed must fail, not end
    // the test program.
    ::signal(SIGPIPE, SIG_IGN);
    watcher = std::thread([this] { watch(); });
}

FifoRescue::~FifoRescue() {
    {
        // Setting the flag under the lock keeps the watcher from missing it between its test and
        // its sleep.
        std::lock_guard guard(lock);
        finished = true;
    }
    wake.notify_all();
    watcher.join();
}

void FifoRescue::watch() {
    std::unique_lock guard(lock);
    if (wake.wait_for(guard, std::chrono::milliseconds(patience), [&] { return finished; })) return;
    while (!finished) {
        didRescue = true;
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) {
            char sink[4096];
            // The descriptor is non-blocking, so an empty FIFO makes read return -1 and ends the
            // drain.
            while (::read(fd, sink, sizeof sink) > 0) {
            }
            ::close(fd);
        }
        // The wait gives up the lock, which lets the destructor set the flag between rounds.
        wake.wait_for(guard, std::chrono::milliseconds(100), [&] { return finished; });
    }
}

}  // namespace badinput

/*
 * Counts how many ReadShare objects hold each file and refuses writers while that count is above
 * zero. ReadShare::hold adds one and release takes it off; checkWriteSharing and replaceSharedFile
 * look up their target in the same map under the same lock. A count that reaches zero is erased,
 * so presence in the map alone means that the file is held.
 */
#include "win32/file_sharing.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "win32/path_conversion.h"

namespace mfcompat {

namespace {

using FileKey = std::pair<uint64_t, uint64_t>;  // device, inode

struct Registry {
    std::mutex lock;
    std::map<FileKey, int> readers;
};

Registry& registry() {
    static Registry* shared = new Registry();  // never destroyed: readers may outlive static destruction
    return *shared;
}

bool keyOf(const std::string& path, FileKey& key) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
    key = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

// Under the registry's lock.
bool heldForReading(Registry& shared, const std::string& path) {
    FileKey key;
    return keyOf(path, key) && shared.readers.count(key) != 0;
}

}  // namespace

ReadShare ReadShare::hold(const std::string& path) {
    ReadShare share;
    FileKey key;
    if (!keyOf(path, key)) return share;
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    ++shared.readers[key];
    share.held = true;
    share.device = key.first;
    share.inode = key.second;
    return share;
}

// The source loses its claim, so one hold is released once and not by both objects.
ReadShare::ReadShare(ReadShare&& other) noexcept
    : held(std::exchange(other.held, false)), device(other.device), inode(other.inode) {}

ReadShare& ReadShare::operator=(ReadShare&& other) noexcept {
    // Without this test a self-move would release the very hold it is meant to keep.
    if (this != &other) {
        release();
        held = std::exchange(other.held, false);
        device = other.device;
        inode = other.inode;
    }
    return *this;
}

void ReadShare::release() {
    if (!held) return;
    // Cleared first, so a second call, such as the destructor's after an explicit release, takes
    // nothing off the count.
    held = false;
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    auto entry = shared.readers.find({device, inode});
    // With two readers the first release leaves 1 and the second erases the entry.
    if (entry != shared.readers.end() && --entry->second == 0) shared.readers.erase(entry);
}

HRESULT checkWriteSharing(const std::string& path) {
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    return heldForReading(shared, path) ? HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) : S_OK;
}

HRESULT replaceSharedFile(const std::string& from, const std::string& to) {
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    if (heldForReading(shared, to)) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    return std::rename(from.c_str(), to.c_str()) == 0 ? S_OK : hresultFromErrno(errno);
}

}  // namespace mfcompat

/*
 * Decides whether a path may be written or replaced, from three sources: a count of this process's
 * readers per file, the set of paths its writers claim, and flock locks that other processes see
 * too. ReadShare and WriteClaim enter and remove their keys in the shared registry, and
 * refusedToWriters consults all three sources for claims, checks and renames alike. The registry's
 * mutex is not recursive, so release() must not be called while it is held. Where a folder lock is
 * needed as well, it is taken before the mutex.
 */
#include "win32/file_sharing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "win32/path_conversion.h"
#include "win32/replacement_file.h"

namespace mfcompat {

namespace {

using FileKey = std::pair<uint64_t, uint64_t>;  // device, inode

using PathKey = std::tuple<uint64_t, uint64_t, std::string>;  // the folder's device and inode, the name

// Readers are keyed by the file itself and counted, as several may hold one file. Writers are
// keyed by folder and name, since their file may not exist yet, and a path has at most one.
struct Registry {
    std::mutex lock;
    std::map<FileKey, int> readers;
    std::set<PathKey> writers;
};

Registry& registry() {
    static Registry* shared = new Registry();  // never destroyed: readers may outlive static destruction
    return *shared;
}

bool keyOf(const std::string& path, FileKey& key) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
    // stat follows symbolic links, so a link and its target give the same key.
    key = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with its links followed, as its folder and name.
bool pathKeyOf(const std::string& path, PathKey& key) {
    std::string target;
    // The last link is followed first, so a claim made through a link covers the path it leads to.
    if (path.empty() || !followLinks(path, target)) return false;
    const size_t slash = target.find_last_of('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    FileKey folder;
    // The folder must exist, but the file need not. A path ending in a slash has no name and gets
    // no key.
    if (name.empty() || !keyOf(folderOf(target), folder)) return false;
    key = {folder.first, folder.second, std::move(name)};
    return true;
}

// A writer of some process holds the lock of the file at `path`.
bool lockedByAWriter(const std::string& path) {
    // Only a regular file is opened: opening a device may act on it.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
    // the stat.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock fails with EWOULDBLOCK only while someone holds the exclusive one. Other
    // failures, such as a file system without locks, do not count as a writer. If the lock is
    // obtained, the close below gives it back.
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// Under the registry's lock.
bool heldForReading(Registry& shared, const std::string& path) {
    FileKey key;
    return keyOf(path, key) && shared.readers.count(key) != 0;
}

// Under the registry's lock.
bool refusedToWriters(Registry& shared, const std::string& path, const PathKey* own) {
    if (heldForReading(shared, path)) return true;
    PathKey key;
    // The caller's own claim is passed over here only; a reader or a lock on the file still
    // refuses it.
    if (pathKeyOf(path, key) && (!own || key != *own) && shared.writers.count(key) != 0) return true;
    return lockedByAWriter(path);
}

// Held while a rename into `folder` is checked and done.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // Waits its turn rather than failing. The lock belongs to this open of the folder, so it
        // holds off other threads of this process as well as other processes.
        if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~FolderLock() {
        if (fd >= 0) ::close(fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd;
};

}  // namespace

// The friend that reads a claim's private fields, as PathKey is local to this file and the header
// cannot name it.
struct ClaimAccess {
    static PathKey keyOf(const WriteClaim& claim) { return {claim.device, claim.inode, claim.name}; }
};

HRESULT WriteClaim::claim(const std::string& path, WriteClaim& claim) {
    // Done before the mutex is taken, because release() locks it too. It also lets a claim be
    // renewed on its own path; if the new claim is refused, the old one is gone all the same.
    claim.release();
    PathKey key;
    if (!pathKeyOf(path, key)) return S_OK;
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    if (refusedToWriters(shared, path, nullptr)) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    shared.writers.insert(key);
    claim.held = true;
    std::tie(claim.device, claim.inode, claim.name) = key;
    return S_OK;
}

WriteClaim::WriteClaim(WriteClaim&& other) noexcept
    : held(std::exchange(other.held, false)), device(other.device), inode(other.inode), name(std::move(other.name)) {}

WriteClaim& WriteClaim::operator=(WriteClaim&& other) noexcept {
    // Without this test, assigning an object to itself would release its own claim.
    if (this != &other) {
        release();
        held = std::exchange(other.held, false);
        device = other.device;
        inode = other.inode;
        name = std::move(other.name);
    }
    return *this;
}

void WriteClaim::release() {
    if (!held) return;
    held = false;
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    // Erased by the stored key, not by looking the path up again, so it works even if the folder
    // has since been moved.
    shared.writers.erase(ClaimAccess::keyOf(*this));
}

// Does not wait: it is false also when another open of the same file, even in this process, holds
// a lock.
bool lockForWriting(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

void unlockForWriting(int fd) { ::flock(fd, LOCK_UN); }

ReadShare ReadShare::hold(const std::string& path) {
    ReadShare share;
    FileKey key;
    if (!keyOf(path, key)) return share;
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    // A first reader's entry starts from 0. Two readers make 2, and the file is free for writers
    // only after both release.
    ++shared.readers[key];
    share.held = true;
    share.device = key.first;
    share.inode = key.second;
    return share;
}

ReadShare::ReadShare(ReadShare&& other) noexcept
    : held(std::exchange(other.held, false)), device(other.device), inode(other.inode) {}

ReadShare& ReadShare::operator=(ReadShare&& other) noexcept {
    if (this != &other) {
        release();
        // Clearing the source's flag keeps its destructor from lowering the count a second time.
        held = std::exchange(other.held, false);
        device = other.device;
        inode = other.inode;
    }
    return *this;
}

void ReadShare::release() {
    if (!held) return;
    held = false;
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    // Uses the device and inode noted by hold, so the right count drops even if the path now names
    // another file.
    auto entry = shared.readers.find({device, inode});
    if (entry != shared.readers.end() && --entry->second == 0) shared.readers.erase(entry);
}

HRESULT checkWriteSharing(const std::string& path) {
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    return refusedToWriters(shared, path, nullptr) ? HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) : S_OK;
}

HRESULT replaceSharedFile(const std::string& from, const std::string& to, const WriteClaim* own) {
    std::string target;
    // rename would replace a symbolic link itself, so the file it leads to is made the target.
    if (!followLinks(to, target)) target = to;
    FolderLock folder(folderOf(target));
    Registry& shared = registry();
    // Held through the rename, so no reader of this process can register the file between the
    // check and its replacement.
    std::lock_guard guard(shared.lock);
    PathKey ownKey;
    if (own) ownKey = ClaimAccess::keyOf(*own);
    if (refusedToWriters(shared, target, own ? &ownKey : nullptr)) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    return std::rename(from.c_str(), target.c_str()) == 0 ? S_OK : hresultFromErrno(errno);
}

}  // namespace mfcompat

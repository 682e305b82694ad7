/*
 * Replaces a file by writing a locked temporary beside it and renaming that over the target. A
 * name is first resolved through its symbolic links and the result vetted, then a temporary is
 * created in the same folder. The caller writes through the returned descriptor while the object
 * keeps a duplicate that holds the lock. create() must come before commit(), and abandon() undoes
 * whatever was not committed.
 */
#include "win32/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win32/path_conversion.h"
#include "win32/file_sharing.h"
#include "win32/temporary_files.h"

namespace mfcompat {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool isMountPoint(const std::string& path) {
    struct statx file {}, folder {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_MNT_ID, &file) != 0) return false;
    if (::statx(AT_FDCWD, folderOf(path).c_str(), 0, STATX_INO | STATX_MNT_ID, &folder) != 0) return false;
    // Mount ids tell apart a bind mount from the same file system, where the device numbers are
    // equal. They count only if both calls reported one; otherwise the device numbers decide.
    if ((file.stx_mask & folder.stx_mask & STATX_MNT_ID) && file.stx_mnt_id != folder.stx_mnt_id) return true;
    return file.stx_dev_major != folder.stx_dev_major || file.stx_dev_minor != folder.stx_dev_minor;
}

bool followLinks(const std::string& name, std::string& target) {
    target = name;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        // A missing entry ends the chain successfully, so a dangling link yields the path it would
        // create.
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        // One byte more than the reported length, so a completely filled buffer means the link may
        // have been cut off. Links that report size 0 get 256 bytes.
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<size_t>(length) >= link.size()) return false;
        link.resize(static_cast<size_t>(length));
        size_t slash = target.find_last_of('/');
        // A relative link counts from the folder of the link itself: "/a/x" pointing to "b/y"
        // becomes "/a/b/y".
        target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
    return false;
}

HRESULT ReplacementFile::checkTarget(const std::string& name, std::string& target) {
    if (name.empty()) return E_INVALIDARG;
    if (!followLinks(name, target)) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    struct stat existing {};
    // What the rename would do to a folder, a FIFO, a device or a read-only
    // file, Windows refuses when the file is opened. Read-only is the mode's
    // own bits, not what the kernel grants: root may write anything.
    if (::stat(target.c_str(), &existing) == 0 &&
        (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0 ||
         isMountPoint(target)))
        return E_ACCESSDENIED;
    return checkWriteSharing(target);
}

HRESULT ReplacementFile::create(const std::string& name, const char* purpose, int& descriptor) {
    descriptor = -1;
    abandon();
    // Reset only after abandon(), which reads the flag to leave a name that was already renamed
    // away alone.
    committed = false;
    if (HRESULT hr = checkTarget(name, target); FAILED(hr)) return hr;
    struct stat existing {};
    bool replaces = ::stat(target.c_str(), &existing) == 0;
    removeAbandonedTemporaries(target);
    std::string candidate;
    int fd = createTemporaryFor(target, purpose, candidate);
    if (fd < 0) {
        // The temporary file is new: a missing entry is a missing folder.
        if (errno == ENOENT || errno == ENOTDIR) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        return hresultFromErrno(errno);
    }
    // Set explicitly because the umask cuts the mode given to open.
    if (replaces) ::fchmod(fd, existing.st_mode & 07777);
    temporary = candidate;
    // The duplicate shares the lock, so it outlasts the caller closing its own descriptor.
    lockFd = ::dup(fd);
    descriptor = fd;
    return S_OK;
}

HRESULT ReplacementFile::commit() {
    if (committed) return S_OK;
    if (temporary.empty()) return E_UNEXPECTED;
    HRESULT hr = replaceSharedFile(temporary, target);
    if (SUCCEEDED(hr)) {
        committed = true;
        unlock();
    }
    return hr;
}

void ReplacementFile::abandon() {
    if (!committed && !temporary.empty()) ::unlink(temporary.c_str());
    temporary.clear();
    unlock();
}

void ReplacementFile::unlock() {
    if (lockFd >= 0) ::close(lockFd);
    lockFd = -1;
}

}  // namespace mfcompat

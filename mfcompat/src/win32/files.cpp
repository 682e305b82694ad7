// Attribute-only file handles over O_PATH descriptors: opening one never
// reads the file, so a FIFO or a device is described without blocking or
// side effects. DeleteFileW converts its name the way the sink writer
// converts the names of the files it creates.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <string>

#include "mfcompat/kernel.h"
#include "win32/path_conversion.h"

namespace {

// A handle is the descriptor plus one, so that no valid handle is null.
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1); }
// Descriptor 0 travels as handle 1 and comes back as 0. Null, INVALID_HANDLE_VALUE and negative
// values become -1, which fstat rejects, so callers need no handle check of their own before it.
int descriptorOf(HANDLE handle) {
    auto value = reinterpret_cast<intptr_t>(handle);
    return handle == INVALID_HANDLE_VALUE || value <= 0 ? -1 : static_cast<int>(value - 1);
}

DWORD win32ErrorOf(int error) {
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
    case ELOOP: return ERROR_INVALID_NAME;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// 100-ns intervals since 1601, as Windows counts file times.
FILETIME fileTimeOf(const timespec& at) {
    constexpr int64_t kEpochDifference = 11644473600LL;
    // The start of 1970 gives 116444736000000000 ticks; nanoseconds are cut to whole ticks, so 250
    // ns count as 2.
    int64_t ticks = (static_cast<int64_t>(at.tv_sec) + kEpochDifference) * 10000000 + at.tv_nsec / 100;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

DWORD attributesOf(const struct stat& info) {
    // Tested first, so a folder without write permission is still reported just as a directory.
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FILE_ATTRIBUTE_DEVICE;
    // Read-only means that no write bit is set for owner, group or others: mode 0444 is read-only,
    // 0644 is normal. The caller's own rights play no part.
    return (info.st_mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD, HANDLE) {
    // Nothing but attribute access to an existing file is offered; an access mask of 0 passes too.
    // The unnamed parameters are ignored.
    if ((desiredAccess & ~FILE_READ_ATTRIBUTES) != 0 || creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    if (!fileName || FAILED(mfcompat::narrowFromWide(fileName, path)) || path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // O_PATH needs no read permission on the file itself, and the descriptor still serves fstat
    // and close.
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(win32ErrorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return handleOf(fd);
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    struct stat info {};
    if (!information || ::fstat(descriptorOf(file), &info) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto device = static_cast<uint64_t>(info.st_dev);
    auto inode = static_cast<uint64_t>(info.st_ino);
    auto size = static_cast<uint64_t>(info.st_size);
    *information = {};
    information->dwFileAttributes = attributesOf(info);
    // struct stat has no creation time, so the inode's change time is given; a chmod moves it.
    information->ftCreationTime = fileTimeOf(info.st_ctim);
    information->ftLastAccessTime = fileTimeOf(info.st_atim);
    information->ftLastWriteTime = fileTimeOf(info.st_mtim);
    // Device numbers of Linux fit in 32 bits unless their major or minor
    // number is beyond 4095 or 1048575; the fold keeps those distinct too
    // in practice.
    information->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
    // A 5 GiB file (0x140000000) is split into high 1 and low 0x40000000.
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
    information->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
    information->nFileIndexLow = static_cast<DWORD>(inode);
    return TRUE;
}

DWORD GetFileType(HANDLE file) {
    struct stat info {};
    if (::fstat(descriptorOf(file), &info) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FILE_TYPE_UNKNOWN;
    }
    // Lets a caller tell a file of unknown type from a failed call, as both return
    // FILE_TYPE_UNKNOWN.
    SetLastError(ERROR_SUCCESS);
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return FILE_TYPE_DISK;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

BOOL CloseHandle(HANDLE object) {
    int fd = descriptorOf(object);
    if (fd < 0 || ::close(fd) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

HRESULT PathCreateFromUrlW(LPCWSTR url, LPWSTR path, DWORD* pathLength, DWORD) {
    if (!url || !path || !pathLength) return E_INVALIDARG;
    // The test for a null character ends the loop inside a URL shorter than the prefix, before
    // anything past its end is read. Case does not matter, so "FILE:" passes.
    for (int i = 0; i < 5; ++i)
        if (!url[i] || std::towlower(static_cast<wint_t>(url[i])) != static_cast<wint_t>(L"file:"[i])) return E_INVALIDARG;
    std::string narrow;
    if (FAILED(mfcompat::pathFromUrl(url, narrow))) return E_INVALIDARG;
    size_t needed = 0;
    // A first call without a buffer only measures, terminator included: "/a" needs 3.
    if (mbstowcs_s(&needed, nullptr, 0, narrow.c_str(), narrow.size()) != 0) return E_INVALIDARG;
    // The two lengths differ: a buffer that is too small gets the needed size with the terminator
    // (3 for "/a"), success gets the length without it (2).
    if (needed > *pathLength) {
        *pathLength = static_cast<DWORD>(needed);
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    size_t written = 0;
    mbstowcs_s(&written, path, *pathLength, narrow.c_str(), narrow.size());
    *pathLength = static_cast<DWORD>(written - 1);
    return S_OK;
}

BOOL DeleteFileW(LPCWSTR fileName) {
    std::string path;
    if (!fileName || FAILED(mfcompat::narrowFromWide(fileName, path)) || path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // unlink removes a symbolic link itself, not the file it names, and refuses a folder.
    if (::unlink(path.c_str()) != 0) {
        SetLastError(win32ErrorOf(errno));
        return FALSE;
    }
    return TRUE;
}

// File sharing as Windows does it, for the files this process reads: a
// media source or a source reader opens its file sharing it for reading
// only, so while it holds the file every writer in the process is refused
// it with ERROR_SHARING_VIOLATION: the sink writer, the transcode's output
// and the imaging stream check at their open, and a file put in place by
// rename is checked again at the rename (replacing a file held open fails
// on Windows too).
//
// A file being recorded is its recording's: a WriteClaim holds its path
// (the folder, told by device and inode, and the name), so that every
// other writer of the process is refused it, before the recording's file is
// there and after; and the recording's file carries an advisory lock
// (flock, LOCK_EX: lockForWriting) that the writers of every process using
// this library test, so that one process does not replace another's
// recording either. A rename into place is checked, and done, under a lock
// on the folder (flock), so that no other writer's file lands between the
// check and the rename. Advisory locks bind only those who test them: a
// program that ignores them can still write into or replace the file.
//
// Files are told apart by device and inode, so every name of one file (a
// link, another spelling) is that file; a name is resolved through its
// symbolic links. A file no longer held (its readers shut down or gone) is
// free again.
//
// Threading: any thread; the registry is process-wide under one lock.
// Ownership: a ReadShare holds its file, a WriteClaim its path, until
// released or destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "mfcompat/wintypes.h"

namespace mfcompat {

class ReadShare {
public:
    ReadShare() = default;
    // Holds the file `path` names; holds nothing when the file cannot be
    // described (then nothing is refused on its account).
    static ReadShare hold(const std::string& path);
    ReadShare(ReadShare&& other) noexcept;
    ReadShare& operator=(ReadShare&& other) noexcept;
    ReadShare(const ReadShare&) = delete;
    ReadShare& operator=(const ReadShare&) = delete;
    ~ReadShare() { release(); }
    void release();

private:
    bool held = false;
    uint64_t device = 0, inode = 0;
};

class WriteClaim {
public:
    WriteClaim() = default;
    // Claims `path` (its links followed) for one writer, refused with the
    // sharing violation as checkWriteSharing refuses it. A path that cannot
    // be described (no folder) claims nothing (S_OK).
    static HRESULT claim(const std::string& path, WriteClaim& claim);
    WriteClaim(WriteClaim&& other) noexcept;
    WriteClaim& operator=(WriteClaim&& other) noexcept;
    WriteClaim(const WriteClaim&) = delete;
    WriteClaim& operator=(const WriteClaim&) = delete;
    ~WriteClaim() { release(); }
    void release();

private:
    friend struct ClaimAccess;
    bool held = false;
    uint64_t device = 0, inode = 0;  // the folder's
    std::string name;
};

// S_OK when a writer may open `path`: nothing there, or a file no reader of
// this process holds, no other writer of the process claims and no writer
// of any process has locked; HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)
// otherwise.
HRESULT checkWriteSharing(const std::string& path);

// Renames `from` over `to` unless a writer may not open `to`
// (checkWriteSharing; `own` is the caller's own claim, which does not
// count): S_OK, the sharing violation, or the rename's errno as an HRESULT.
HRESULT replaceSharedFile(const std::string& from, const std::string& to, const WriteClaim* own = nullptr);

// Takes the advisory write lock of the file open at `fd` (held until its
// last descriptor closes, or unlockForWriting); false when the file system
// has no locks.
bool lockForWriting(int fd);
void unlockForWriting(int fd);

}  // namespace mfcompat

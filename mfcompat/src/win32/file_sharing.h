// File sharing as Windows does it, for the files this process reads: a
// media source or a source reader opens its file sharing it for reading
// only, so while it holds the file every writer in the process is refused
// it with ERROR_SHARING_VIOLATION: the sink writer, the transcode's output
// and the imaging stream check at their open, and a file put in place by
// rename is checked again at the rename (replacing a file held open fails
// on Windows too).
//
// Files are told apart by device and inode, so every name of one file (a
// link, another spelling) is that file; a name is resolved through its
// symbolic links. A file no longer held (its readers shut down or gone) is
// free again.
//
// Threading: any thread; the registry is process-wide under one lock.
// Ownership: a ReadShare holds its file until it is released or destroyed.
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

// S_OK when a writer may open `path`: nothing there, or a file no reader of
// this process holds; HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) otherwise.
HRESULT checkWriteSharing(const std::string& path);

// Renames `from` over `to` unless `to` is held for reading (checked under
// the registry's lock, so no reader can take it between the check and the
// rename): S_OK, the sharing violation, or the rename's errno as an HRESULT.
HRESULT replaceSharedFile(const std::string& from, const std::string& to);

}  // namespace mfcompat

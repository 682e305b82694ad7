// The file a sink writer records into, and the I/O context its muxer
// writes through.
//
// An existing file at the path is replaced only by a recording: the bytes
// go to a sibling temporary file (".STEM.corvane-recording-PID-XXXXXX.EXT",
// temporary_files.h; a killed recording's is removed by the next), created when the
// first bytes worth keeping are written (create), and renamed over the path
// once it holds a playable fragment (putInPlace). Until then the old file is
// untouched; a file never put in place is removed when this object goes
// away, so nothing recorded leaves nothing behind. A replaced file's mode is
// kept.
//
// From prepare until finished, the path is the recording's (file_sharing.h):
// every other writer of the process is refused it, and the recording's
// file holds the advisory write lock that writers of other processes test;
// the rename into place is refused like any writer when the file there
// became a source or another process's recording. A path with a file
// mounted on it (a bind mount), which no rename replaces, is refused.
//
// Positions in the I/O context are positions in the file. Before create,
// the bytes are kept in memory. A protected range drops whatever the muxer
// later writes into it (the muxer's own mdat header, which the fragments
// replace). After a failed write the file is sealed: later writes are
// dropped, so nothing lands past a point the writer cut the file back to.
//
// Threading: one thread at a time (the sink writer's muxer lock), besides
// the syncer's own thread. Ownership: owns the descriptor, the syncer, the
// I/O context and its buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "mfcompat/wintypes.h"
#include "readwrite/sink_syncer.h"
#include "win32/file_sharing.h"

namespace mfcompat::sink {

class RecordingFile {
public:
    RecordingFile() = default;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile();

    // Checks that `path` can be recorded to, touching nothing there: its
    // folder takes a new file, and what is at the path (through symbolic
    // links) is absent or a regular file with a write bit that the process
    // may write. Failures as openFailure (sink_path.h) maps errno.
    HRESULT prepare(const std::string& path);
    AVIOContext* io() const { return context; }

    HRESULT create();
    bool created() const { return fd >= 0; }
    HRESULT putInPlace();
    bool inPlace() const { return placed; }
    // The recording is over: other writers may have the path.
    void finished();

    void protect(int64_t offset, int64_t size);
    // Writes past the I/O context (flush it first).
    HRESULT writeAt(int64_t offset, const void* data, size_t size);
    // Reads back what was written (flush first); false past the end.
    bool readAt(int64_t offset, void* data, size_t size) const;
    // Flushes the I/O context; its error, if any, as an HRESULT.
    HRESULT flush();
    HRESULT truncate(int64_t size);
    void seal() { sealed = true; }

    // fdatasync now, or soon on another thread (at most once a second).
    HRESULT sync();
    HRESULT syncSoon();
    bool replacesAFile() const { return replaces; }

    // The HRESULT of the first failed write or sync, else E_FAIL.
    HRESULT failure() const;

private:
    static int writePacket(void* opaque, uint8_t* data, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);
    int write(const uint8_t* data, int size);
    HRESULT writeRaw(int64_t offset, const uint8_t* data, size_t size);
    HRESULT remember(int error);

    std::string target;     // the path, its symbolic links followed
    std::string temporary;  // set by create
    bool replaces = false;
    unsigned replacedMode = 0;
    int fd = -1;
    bool placed = false;
    bool sealed = false;
    int firstErrno = 0;
    AVIOContext* context = nullptr;
    int64_t position = 0;
    int64_t length = 0;
    std::vector<uint8_t> early;  // the bytes written before create
    int64_t protectedStart = 0, protectedEnd = 0;
    std::unique_ptr<FileSyncer> syncer;  // while the file is open
    mfcompat::WriteClaim claim;          // from prepare until finished
    HRESULT refusal = S_OK;              // a rename refused by file sharing
};

}  // namespace mfcompat::sink

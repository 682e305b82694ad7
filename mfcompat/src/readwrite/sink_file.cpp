#include "readwrite/sink_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "readwrite/sink_path.h"
#include "win32/path_conversion.h"
#include "win32/replacement_file.h"
#include "win32/temporary_files.h"

namespace mfcompat::sink {

namespace {

constexpr int kBufferBytes = 256 * 1024;

}  // namespace

RecordingFile::~RecordingFile() {
    if (context) {
        // What the muxer still buffers belongs to a file being abandoned.
        sealed = true;
        avio_flush(context);
        // Freed through the context because libavformat may have replaced the buffer it was given,
        // and freeing the context does not free the buffer.
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
    // The syncer uses this descriptor from its own thread, so it must go before the close.
    syncer.reset();
    if (fd >= 0) ::close(fd);
    if (fd >= 0 && !placed) ::unlink(temporary.c_str());
}

HRESULT RecordingFile::prepare(const std::string& path) {
    // Through symbolic links, as Windows opens: the link stays and its file
    // gets the recording.
    if (!mfcompat::followLinks(path, target)) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    struct stat existing {};
    replaces = ::stat(target.c_str(), &existing) == 0;
    // What Windows refuses when it opens a file for writing: a folder, a
    // device, a read-only file. Read-only is the mode's own bits, not what
    // the kernel grants: root may write anything.
    if (replaces && (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0 ||
                     ::access(target.c_str(), W_OK) != 0))
        return E_ACCESSDENIED;
    replacedMode = existing.st_mode & 07777;
    // A file mounted at the path stays there whatever is renamed over it.
    if (replaces && mfcompat::isMountPoint(target)) return E_ACCESSDENIED;
    if (HRESULT hr = mfcompat::WriteClaim::claim(target, claim); FAILED(hr)) return hr;
    mfcompat::removeAbandonedTemporaries(target);
    // The folder must take the temporary file; trying it now makes a missing
    // or read-only folder fail here, as creating the file would.
    std::string probe;
    int probeFd = mfcompat::createTemporaryFor(target, "recording", probe);
    if (probeFd < 0) return openFailure(AVERROR(errno));
    ::close(probeFd);
    ::unlink(probe.c_str());

    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (!buffer) return E_OUTOFMEMORY;
    context = avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, writePacket, seekTo);
    if (!context) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT RecordingFile::create() {
    if (fd >= 0) return S_OK;
    int made = mfcompat::createTemporaryFor(target, "recording", temporary);
    if (made < 0) return remember(errno);
    fd = made;
    if (replaces) ::fchmod(fd, replacedMode);
    try {
        syncer = std::make_unique<FileSyncer>(fd);
    } catch (const std::exception&) {  // no thread to be had: no sync on the way
        return remember(EAGAIN);
    }
    HRESULT hr = writeRaw(0, early.data(), early.size());
    early.clear();
    early.shrink_to_fit();
    return hr;
}

HRESULT RecordingFile::putInPlace() {
    if (placed) return S_OK;
    if (fd < 0) return E_UNEXPECTED;
    // Refused, as any writer is, when the file there became a source or
    // another writer's after open.
    HRESULT hr = mfcompat::replaceSharedFile(temporary, target, &claim);
    if (FAILED(hr)) {
        if (SUCCEEDED(refusal)) refusal = hr;
        return hr;
    }
    placed = true;
    return S_OK;
}

void RecordingFile::finished() {
    claim.release();
    if (fd >= 0) mfcompat::unlockForWriting(fd);
}

void RecordingFile::protect(int64_t offset, int64_t size) {
    protectedStart = offset;
    protectedEnd = offset + size;
}

HRESULT RecordingFile::writeAt(int64_t offset, const void* data, size_t size) {
    if (sealed) return failure();
    return writeRaw(offset, static_cast<const uint8_t*>(data), size);
}

bool RecordingFile::readAt(int64_t offset, void* data, size_t size) const {
    if (offset < 0 || offset + static_cast<int64_t>(size) > length) return false;
    if (fd < 0) {
        std::memcpy(data, early.data() + offset, size);
        return true;
    }
    return ::pread(fd, data, size, offset) == static_cast<ssize_t>(size);
}

HRESULT RecordingFile::flush() {
    avio_flush(context);
    // A sealed file fails here even when the context holds no error, since bytes may have been
    // dropped.
    return context->error < 0 || sealed ? failure() : S_OK;
}

HRESULT RecordingFile::truncate(int64_t size) {
    if (fd < 0) {
        early.resize(std::min<size_t>(early.size(), static_cast<size_t>(size)));
    } else if (::ftruncate(fd, size) != 0) {
        return remember(errno);
    }
    length = std::min(length, size);
    return S_OK;
}

HRESULT RecordingFile::sync() {
    if (fd < 0) return S_OK;
    return ::fdatasync(fd) == 0 ? S_OK : remember(errno);
}

HRESULT RecordingFile::syncSoon() {
    if (!syncer) return S_OK;
    // A failed background sync surfaces here, on a later call.
    if (int error = syncer->error()) return remember(error);
    syncer->request();
    return S_OK;
}

HRESULT RecordingFile::failure() const {
    if (FAILED(refusal)) return refusal;
    if (firstErrno == EFBIG) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    return firstErrno ? mfcompat::hresultFromErrno(firstErrno) : E_FAIL;
}

HRESULT RecordingFile::remember(int error) {
    // Later errors are often consequences of the first, so they don't replace it; a zero becomes
    // EIO to still count as a failure.
    if (!firstErrno) firstErrno = error ? error : EIO;
    return failure();
}

// ---- the muxer's I/O ------------------------------------------------------------

int RecordingFile::writePacket(void* opaque, uint8_t* data, int size) {
    return static_cast<RecordingFile*>(opaque)->write(data, size);
}

int64_t RecordingFile::seekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<RecordingFile*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    // A size query must not move the position.
    case AVSEEK_SIZE: return self->length;
    case SEEK_SET: break;
    case SEEK_CUR: offset += self->position; break;
    case SEEK_END: offset += self->length; break;
    default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    // This may lie past the end; a later write there leaves a gap that reads as zeros.
    self->position = offset;
    return offset;
}

int RecordingFile::write(const uint8_t* data, int size) {
    if (sealed) return AVERROR(EIO);
    const int64_t start = position, end = position + size;
    position = end;
    // The part before the protected range, then the part after it.
    const int64_t cut1 = std::clamp(protectedStart, start, end), cut2 = std::clamp(protectedEnd, start, end);
    HRESULT hr = S_OK;
    // With 100 to 116 protected, 40 bytes at 90 give cuts 100 and 116: 10 bytes go to 90, and the
    // last 14, from data + 26, to 116. An empty range makes both cuts equal, so nothing is
    // dropped.
    if (cut1 > start) hr = writeRaw(start, data, static_cast<size_t>(cut1 - start));
    if (SUCCEEDED(hr) && end > cut2) hr = writeRaw(cut2, data + (cut2 - start), static_cast<size_t>(end - cut2));
    if (FAILED(hr)) {
        sealed = true;
        return AVERROR(firstErrno ? firstErrno : EIO);
    }
    return size;
}

HRESULT RecordingFile::writeRaw(int64_t offset, const uint8_t* data, size_t size) {
    if (fd < 0) {
        if (early.size() < offset + size) early.resize(static_cast<size_t>(offset) + size);
        if (size) std::memcpy(early.data() + offset, data, size);
    } else {
        while (size > 0) {
            ssize_t done = ::pwrite(fd, data, size, offset);
            if (done < 0 && errno == EINTR) continue;
            // A write that makes no progress counts as a full disk, or the loop would never end.
            if (done <= 0) return remember(done < 0 ? errno : ENOSPC);
            data += done;
            size -= static_cast<size_t>(done);
            offset += done;
        }
    }
    length = std::max(length, offset + static_cast<int64_t>(size));
    return S_OK;
}

}  // namespace mfcompat::sink

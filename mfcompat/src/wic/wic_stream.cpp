/*
 * Serves one stream interface from one of four backings, fixed by the first Initialize method that
 * succeeds: a file being read, a file being written, a caller's memory block or another stream.
 * Until then kind is None and Read, Write, Seek and Commit have nothing to act on; afterwards they
 * branch on kind. A file being written passes through stages: openForWriting only checks the
 * target, createFile opens the descriptor when it is first needed, writeFile fills it, and
 * commitFile closes it and puts the result in place. Destruction before that point drops the
 * replacement.
 */
#include "wic/wic_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "win32/path_conversion.h"

namespace mfcompat::wic {

namespace {

// A full disk, a used-up quota and a file over the size limit all mean the same to a stream's
// caller: the medium is full.
HRESULT writeFailureOf(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return STG_E_MEDIUMFULL;
    default: return hresultFromErrno(error);
    }
}

}  // namespace

Stream::~Stream() { abandon(); }

void Stream::abandon() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    // Once committed, the replacement is the finished target, so only an uncommitted one is
    // dropped.
    if (kind == Kind::FileWrite && !committed) replacement.abandon();
}

HRESULT Stream::InitializeFromFilename(LPCWSTR fileName, DWORD desiredAccess) {
    // A stream is bound once. A failed open leaves kind at None, so another Initialize call may
    // follow it.
    if (kind != Kind::None) return WINCODEC_ERR_WRONGSTATE;
    if (!fileName || !*fileName) return E_INVALIDARG;
    std::string path;
    HRESULT hr = narrowFromWide(fileName, path);
    if (FAILED(hr)) return hr;
    name = fileName;
    // Write access is tested first: GENERIC_READ | GENERIC_WRITE gives a write stream, whose Read
    // answers STG_E_ACCESSDENIED.
    if (desiredAccess & GENERIC_WRITE) return openForWriting(path);
    if (desiredAccess & GENERIC_READ) return openForReading(path);
    return E_INVALIDARG;
}

// The temporary file is made by the first write, so that a writer that
// never writes (or is killed before it does) leaves nothing; what creating
// it would refuse about the target and its folder is refused now.
HRESULT Stream::openForWriting(const std::string& name) {
    std::string target;
    HRESULT hr = ReplacementFile::checkTarget(name, target);
    if (FAILED(hr)) return hr;
    // The folder part has three cases: "/pics/a.jpg" gives "/pics"; "/a.jpg" has its slash at 0,
    // where substr would be empty, so "/" is used; "a.jpg" has no slash and means ".".
    const size_t slash = target.find_last_of('/');
    struct stat folder {};
    if (slash != std::string::npos && ::stat(slash == 0 ? "/" : target.substr(0, slash).c_str(), &folder) != 0)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    if (slash != std::string::npos && !S_ISDIR(folder.st_mode)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const std::string folderName = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // Creating a file in a folder and renaming it there need both write and search permission on
    // the folder itself.
    if (::access(folderName.c_str(), W_OK | X_OK) != 0) return E_ACCESSDENIED;
    writePath = name;
    kind = Kind::FileWrite;
    return S_OK;
}

HRESULT Stream::createFile() {
    if (fd >= 0) return S_OK;
    // While no descriptor is open, an earlier failure is final: a failed creation, close or rename
    // is returned again instead of starting another temporary file.
    if (FAILED(writeFailure)) return writeFailure;
    HRESULT hr = replacement.create(writePath, "image", fd);
    if (FAILED(hr)) writeFailure = hr;
    return hr;
}

HRESULT Stream::openForReading(const std::string& path) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            // Tells a missing file from a missing folder. "pics/a.jpg" leaves "pics/" to look up;
            // for "a.jpg" npos + 1 wraps to 0, so the folder is empty and counts as there.
            std::string folder = path.substr(0, path.find_last_of('/') + 1);
            struct stat info {};
            bool folderThere = folder.empty() || ::stat(folder.c_str(), &info) == 0;
            return HRESULT_FROM_WIN32(folderThere ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        }
        return hresultFromErrno(errno);
    }
    kind = Kind::FileRead;
    return S_OK;
}

HRESULT Stream::InitializeFromMemory(BYTE* buffer, DWORD size) {
    if (kind != Kind::None) return WINCODEC_ERR_WRONGSTATE;
    if (!buffer) return E_INVALIDARG;
    kind = Kind::Memory;
    // The block is used in place, so the caller must keep it alive as long as the stream is used.
    // It never grows.
    memory = buffer;
    memorySize = size;
    return S_OK;
}

HRESULT Stream::InitializeFromIStream(IStream* stream) {
    if (kind != Kind::None) return WINCODEC_ERR_WRONGSTATE;
    if (!stream) return E_INVALIDARG;
    kind = Kind::Other;
    other = ComPtr<IStream>(stream);
    return S_OK;
}

HRESULT Stream::Read(void* buffer, ULONG size, ULONG* read) {
    if (read) *read = 0;
    if (!buffer && size) return E_INVALIDARG;
    switch (kind) {
    case Kind::Other: return other->Read(buffer, size, read);
    case Kind::Memory: {
        // With memorySize 10 and position 8, a read of 4 yields 2 bytes and S_FALSE. A position at
        // or past the end yields 0, which also keeps the subtraction from wrapping.
        ULONG count = position >= memorySize ? 0 : static_cast<ULONG>(std::min<uint64_t>(size, memorySize - position));
        std::memcpy(buffer, memory + position, count);
        position += count;
        if (read) *read = count;
        return count == size ? S_OK : S_FALSE;
    }
    case Kind::FileRead: {
        ULONG total = 0;
        while (total < size) {
            ssize_t got = ::read(fd, static_cast<char*>(buffer) + total, size - total);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return hresultFromErrno(errno);
            // Only 0 means the end of the file; a short read just goes round the loop again.
            if (got == 0) break;
            total += static_cast<ULONG>(got);
        }
        if (read) *read = total;
        return total == size ? S_OK : S_FALSE;
    }
    default: return kind == Kind::None ? WINCODEC_ERR_NOTINITIALIZED : STG_E_ACCESSDENIED;
    }
}

HRESULT Stream::Write(const void* buffer, ULONG size, ULONG* written) {
    if (written) *written = 0;
    if (!buffer && size) return E_INVALIDARG;
    switch (kind) {
    case Kind::Other: return other->Write(buffer, size, written);
    case Kind::Memory: {
        // A block that does not fit is refused whole: with memorySize 10 and position 8, writing 4
        // copies nothing and leaves position at 8.
        if (position + size > memorySize) return STG_E_MEDIUMFULL;
        std::memcpy(memory + position, buffer, size);
        position += size;
        if (written) *written = size;
        return S_OK;
    }
    case Kind::FileWrite: return writeFile(buffer, size, written);
    default: return kind == Kind::None ? WINCODEC_ERR_NOTINITIALIZED : STG_E_ACCESSDENIED;
    }
}

HRESULT Stream::writeFile(const void* buffer, ULONG size, ULONG* written) {
    // After Commit the descriptor is closed; without this check createFile would start a second
    // replacement.
    if (committed) return STG_E_ACCESSDENIED;
    if (HRESULT hr = createFile(); FAILED(hr)) return hr;
    ULONG total = 0;
    while (total < size) {
        ssize_t put = ::write(fd, static_cast<const char*>(buffer) + total, size - total);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            writeFailure = writeFailureOf(errno);
            break;
        }
        total += static_cast<ULONG>(put);
    }
    // The count is set on failure too, so the caller learns how many bytes went through before the
    // error.
    if (written) *written = total;
    return writeFailure;
}

HRESULT Stream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    // Also keeps origin within the three entries of whence below.
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    if (kind == Kind::Other) return other->Seek(move, origin, newPosition);
    if (kind == Kind::Memory) {
        int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? int64_t(position) : memorySize;
        int64_t target = base + move.QuadPart;
        if (target < 0) return STG_E_INVALIDFUNCTION;
        // A position past the end is accepted, as in a file: Read then finds 0 bytes, and Write
        // refuses anything it is given.
        position = static_cast<uint64_t>(target);
        if (newPosition) newPosition->QuadPart = position;
        return S_OK;
    }
    // lseek needs a descriptor, so a seek before the first write creates the temporary file. After
    // Commit none is created, and the check below answers STG_E_ACCESSDENIED.
    if (kind == Kind::FileWrite && !committed)
        if (HRESULT hr = createFile(); FAILED(hr)) return hr;
    if (fd < 0) return kind == Kind::None ? WINCODEC_ERR_NOTINITIALIZED : STG_E_ACCESSDENIED;
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t at = ::lseek(fd, static_cast<off_t>(move.QuadPart), whence[origin]);
    if (at < 0) return STG_E_INVALIDFUNCTION;
    if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(at);
    return S_OK;
}

HRESULT Stream::Commit(DWORD flags) {
    if (kind == Kind::Other) return other->Commit(flags);
    if (kind != Kind::FileWrite) return kind == Kind::None ? WINCODEC_ERR_NOTINITIALIZED : S_OK;
    if (committed) return S_OK;
    return commitFile();
}

HRESULT Stream::commitFile() {
    // A Commit with no write before it still creates the file, so an empty one is put in place.
    if (HRESULT hr = createFile(); FAILED(hr)) return hr;
    // close reports delayed write failures (a full disk on network and
    // quota-managed file systems).
    int closed = ::close(fd);
    // Cleared before the result is examined: abandon must not close this number again, since it
    // may by then belong to another open file.
    fd = -1;
    if (closed != 0) {
        writeFailure = writeFailureOf(errno);
        return writeFailure;
    }
    if (HRESULT hr = replacement.commit(); FAILED(hr)) {
        writeFailure = hr;
        return writeFailure;
    }
    committed = true;
    return S_OK;
}

HRESULT Stream::Stat(STATSTG* description, DWORD flags) {
    if (!description) return E_INVALIDARG;
    if (kind == Kind::Other) return other->Stat(description, flags);
    std::memset(description, 0, sizeof *description);
    description->type = STGTY_STREAM;
    if (kind == Kind::Memory) {
        // The size of the whole block, however little of it has been written.
        description->cbSize.QuadPart = memorySize;
    } else if (fd >= 0) {
        // Without an open descriptor, as before the first write or after Commit, the size stays at
        // the zero set above.
        struct stat info {};
        if (::fstat(fd, &info) == 0) description->cbSize.QuadPart = static_cast<ULONGLONG>(info.st_size);
    }
    if (!(flags & STATFLAG_NONAME) && !name.empty()) {
        // The copy, with its terminator, becomes the caller's, who frees it with CoTaskMemFree.
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(wchar_t)));
        if (!copy) return E_OUTOFMEMORY;
        std::wmemcpy(copy, name.c_str(), name.size() + 1);
        description->pwcsName = copy;
    }
    return S_OK;
}

}  // namespace mfcompat::wic

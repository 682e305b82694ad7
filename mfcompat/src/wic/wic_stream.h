// IWICStream over a file, a caller's memory block or another IStream.
//
// A file opened for writing is written as a hidden temporary file beside
// the target (win32/replacement_file.h), made by the first write (or seek),
// and renamed over it at Commit,
// after a successful close; without Commit (released, or a write failed)
// the temporary file is removed and the target is untouched. A symbolic
// link is followed to the file it names, which is the one replaced; an
// existing folder, FIFO, device or read-only file (by its mode, whoever the
// caller is) is E_ACCESSDENIED, and a file a media source or source reader
// of this process holds open is HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION).
//
// One thread at a time per stream.
#pragma once

#include <string>
#include <vector>

#include "mfcompat/comobject.h"
#include "mfcompat/comptr.h"
#include "mfcompat/wincodec.h"
#include "win32/replacement_file.h"

namespace mfcompat::wic {

class Stream : public ComObject<IWICStream> {
public:
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* description, DWORD flags) override;
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    HRESULT InitializeFromIStream(IStream* stream) override;
    HRESULT InitializeFromFilename(LPCWSTR fileName, DWORD desiredAccess) override;
    HRESULT InitializeFromMemory(BYTE* buffer, DWORD size) override;
    HRESULT InitializeFromIStreamRegion(IStream*, ULARGE_INTEGER, ULARGE_INTEGER) override { return E_NOTIMPL; }

private:
    ~Stream() override;
    enum class Kind { None, FileRead, FileWrite, Memory, Other };
    HRESULT openForWriting(const std::string& name);
    HRESULT openForReading(const std::string& path);
    HRESULT writeFile(const void* buffer, ULONG size, ULONG* written);
    HRESULT commitFile();
    HRESULT createFile();
    void abandon();

    Kind kind = Kind::None;
    int fd = -1;
    ReplacementFile replacement;  // a file being written
    std::string writePath;        // its name, until the first write makes it
    std::wstring name;
    HRESULT writeFailure = S_OK;  // the first failed write spoils the file
    bool committed = false;
    BYTE* memory = nullptr;
    DWORD memorySize = 0;
    uint64_t position = 0;
    ComPtr<IStream> other;
};

}  // namespace mfcompat::wic

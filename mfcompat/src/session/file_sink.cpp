#include "session/file_sink.h"

#include <unistd.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <new>

#include "win32/path_conversion.h"
#include "win32/replacement_file.h"
#include "win32/utf8.h"

namespace mfcompat::session {

namespace {

// The inverse of narrowFromWide: the locale's reading of the bytes, else
// UTF-8, so that the writer's own conversion gives the same bytes back.
bool widenPath(const std::string& narrow, std::wstring& wide) {
    std::mbstate_t state{};
    const char* next = narrow.c_str();
    // With a null destination this only counts the wide characters, without the terminator, and
    // gives -1 for bytes the locale can't read. In a UTF-8 locale the three bytes of "aé" give a
    // count of 2. The second pass below needs a fresh pointer and state, and with a limit of
    // exactly `count` it writes no terminator past the string's characters.
    size_t count = std::mbsrtowcs(nullptr, &next, 0, &state);
    if (count != static_cast<size_t>(-1)) {
        wide.assign(count, L'\0');
        next = narrow.c_str();
        state = {};
        std::mbsrtowcs(wide.data(), &next, count, &state);
        return true;
    }
    return decodeUtf8(narrow, wide);
}

// The sink writer of the temporary file; Finalize puts the file in place.
class ReplacingSinkWriter : public ComObject<IMFSinkWriter> {
public:
    ReplacingSinkWriter(ComPtr<IMFSinkWriter> inner, std::unique_ptr<ReplacementFile> file)
        : inner(std::move(inner)), file(std::move(file)) {}

    HRESULT AddStream(IMFMediaType* type, DWORD* index) override { return inner->AddStream(type, index); }
    HRESULT SetInputMediaType(DWORD index, IMFMediaType* type, IMFAttributes* parameters) override {
        return inner->SetInputMediaType(index, type, parameters);
    }
    HRESULT BeginWriting() override { return inner->BeginWriting(); }
    HRESULT WriteSample(DWORD index, IMFSample* sample) override {
        HRESULT hr = inner->WriteSample(index, sample);
        // A refused sample doesn't count, so a run whose writes all failed can't replace an
        // existing output.
        if (SUCCEEDED(hr)) samplesWritten.store(true, std::memory_order_relaxed);
        return hr;
    }
    HRESULT SendStreamTick(DWORD index, LONGLONG timestamp) override { return inner->SendStreamTick(index, timestamp); }
    HRESULT PlaceMarker(DWORD index, LPVOID context) override { return inner->PlaceMarker(index, context); }
    HRESULT NotifyEndOfSegment(DWORD index) override { return inner->NotifyEndOfSegment(index); }
    HRESULT Flush(DWORD index) override { return inner->Flush(index); }
    HRESULT Finalize() override {
        // The inner writer finishes first, because the rename must not publish a file that still
        // lacks its closing data. If the commit fails, its error is what the caller gets.
        HRESULT hr = inner->Finalize();
        std::lock_guard guard(fileLock);
        if (SUCCEEDED(hr) && samplesWritten.load()) hr = file->commit();
        file->abandon();  // nothing, once committed
        return hr;
    }
    HRESULT GetServiceForStream(DWORD index, REFGUID service, REFIID riid, LPVOID* object) override {
        return inner->GetServiceForStream(index, service, riid, object);
    }
    HRESULT GetStatistics(DWORD index, MF_SINK_WRITER_STATISTICS* statistics) override {
        return inner->GetStatistics(index, statistics);
    }

    // An unfinished file goes: the writer is let go first, so that nothing
    // writes into the removed file's place afterwards.
    void abandon() {
        inner = nullptr;
        // Keeps this removal from overlapping a commit in Finalize on another thread.
        std::lock_guard guard(fileLock);
        file->abandon();
    }

private:
    ~ReplacingSinkWriter() override { abandon(); }
    ComPtr<IMFSinkWriter> inner;
    std::mutex fileLock;
    std::unique_ptr<ReplacementFile> file;
    std::atomic<bool> samplesWritten{false};
};

// Shared by the early check and the activation, so both refuse a null or empty path with
// E_INVALIDARG.
HRESULT narrowOutput(LPCWSTR url, std::string& path) {
    if (!url) return E_INVALIDARG;
    HRESULT hr = narrowFromWide(url, path);
    if (SUCCEEDED(hr) && path.empty()) return E_INVALIDARG;
    return hr;
}

}  // namespace

HRESULT checkTranscodeOutput(LPCWSTR url) {
    std::string path;
    if (HRESULT hr = narrowOutput(url, path); FAILED(hr)) return hr;
    std::string target;
    return ReplacementFile::checkTarget(path, target);
}

FileSinkActivate::~FileSinkActivate() { ShutdownObject(); }

HRESULT FileSinkActivate::ActivateObject(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    std::lock_guard guard(lock);
    if (!writer) {
        std::string path;
        if (HRESULT hr = narrowOutput(url.c_str(), path); FAILED(hr)) return hr;
        auto file = std::make_unique<ReplacementFile>();
        int fd = -1;
        if (HRESULT hr = file->create(path, "transcode", fd); FAILED(hr)) return hr;
        ::close(fd);  // the writer opens the file itself
        file->unlock();  // and puts its own locked file there
        std::wstring temporary;
        if (!widenPath(file->temporaryPath(), temporary)) return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
        ComPtr<IMFSinkWriter> inner;
        // The activation object's own items are the container attributes.
        if (HRESULT hr = MFCreateSinkWriterFromURL(temporary.c_str(), nullptr, this, inner.put()); FAILED(hr))
            return hr;
        auto* replacing = new (std::nothrow) ReplacingSinkWriter(std::move(inner), std::move(file));
        if (!replacing) return E_OUTOFMEMORY;
        writer = adopt<IMFSinkWriter>(replacing);
    }
    return writer->QueryInterface(riid, object);
}

HRESULT FileSinkActivate::ShutdownObject() {
    std::lock_guard guard(lock);
    // The cast holds because ActivateObject stores nothing but a ReplacingSinkWriter here.
    // Dropping the reference alone would not do: another holder would keep the unfinished file
    // alive.
    if (writer) static_cast<ReplacingSinkWriter*>(writer.get())->abandon();
    writer = nullptr;
    return S_OK;
}

// The writer stays with whoever holds it; its last release removes an
// unfinished file.
HRESULT FileSinkActivate::DetachObject() {
    std::lock_guard guard(lock);
    writer = nullptr;
    return S_OK;
}

}  // namespace mfcompat::session

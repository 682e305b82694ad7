#include "session/file_sink.h"

namespace mfcompat::session {

HRESULT FileSinkActivate::ActivateObject(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    std::lock_guard guard(lock);
    if (!writer) {
        // The activation object's own items are the container attributes.
        if (HRESULT hr = MFCreateSinkWriterFromURL(url.c_str(), nullptr, this, writer.put()); FAILED(hr)) return hr;
    }
    return writer->QueryInterface(riid, object);
}

HRESULT FileSinkActivate::ShutdownObject() {
    std::lock_guard guard(lock);
    writer = nullptr;
    return S_OK;
}

HRESULT FileSinkActivate::DetachObject() {
    std::lock_guard guard(lock);
    writer = nullptr;
    return S_OK;
}

}  // namespace mfcompat::session

#include "transforms/transform_activate.h"

namespace mfcompat {

HRESULT TransformActivate::ActivateObject(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    std::lock_guard guard(lock);
    if (!activated) {
        ComPtr<IUnknown> created;
        HRESULT hr = creator(IID_IUnknown, created.putVoid());
        if (FAILED(hr)) return hr;
        if (!created) return E_UNEXPECTED;
        activated = std::move(created);
    }
    return activated->QueryInterface(riid, object);
}

// No transform of this platform needs an explicit shutdown call, so
// shutting down is giving up the activation's reference.
HRESULT TransformActivate::ShutdownObject() {
    std::lock_guard guard(lock);
    activated = nullptr;
    return S_OK;
}

HRESULT TransformActivate::DetachObject() {
    std::lock_guard guard(lock);
    activated = nullptr;
    return S_OK;
}

}  // namespace mfcompat

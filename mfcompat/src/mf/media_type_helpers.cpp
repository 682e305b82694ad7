/*
 * Copies media types and reads attributes so that a caller negotiating types needs no error branch
 * for a missing key. The readers that return a value take a null store as an empty one;
 * absentOrEquals and readPair call straight into theirs, so they need a real one.
 */
#include "mf/media_type_helpers.h"

#include "mf/media_objects.h"

namespace mfcompat {

ComPtr<IMFMediaType> copyMediaType(IMFMediaType* type) {
    if (!type) return {};
    ComPtr<IMFMediaType> copy = newMediaType();
    // A copy that fails part way is dropped whole, so no caller gets a type with only some of its
    // items.
    if (copy && FAILED(type->CopyAllItems(copy.get()))) return {};
    return copy;
}

HRESULT copyMediaTypeTo(IMFMediaType* type, IMFMediaType** out, HRESULT whenNull) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!type) return whenNull;
    ComPtr<IMFMediaType> copy = copyMediaType(type);
    // The source is known not to be null here, so an empty copy means that making or filling the
    // new type failed.
    if (!copy) return E_OUTOFMEMORY;
    *out = copy.detach();
    return S_OK;
}

UINT32 readUInt32Or(IMFAttributes* attributes, REFGUID key, UINT32 fallback) {
    UINT32 value = 0;
    return attributes && SUCCEEDED(attributes->GetUINT32(key, &value)) ? value : fallback;
}

UINT64 readUInt64Or(IMFAttributes* attributes, REFGUID key, UINT64 fallback) {
    UINT64 value = 0;
    return attributes && SUCCEEDED(attributes->GetUINT64(key, &value)) ? value : fallback;
}

GUID readGuid(IMFAttributes* attributes, REFGUID key) {
    GUID value = GUID_NULL;
    return attributes && SUCCEEDED(attributes->GetGUID(key, &value)) ? value : GUID_NULL;
}

bool readFlag(IMFAttributes* attributes, REFGUID key) { return readUInt32Or(attributes, key, 0) != 0; }

std::vector<UINT8> readBlob(IMFAttributes* attributes, REFGUID key) {
    UINT32 size = 0;
    if (!attributes || FAILED(attributes->GetBlobSize(key, &size)) || size == 0) return {};
    std::vector<UINT8> blob(size);
    if (FAILED(attributes->GetBlob(key, blob.data(), size, &size))) return {};
    // GetBlob writes back the size it delivered, and the vector is fitted to that.
    blob.resize(size);
    return blob;
}

// A value of another type also makes GetUINT32 fail, and so counts as absent.
bool absentOrEquals(IMFAttributes* attributes, REFGUID key, UINT32 expected) {
    UINT32 value = 0;
    return FAILED(attributes->GetUINT32(key, &value)) || value == expected;
}

HRESULT readPair(IMFAttributes* attributes, REFGUID key, UINT32& high, UINT32& low) {
    UINT64 packed = 0;
    HRESULT hr = attributes->GetUINT64(key, &packed);
    // A frame size of 1920 by 1080 is stored as 0x0000078000000438: the shift gives 1920, the cast
    // keeps the low 1080.
    if (SUCCEEDED(hr)) {
        high = static_cast<UINT32>(packed >> 32);
        low = static_cast<UINT32>(packed);
    }
    return hr;
}

}  // namespace mfcompat

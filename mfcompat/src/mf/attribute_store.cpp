/*
 * Keeps attributes in a map ordered by key and translates their values to and from PROPVARIANT.
 * Each store method holds the mutex for its whole body and hands values out as copies, so a result
 * stays valid after the lock is gone. The converters and the comparison take no lock and work on
 * values their caller holds. toPropVariant and sameValue switch on the variant's index, so their
 * cases must follow the order of alternatives in AttributeValue.
 */
#include "mf/attribute_store.h"

namespace mfcompat {

HRESULT AttributeStore::get(REFGUID key, AttributeValue& value) const {
    std::lock_guard guard(mutex);
    auto it = items.find(key);
    if (it == items.end()) return MF_E_ATTRIBUTENOTFOUND;
    value = it->second;
    return S_OK;
}

void AttributeStore::set(REFGUID key, AttributeValue value) {
    std::lock_guard guard(mutex);
    items[key] = std::move(value);
}

HRESULT AttributeStore::remove(REFGUID key) {
    std::lock_guard guard(mutex);
    return items.erase(key) ? S_OK : MF_E_ATTRIBUTENOTFOUND;
}

void AttributeStore::clear() {
    std::lock_guard guard(mutex);
    items.clear();
}

UINT32 AttributeStore::count() const {
    std::lock_guard guard(mutex);
    return static_cast<UINT32>(items.size());
}

HRESULT AttributeStore::byIndex(UINT32 index, GUID& key, AttributeValue& value) const {
    std::lock_guard guard(mutex);
    if (index >= items.size()) return E_INVALIDARG;
    // Map iterators advance one step at a time, so this lookup is linear. Indexes follow key
    // order, not the order of insertion: adding or removing a key can shift the others.
    auto it = std::next(items.begin(), index);
    key = it->first;
    value = it->second;
    return S_OK;
}

std::vector<std::pair<GUID, AttributeValue>> AttributeStore::snapshot() const {
    std::lock_guard guard(mutex);
    return {items.begin(), items.end()};
}

HRESULT toPropVariant(const AttributeValue& value, PROPVARIANT* out) {
    PropVariantInit(out);
    switch (value.index()) {
    case 0: out->vt = VT_UI4; out->ulVal = std::get<UINT32>(value); break;
    case 1: out->vt = VT_UI8; out->uhVal.QuadPart = std::get<UINT64>(value); break;
    case 2: out->vt = VT_R8; out->dblVal = std::get<double>(value); break;
    case 3:
        // In the cases that allocate, vt is set last. After E_OUTOFMEMORY it is still VT_EMPTY,
        // and PropVariantClear has nothing to free.
        out->puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        if (!out->puuid) return E_OUTOFMEMORY;
        *out->puuid = std::get<GUID>(value);
        out->vt = VT_CLSID;
        break;
    case 4: {
        const auto& s = std::get<std::wstring>(value);
        out->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
        if (!out->pwszVal) return E_OUTOFMEMORY;
        std::wmemcpy(out->pwszVal, s.c_str(), s.size() + 1);
        out->vt = VT_LPWSTR;
        break;
    }
    case 5: {
        const auto& b = std::get<std::vector<UINT8>>(value);
        out->caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(b.size()));
        if (!out->caub.pElems) return E_OUTOFMEMORY;
        if (!b.empty()) std::memcpy(out->caub.pElems, b.data(), b.size());
        out->caub.cElems = static_cast<ULONG>(b.size());
        out->vt = VT_VECTOR | VT_UI1;
        break;
    }
    case 6:
        out->punkVal = std::get<ComPtr<IUnknown>>(value).get();
        // The PROPVARIANT needs a reference of its own, because PropVariantClear will release one.
        if (out->punkVal) out->punkVal->AddRef();
        out->vt = VT_UNKNOWN;
        break;
    }
    return S_OK;
}

HRESULT fromPropVariant(REFPROPVARIANT value, AttributeValue& out) {
    switch (value.vt) {
    // The casts name the alternative to store, so the choice does not hang on how ULONG and
    // ULONGLONG are defined.
    case VT_UI4: out = UINT32(value.ulVal); return S_OK;
    case VT_UI8: out = UINT64(value.uhVal.QuadPart); return S_OK;
    case VT_R8: out = value.dblVal; return S_OK;
    case VT_CLSID:
        if (!value.puuid) return E_INVALIDARG;
        out = *value.puuid;
        return S_OK;
    case VT_LPWSTR:
        if (!value.pwszVal) return E_INVALIDARG;
        out = std::wstring(value.pwszVal);
        return S_OK;
    case VT_VECTOR | VT_UI1: out = std::vector<UINT8>(value.caub.pElems, value.caub.pElems + value.caub.cElems); return S_OK;
    // Becomes the same alternative as a byte vector, so a VT_BLOB reads back as VT_VECTOR |
    // VT_UI1.
    case VT_BLOB: out = std::vector<UINT8>(value.blob.pBlobData, value.blob.pBlobData + value.blob.cbSize); return S_OK;
    case VT_UNKNOWN: out = ComPtr<IUnknown>(value.punkVal); return S_OK;
    default: return MF_E_INVALIDTYPE;
    }
}

bool sameValue(const AttributeValue& a, const AttributeValue& b) {
    // Nothing is converted before comparing: a UINT32 of 5 and a UINT64 of 5 are different values.
    if (a.index() != b.index()) return false;
    switch (a.index()) {
    case 0: return std::get<0>(a) == std::get<0>(b);
    case 1: return std::get<1>(a) == std::get<1>(b);
    case 2: return std::get<2>(a) == std::get<2>(b);
    case 3: return std::get<3>(a) == std::get<3>(b);
    case 4: return std::get<4>(a) == std::get<4>(b);
    case 5: return std::get<5>(a) == std::get<5>(b);
    // Objects are equal only when they are the same pointer; their contents are not compared.
    default: return std::get<6>(a).get() == std::get<6>(b).get();
    }
}

}  // namespace mfcompat

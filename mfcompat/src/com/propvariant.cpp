/*
 * Manages the memory and references that tagged values own, and converts integers into and out of
 * them. The vt tag decides what happens: clearing gives up what the tag says is owned, and copying
 * duplicates the same set of types, so the two switches must list the same owning tags. The
 * readers of numbers share one step that widens to 64 bits, then check the range of their own
 * result type.
 */
#include <climits>

#include "mfcompat/objbase.h"

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return E_POINTER;
    switch (value->vt) {
    case VT_LPWSTR: CoTaskMemFree(value->pwszVal); break;
    case VT_CLSID: CoTaskMemFree(value->puuid); break;
    case VT_BLOB: CoTaskMemFree(value->blob.pBlobData); break;
    case VT_VECTOR | VT_UI1: CoTaskMemFree(value->caub.pElems); break;
    case VT_UNKNOWN:
        if (value->punkVal) value->punkVal->Release();
        break;
    default: break;
    }
    // Resetting after the release leaves an empty value, so clearing it again frees nothing a
    // second time.
    PropVariantInit(value);
    return S_OK;
}

static void* duplicate(const void* data, size_t size) {
    // Asks for at least one byte, so that null means only that memory ran out: an empty blob still
    // gets a pointer that clearing can free.
    void* copy = CoTaskMemAlloc(size ? size : 1);
    if (copy && size) std::memcpy(copy, data, size);
    return copy;
}

HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source) {
    if (!destination || !source) return E_POINTER;
    // Works on a local copy, so a failed allocation leaves the destination as it was. On success
    // the destination is overwritten without being cleared, so it must not own anything
    // beforehand.
    PROPVARIANT copy = *source;
    switch (source->vt) {
    case VT_LPWSTR:
        copy.pwszVal = static_cast<LPWSTR>(duplicate(source->pwszVal, (wcslen(source->pwszVal) + 1) * sizeof(wchar_t)));
        if (!copy.pwszVal) return E_OUTOFMEMORY;
        break;
    case VT_CLSID:
        copy.puuid = static_cast<CLSID*>(duplicate(source->puuid, sizeof(CLSID)));
        if (!copy.puuid) return E_OUTOFMEMORY;
        break;
    case VT_BLOB:
        copy.blob.pBlobData = static_cast<BYTE*>(duplicate(source->blob.pBlobData, source->blob.cbSize));
        if (!copy.blob.pBlobData) return E_OUTOFMEMORY;
        break;
    case VT_VECTOR | VT_UI1:
        copy.caub.pElems = static_cast<UCHAR*>(duplicate(source->caub.pElems, source->caub.cElems));
        if (!copy.caub.pElems) return E_OUTOFMEMORY;
        break;
    case VT_UNKNOWN:
        if (copy.punkVal) copy.punkVal->AddRef();
        break;
    default: break;
    }
    *destination = copy;
    return S_OK;
}

static bool readSigned(REFPROPVARIANT value, long long& out) {
    switch (value.vt) {
    case VT_I1: out = value.cVal; return true;
    case VT_UI1: out = value.bVal; return true;
    case VT_I2: out = value.iVal; return true;
    case VT_UI2: out = value.uiVal; return true;
    case VT_I4: out = value.lVal; return true;
    case VT_UI4: out = value.ulVal; return true;
    case VT_INT: out = value.intVal; return true;
    case VT_UINT: out = value.uintVal; return true;
    case VT_I8: out = value.hVal.QuadPart; return true;
    case VT_UI8:
        // Values above LLONG_MAX do not fit the common signed type; they are refused here, and the
        // callers answer E_INVALIDARG.
        if (value.uhVal.QuadPart > static_cast<ULONGLONG>(LLONG_MAX)) return false;
        out = static_cast<long long>(value.uhVal.QuadPart);
        return true;
    case VT_BOOL: out = value.boolVal ? 1 : 0; return true;
    default: return false;
    }
}

HRESULT PropVariantToUInt32(REFPROPVARIANT value, ULONG* result) {
    if (!result) return E_POINTER;
    *result = 0;
    long long number = 0;
    if (!readSigned(value, number)) return E_INVALIDARG;
    // The test runs on the widened value: a VT_I4 of -1 and a VT_I8 of 4294967296 both fail here,
    // while 4294967295 passes. The result stays 0 on failure.
    if (number < 0 || number > static_cast<long long>(UINT32_MAX)) return HRESULT_FROM_WIN32(534L);  // arithmetic overflow
    *result = static_cast<ULONG>(number);
    return S_OK;
}

HRESULT PropVariantToInt64(REFPROPVARIANT value, LONGLONG* result) {
    if (!result) return E_POINTER;
    *result = 0;
    long long number = 0;
    if (!readSigned(value, number)) return E_INVALIDARG;
    *result = number;
    return S_OK;
}

HRESULT InitPropVariantFromInt64(LONGLONG value, PROPVARIANT* out) {
    if (!out) return E_POINTER;
    PropVariantInit(out);
    out->vt = VT_I8;
    out->hVal.QuadPart = value;
    return S_OK;
}

HRESULT InitPropVariantFromUInt32(ULONG value, PROPVARIANT* out) {
    if (!out) return E_POINTER;
    PropVariantInit(out);
    out->vt = VT_UI4;
    out->ulVal = value;
    return S_OK;
}

void VariantInit(VARIANT* value) {
    if (value) std::memset(value, 0, sizeof *value);
}

HRESULT VariantClear(VARIANT* value) {
    if (!value) return E_POINTER;
    if (value->vt == VT_UNKNOWN && value->punkVal) value->punkVal->Release();
    if (value->vt == VT_BSTR) CoTaskMemFree(value->bstrVal);
    VariantInit(value);
    return S_OK;
}

/*
 * Holds the two JPEG settings, quality and chroma subsampling, as a named property bag that the
 * caller fills in before starting the frame. Write checks values and stores them under a lock, and
 * Read hands them back as variants. readJpegOptions is the frame's side: it queries a bag through
 * the interface alone and checks the answers with the same helpers that Write uses.
 */
#include "wic/wic_property_bag.h"

#include <cstring>
#include <cwchar>

namespace mfcompat::wic {

namespace {

constexpr const wchar_t* kQuality = L"ImageQuality";
constexpr const wchar_t* kSubsampling = L"JpegYCrCbSubsampling";

struct PropertyInfo {
    const wchar_t* name;
    VARTYPE type;
};
// CountProperties and GetPropertyInfo report from this table; its types match what Read returns.
constexpr PropertyInfo kProperties[] = {{kQuality, VT_R4}, {kSubsampling, VT_UI1}};

bool named(const PROPBAG2& property, const wchar_t* name) {
    return property.pstrName && std::wcscmp(property.pstrName, name) == 0;
}

HRESULT qualityFrom(const VARIANT& value, float& quality) {
    double number;
    if (value.vt == VT_R4) number = value.fltVal;
    else if (value.vt == VT_R8) number = value.dblVal;
    else return E_INVALIDARG;
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(number >= 0.0 && number <= 1.0)) return WINCODEC_ERR_VALUEOUTOFRANGE;
    quality = static_cast<float>(number);
    return S_OK;
}

HRESULT subsamplingFrom(const VARIANT& value, BYTE& subsampling) {
    if (value.vt != VT_UI1) return E_INVALIDARG;
    if (value.bVal > WICJpegYCrCbSubsampling440) return WINCODEC_ERR_VALUEOUTOFRANGE;
    subsampling = value.bVal;
    return S_OK;
}

}  // namespace

HRESULT PropertyBag::Write(ULONG count, PROPBAG2* properties, VARIANT* values) {
    if (count && (!properties || !values)) return E_INVALIDARG;
    std::lock_guard guard(lock);
    // All or nothing: check every value before taking any.
    JpegOptions updated = options;
    for (ULONG i = 0; i < count; ++i) {
        HRESULT hr;
        // The variant's own type decides whether a value is accepted; the vt in the PROPBAG2 is
        // not looked at.
        if (named(properties[i], kQuality)) hr = qualityFrom(values[i], updated.quality);
        else if (named(properties[i], kSubsampling)) hr = subsamplingFrom(values[i], updated.subsampling);
        else hr = WINCODEC_ERR_PROPERTYNOTSUPPORTED;
        if (FAILED(hr)) return hr;
    }
    options = updated;
    return S_OK;
}

// An unknown name does not stop the loop: the other values are still filled in, and the first
// failure becomes the return value. Values are initialised without being cleared, so the caller
// must release old contents first.
HRESULT PropertyBag::Read(ULONG count, PROPBAG2* properties, IErrorLog*, VARIANT* values, HRESULT* errors) {
    if (count && (!properties || !values)) return E_INVALIDARG;
    std::lock_guard guard(lock);
    HRESULT result = S_OK;
    for (ULONG i = 0; i < count; ++i) {
        VariantInit(&values[i]);
        HRESULT hr = S_OK;
        if (named(properties[i], kQuality)) {
            values[i].vt = VT_R4;
            values[i].fltVal = options.quality;
        } else if (named(properties[i], kSubsampling)) {
            values[i].vt = VT_UI1;
            values[i].bVal = options.subsampling;
        } else {
            hr = WINCODEC_ERR_PROPERTYNOTFOUND;
        }
        if (errors) errors[i] = hr;
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT PropertyBag::CountProperties(ULONG* count) {
    if (!count) return E_INVALIDARG;
    *count = sizeof kProperties / sizeof kProperties[0];
    return S_OK;
}

HRESULT PropertyBag::GetPropertyInfo(ULONG first, ULONG count, PROPBAG2* properties, ULONG* returned) {
    if (!properties || !returned) return E_INVALIDARG;
    *returned = 0;
    constexpr ULONG total = sizeof kProperties / sizeof kProperties[0];
    if (first >= total) return WINCODEC_ERR_VALUEOUTOFRANGE;
    // Asking for more than remain is fine: first 1 and count 5 return one entry.
    for (ULONG i = first; i < total && *returned < count; ++i) {
        PROPBAG2& out = properties[*returned];
        std::memset(&out, 0, sizeof out);
        out.dwType = PROPBAG2_TYPE_DATA;
        out.vt = kProperties[i].type;
        size_t length = std::wcslen(kProperties[i].name) + 1;
        // Each name is a separate copy, terminator included (13 characters for ImageQuality),
        // which the caller frees with CoTaskMemFree.
        out.pstrName = static_cast<LPOLESTR>(CoTaskMemAlloc(length * sizeof(wchar_t)));
        if (!out.pstrName) return E_OUTOFMEMORY;
        std::wmemcpy(out.pstrName, kProperties[i].name, length);
        ++*returned;
    }
    return S_OK;
}

JpegOptions readJpegOptions(IPropertyBag2* bag) {
    JpegOptions options;
    if (!bag) return options;
    PROPBAG2 properties[2] = {};
    properties[0].pstrName = const_cast<LPOLESTR>(kQuality);
    properties[0].vt = VT_R4;
    properties[1].pstrName = const_cast<LPOLESTR>(kSubsampling);
    properties[1].vt = VT_UI1;
    VARIANT values[2];
    for (VARIANT& value : values) VariantInit(&value);
    // Preset to failure, so a bag that returns without filling in errors leaves the defaults
    // standing.
    HRESULT errors[2] = {E_FAIL, E_FAIL};
    bag->Read(2, properties, nullptr, values, errors);
    // Read's overall result is not used; each property counts on its own. The helpers assign only
    // on success, so a value of the wrong type or out of range also keeps its default.
    if (SUCCEEDED(errors[0])) qualityFrom(values[0], options.quality);
    if (SUCCEEDED(errors[1])) subsamplingFrom(values[1], options.subsampling);
    for (VARIANT& value : values) VariantClear(&value);
    return options;
}

}  // namespace mfcompat::wic

/*
 * Picks a transform by trial: candidates are enumerated, activated one at a time and handed to an
 * acceptance callback that sets their types. The decoder overloads supply that callback and end in
 * the same two-pass search, exact subtype first and then the major type alone.
 */
#include "transforms/transform_search.h"

#include <utility>

#include "mf/media_type_helpers.h"
#include "mfcompat/objbase.h"

namespace mfcompat {

namespace {

HRESULT firstAccepting(REFGUID category, const MFT_REGISTER_TYPE_INFO& filter, const TransformAcceptance& accepts,
                       ComPtr<IMFTransform>& transform) {
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFTEnumEx(category, MFT_ENUM_FLAG_ALL, &filter, nullptr, &activates, &count);
    if (FAILED(hr)) return hr;
    // The failure code doubles as the "still searching" flag: once a candidate is accepted, hr is
    // S_OK and the later ones are not activated. The loop still runs to the end, because the
    // caller must release every returned activation object.
    hr = MF_E_TOPO_CODEC_NOT_FOUND;
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<IMFTransform> candidate;
        if (FAILED(hr) && SUCCEEDED(activates[i]->ActivateObject(IID_IMFTransform, candidate.putVoid())) &&
            accepts(candidate.get())) {
            transform = std::move(candidate);
            hr = S_OK;
        }
        activates[i]->Release();
    }
    CoTaskMemFree(activates);
    return hr;
}

}  // namespace

HRESULT findRegisteredTransform(REFGUID category, IMFMediaType* input, const TransformAcceptance& accepts,
                                ComPtr<IMFTransform>& transform) {
    const GUID major = readGuid(input, MF_MT_MAJOR_TYPE), subtype = readGuid(input, MF_MT_SUBTYPE);
    // Any failure here, a failed enumeration included, leads to the wider pass, which may try
    // rejected transforms again; its result is the one returned.
    if (SUCCEEDED(firstAccepting(category, {major, subtype}, accepts, transform))) return S_OK;
    return firstAccepting(category, {major, GUID_NULL}, accepts, transform);
}

HRESULT findRegisteredDecoder(REFGUID category, IMFMediaType* input, bool lowLatency, ComPtr<IMFTransform>& decoder) {
    ComPtr<IMFAttributes> settings;
    if (lowLatency) {
        if (FAILED(MFCreateAttributes(settings.put(), 1))) return E_OUTOFMEMORY;
        settings->SetUINT32(MF_LOW_LATENCY, TRUE);
    }
    // Without low latency the pointer is null, and the copy step is skipped.
    return findRegisteredDecoder(category, input, settings.get(), decoder);
}

HRESULT findRegisteredDecoder(REFGUID category, IMFMediaType* input, IMFAttributes* settings,
                              ComPtr<IMFTransform>& decoder) {
    return findRegisteredTransform(
        category, input,
        [&](IMFTransform* candidate) {
            ComPtr<IMFAttributes> attributes;
            if (settings && SUCCEEDED(candidate->GetAttributes(attributes.put())) && attributes)
                settings->CopyAllItems(attributes.get());
            ComPtr<IMFMediaType> decoded;
            // The order matters: a decoder's output types generally depend on its input type.
            return SUCCEEDED(candidate->SetInputType(0, input, 0)) &&
                   SUCCEEDED(candidate->GetOutputAvailableType(0, 0, decoded.put())) &&
                   SUCCEEDED(candidate->SetOutputType(0, decoded.get(), 0));
        },
        decoder);
}

}  // namespace mfcompat

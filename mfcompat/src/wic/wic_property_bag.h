// The JPEG frame's options as an IPropertyBag2: "ImageQuality" (VT_R4,
// 0..1, default 0.9) and "JpegYCrCbSubsampling" (VT_UI1, a
// WICJpegYCrCbSubsamplingOption, default 4:2:0).
//
// Values are checked when written; the frame reads them once, at its
// Initialize. Thread-safe.
#pragma once

#include <mutex>

#include "mfcompat/comobject.h"
#include "mfcompat/wincodec.h"

namespace mfcompat::wic {

struct JpegOptions {
    float quality = 0.9f;
    BYTE subsampling = WICJpegYCrCbSubsamplingDefault;
};

// Reads the options from any bag (a caller's own too); what it lacks keeps
// the default.
JpegOptions readJpegOptions(IPropertyBag2* bag);

class PropertyBag : public ComObject<IPropertyBag2> {
public:
    HRESULT Read(ULONG count, PROPBAG2* properties, IErrorLog* log, VARIANT* values, HRESULT* errors) override;
    HRESULT Write(ULONG count, PROPBAG2* properties, VARIANT* values) override;
    HRESULT CountProperties(ULONG* count) override;
    HRESULT GetPropertyInfo(ULONG first, ULONG count, PROPBAG2* properties, ULONG* returned) override;
    HRESULT LoadObject(LPCOLESTR, DWORD, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }

private:
    std::mutex lock;
    JpegOptions options;
};

}  // namespace mfcompat::wic

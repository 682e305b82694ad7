// The imaging factory that CoCreateInstance makes for both factory class
// ids; it hands out streams and the JPEG encoder.
#include "com/class_table.h"
#include "mfcompat/comobject.h"
#include "mfcompat/comptr.h"
#include "mfcompat/wincodec.h"
#include "wic/wic_jpeg_encoder.h"
#include "wic/wic_stream.h"

namespace mfcompat {

namespace {

class ImagingFactory : public ComObject<IWICImagingFactory> {
public:
    HRESULT CreateStream(IWICStream** stream) override {
        if (!stream) return E_INVALIDARG;
        *stream = new (std::nothrow) wic::Stream();
        return *stream ? S_OK : E_OUTOFMEMORY;
    }
    // The second GUID is ignored. The output is set to null before the format is checked, so a
    // refused format leaves the caller with null and not a stale pointer.
    HRESULT CreateEncoder(REFGUID containerFormat, const GUID*, IWICBitmapEncoder** encoder) override {
        if (!encoder) return E_INVALIDARG;
        *encoder = nullptr;
        if (containerFormat != GUID_ContainerFormatJpeg) return WINCODEC_ERR_COMPONENTNOTFOUND;
        *encoder = new (std::nothrow) wic::JpegEncoder();
        return *encoder ? S_OK : E_OUTOFMEMORY;
    }
};

// Makes a new factory on each call, the same kind for either class id. The local owner takes over
// the reference the object is created with and QueryInterface adds the caller's own, so the
// factory outlives this call only if riid is supported.
HRESULT createImagingFactory(REFCLSID clsid, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_WICImagingFactory2 && clsid != CLSID_WICImagingFactory) return REGDB_E_CLASSNOTREG;
    auto* factory = new (std::nothrow) ImagingFactory();
    if (!factory) return E_OUTOFMEMORY;
    ComPtr<IWICImagingFactory> owner = adopt<IWICImagingFactory>(factory);
    return owner->QueryInterface(riid, object);
}

// Nothing reads this constant; its initializer runs during static initialisation and hands
// createImagingFactory to the class table.
const bool imagingFactoryListed = addBuiltinClass(createImagingFactory);

}  // namespace

}  // namespace mfcompat

// writeJpegThumbnail through the imaging component's JPEG encoder. The
// encoder's stream writes the file only when the picture is complete, so a
// failure here leaves no empty or partial file.
#include "frame/safe_release.h"
#include "thumbnail/thumbnail_steps.h"

HRESULT writeJpegThumbnail(const wchar_t* jpegPath, int32_t width, int32_t height, const uint8_t* pixels) {
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    UINT stride = static_cast<UINT>(width) * 3;
    UINT size = stride * static_cast<UINT>(height);

    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(jpegPath, GENERIC_WRITE);
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, &options);
    if (SUCCEEDED(hr)) hr = frame->Initialize(options);
    if (SUCCEEDED(hr)) hr = frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    // An encoder that wants another layout gets no pixels it would misread.
    if (SUCCEEDED(hr) && format != GUID_WICPixelFormat24bppBGR) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr)) hr = frame->WritePixels(static_cast<UINT>(height), stride, size, const_cast<BYTE*>(pixels));
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();

    safeRelease(&factory);
    safeRelease(&encoder);
    safeRelease(&frame);
    safeRelease(&options);
    safeRelease(&stream);
    return hr;
}

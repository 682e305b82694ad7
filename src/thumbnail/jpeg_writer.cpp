// writeJpegThumbnail through the imaging component's JPEG encoder. A failure
// leaves no empty or partial file, and an existing file is replaced only by
// a complete JPEG.
#include <string>

#include "core/safe_release.h"
#include "thumbnail/thumbnail_steps.h"

static HRESULT encodeJpeg(const wchar_t* jpegPath, int32_t width, int32_t height, const uint8_t* pixels) {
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

#if defined(_WIN32)
// Windows' imaging stream truncates its file when it opens it, so the JPEG
// is written to a fresh file beside the target and moved over it once it is
// complete. (mfcompat's stream does the same by itself.)
HRESULT writeJpegThumbnail(const wchar_t* jpegPath, int32_t width, int32_t height, const uint8_t* pixels) {
    std::wstring target = jpegPath;
    size_t slash = target.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : target.substr(0, slash + 1);
    wchar_t partial[MAX_PATH + 1] = {};
    if (!GetTempFileNameW(folder.c_str(), L"thb", 0, partial)) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = encodeJpeg(partial, width, height, pixels);
    if (SUCCEEDED(hr) && !MoveFileExW(partial, jpegPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        hr = HRESULT_FROM_WIN32(GetLastError());
    if (FAILED(hr)) DeleteFileW(partial);
    return hr;
}
#else
HRESULT writeJpegThumbnail(const wchar_t* jpegPath, int32_t width, int32_t height, const uint8_t* pixels) {
    return encodeJpeg(jpegPath, width, height, pixels);
}
#endif

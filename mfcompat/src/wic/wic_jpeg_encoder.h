// The JPEG bitmap encoder and its one frame, over libjpeg-turbo.
//
// The frame collects the rows the caller writes and compresses them at its
// Commit into the encoder's stream; the encoder's Commit then commits the
// stream (which, for a file, puts the finished picture in place). Order
// mistakes answer WINCODEC_ERR_NOTINITIALIZED (before Initialize),
// WINCODEC_ERR_WRONGSTATE (size or format after pixels, a second frame,
// Commit before all rows) or WINCODEC_ERR_CODECTOOMANYSCANLINES.
//
// One thread at a time per encode; the frame keeps its encoder alive.
#pragma once

#include <cstdint>
#include <vector>

#include "mfcompat/comobject.h"
#include "mfcompat/comptr.h"
#include "mfcompat/wincodec.h"
#include "wic/wic_property_bag.h"

namespace mfcompat::wic {

class JpegEncoder : public ComObject<IWICBitmapEncoder> {
public:
    HRESULT Initialize(IStream* stream, WICBitmapEncoderCacheOption cacheOption) override;
    HRESULT GetContainerFormat(GUID* containerFormat) override;
    HRESULT GetEncoderInfo(IWICBitmapEncoderInfo**) override { return E_NOTIMPL; }
    HRESULT SetColorContexts(UINT, IWICColorContext**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetPreview(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** encoderOptions) override;
    HRESULT Commit() override;
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }

    // For the frame: writes the compressed picture into the stream.
    HRESULT writePicture(const std::vector<BYTE>& jpeg);

private:
    ComPtr<IStream> stream;
    bool frameCreated = false;
    bool frameWritten = false;
    bool committed = false;
};

class JpegFrame : public ComObject<IWICBitmapFrameEncode> {
public:
    explicit JpegFrame(JpegEncoder* owner) : encoder(owner) {}
    HRESULT Initialize(IPropertyBag2* encoderOptions) override;
    HRESULT SetSize(UINT width, UINT height) override;
    HRESULT SetResolution(double dpiX, double dpiY) override;
    HRESULT SetPixelFormat(WICPixelFormatGUID* pixelFormat) override;
    HRESULT SetColorContexts(UINT, IWICColorContext**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT WritePixels(UINT lineCount, UINT stride, UINT bufferSize, BYTE* pixels) override;
    HRESULT WriteSource(IWICBitmapSource*, WICRect*) override { return E_NOTIMPL; }
    HRESULT Commit() override;
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }

private:
    // Compresses height rows of width pixels, `pitch` bytes apart.
    HRESULT compress(const BYTE* rows, uint64_t pitch, std::vector<BYTE>& jpeg) const;
    UINT bytesPerPixel() const { return gray ? 1 : 3; }
    // Before pixels arrive: Initialize done and nothing written yet.
    HRESULT checkConfigurable() const;

    ComPtr<JpegEncoder> encoder;
    bool initialized = false;
    bool committed = false;
    JpegOptions options;
    UINT width = 0;
    UINT height = 0;
    bool gray = false;
    UINT linesWritten = 0;
    // Rows written a few at a time wait here for the last one.
    std::vector<BYTE> pixels;
    // A picture written in one call is compressed from the caller's rows at
    // once (no copy of it is kept); Commit then writes the result.
    bool compressedEarly = false;
    HRESULT compressedResult = S_OK;
    std::vector<BYTE> compressed;
};

}  // namespace mfcompat::wic

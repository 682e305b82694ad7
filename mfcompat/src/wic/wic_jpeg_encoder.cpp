/*
 * Turns rows of BGR or gray pixels into one JPEG and writes it to the caller's stream. The encoder
 * needs its stream before it makes the frame; the frame needs Initialize, then a size and all its
 * rows, before its Commit passes the compressed bytes back through writePicture. Only after that
 * does the encoder's Commit get through to the stream. Flags in both objects hold this order.
 */
#include "wic/wic_jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace mfcompat::wic {

namespace {

// JPEG stores sizes in 16 bits.
constexpr UINT kMaxSide = 65535;

struct CompressorCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
// The output buffer is allocated inside libjpeg-turbo, so it has to go back through tjFree rather
// than free or delete.
struct TurboBufferFreer {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// The default option and 4:2:0 itself both end in the last case. Gray pictures don't use this
// result.
int turboSubsampling(BYTE option) {
    switch (option) {
    case WICJpegYCrCbSubsampling422: return TJSAMP_422;
    case WICJpegYCrCbSubsampling444: return TJSAMP_444;
    case WICJpegYCrCbSubsampling440: return TJSAMP_440;
    default: return TJSAMP_420;
    }
}

}  // namespace

// ---- encoder ----------------------------------------------------------------------

HRESULT JpegEncoder::Initialize(IStream* target, WICBitmapEncoderCacheOption) {
    if (!target) return E_INVALIDARG;
    if (stream) return WINCODEC_ERR_WRONGSTATE;
    stream = ComPtr<IStream>(target);
    return S_OK;
}

HRESULT JpegEncoder::GetContainerFormat(GUID* containerFormat) {
    if (!containerFormat) return E_INVALIDARG;
    *containerFormat = GUID_ContainerFormatJpeg;
    return S_OK;
}

HRESULT JpegEncoder::CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** encoderOptions) {
    if (!frame) return E_INVALIDARG;
    *frame = nullptr;
    if (encoderOptions) *encoderOptions = nullptr;
    if (!stream) return WINCODEC_ERR_NOTINITIALIZED;
    if (frameCreated || committed) return WINCODEC_ERR_WRONGSTATE;  // JPEG holds one picture
    auto* created = new (std::nothrow) JpegFrame(this);
    auto* bag = encoderOptions ? new (std::nothrow) PropertyBag() : nullptr;
    // Both objects are checked before any state or output changes, so running out of memory leaves
    // frameCreated false and the caller may ask again.
    if (!created || (encoderOptions && !bag)) {
        if (created) created->Release();
        if (bag) bag->Release();
        return E_OUTOFMEMORY;
    }
    frameCreated = true;
    *frame = created;
    if (encoderOptions) *encoderOptions = bag;
    return S_OK;
}

HRESULT JpegEncoder::writePicture(const std::vector<BYTE>& jpeg) {
    if (committed || frameWritten) return WINCODEC_ERR_WRONGSTATE;
    ULONG written = 0;
    HRESULT hr = stream->Write(jpeg.data(), static_cast<ULONG>(jpeg.size()), &written);
    // A stream may report success yet take fewer bytes than given; that counts as a full medium,
    // since a cut-off JPEG must not pass as written.
    if (SUCCEEDED(hr) && written != jpeg.size()) hr = STG_E_MEDIUMFULL;
    if (SUCCEEDED(hr)) frameWritten = true;
    return hr;
}

HRESULT JpegEncoder::Commit() {
    if (!stream) return WINCODEC_ERR_NOTINITIALIZED;
    if (!frameWritten || committed) return WINCODEC_ERR_WRONGSTATE;
    HRESULT hr = stream->Commit(STGC_DEFAULT);
    if (SUCCEEDED(hr)) committed = true;
    return hr;
}

// ---- frame ------------------------------------------------------------------------

HRESULT JpegFrame::Initialize(IPropertyBag2* encoderOptions) {
    if (initialized) return WINCODEC_ERR_WRONGSTATE;
    // Options are copied out here once, so changes made to the bag later have no effect on this
    // frame.
    options = readJpegOptions(encoderOptions);
    initialized = true;
    return S_OK;
}

HRESULT JpegFrame::checkConfigurable() const {
    if (!initialized) return WINCODEC_ERR_NOTINITIALIZED;
    if (linesWritten > 0 || committed) return WINCODEC_ERR_WRONGSTATE;
    return S_OK;
}

HRESULT JpegFrame::SetSize(UINT newWidth, UINT newHeight) {
    if (HRESULT hr = checkConfigurable(); FAILED(hr)) return hr;
    // Zero is refused because a width of 0 means "size not set yet" to WritePixels and Commit.
    if (newWidth == 0 || newHeight == 0) return E_INVALIDARG;
    if (newWidth > kMaxSide || newHeight > kMaxSide) return WINCODEC_ERR_VALUEOUTOFRANGE;
    width = newWidth;
    height = newHeight;
    return S_OK;
}

HRESULT JpegFrame::SetResolution(double dpiX, double dpiY) {
    if (HRESULT hr = checkConfigurable(); FAILED(hr)) return hr;
    // Accepted for the caller's sake; the JFIF header keeps its default
    // density (aspect 1:1, no unit).
    return dpiX > 0 && dpiY > 0 ? S_OK : E_INVALIDARG;
}

HRESULT JpegFrame::SetPixelFormat(WICPixelFormatGUID* pixelFormat) {
    if (!pixelFormat) return E_INVALIDARG;
    if (HRESULT hr = checkConfigurable(); FAILED(hr)) return hr;
    // Any format but 8-bit gray is replaced by 24-bit BGR and still answers S_OK, so the caller
    // must look at the value handed back and supply rows in that layout.
    gray = *pixelFormat == GUID_WICPixelFormat8bppGray;
    if (!gray) *pixelFormat = GUID_WICPixelFormat24bppBGR;
    return S_OK;
}

HRESULT JpegFrame::WritePixels(UINT lineCount, UINT stride, UINT bufferSize, BYTE* source) {
    if (!initialized) return WINCODEC_ERR_NOTINITIALIZED;
    if (width == 0 || committed) return WINCODEC_ERR_WRONGSTATE;
    if (!source || lineCount == 0) return E_INVALIDARG;
    // linesWritten never passes height, so the subtraction cannot wrap. With height 1080 and 1000
    // rows in, 80 more fit and 81 are refused.
    if (lineCount > height - linesWritten) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
    const uint64_t rowBytes = uint64_t(width) * bytesPerPixel();
    if (stride < rowBytes) return E_INVALIDARG;
    // The last row needs no padding after it: 10 BGR rows of width 100 at stride 304 need 304 * 9
    // + 300 = 3036 bytes, not 3040. The 64-bit product keeps large strides from wrapping.
    if (uint64_t(stride) * (lineCount - 1) + rowBytes > bufferSize) return E_INVALIDARG;
    if (linesWritten == 0 && lineCount == height) {
        // Failures are still reported by Commit, as for rows written in parts.
        compressedResult = compress(source, stride, compressed);
        compressedEarly = true;
        // Counting all rows as written blocks further rows and size or format changes, and lets
        // Commit go ahead.
        linesWritten = height;
        return S_OK;
    }
    // Allocated at the first partial call. Size and format are locked once a row is in, so
    // rowBytes stays the same for later calls; rows are stored without the caller's padding.
    if (pixels.empty()) pixels.resize(rowBytes * height);
    for (UINT line = 0; line < lineCount; ++line)
        std::memcpy(&pixels[(linesWritten + line) * rowBytes], source + uint64_t(stride) * line, rowBytes);
    linesWritten += lineCount;
    return S_OK;
}

HRESULT JpegFrame::compress(const BYTE* rows, uint64_t pitch, std::vector<BYTE>& jpeg) const {
    std::unique_ptr<void, CompressorCloser> compressor(tjInitCompress());
    if (!compressor) return E_OUTOFMEMORY;
    unsigned char* output = nullptr;
    unsigned long size = 0;
    // Maps 0.0 to 1.0 onto the library's 1 to 100: 0.9 gives 90, and 0.0 is raised to 1.
    int quality = std::clamp(static_cast<int>(std::lround(options.quality * 100.0f)), 1, 100);
    int failed = tjCompress2(compressor.get(), rows, static_cast<int>(width), static_cast<int>(pitch),
                             static_cast<int>(height), gray ? TJPF_GRAY : TJPF_BGR, &output, &size,
                             gray ? TJSAMP_GRAY : turboSubsampling(options.subsampling), quality, 0);
    // Takes the buffer before the result is checked, so it is freed on the failure path too.
    std::unique_ptr<unsigned char, TurboBufferFreer> owned(output);
    if (failed != 0 || !output) return WINCODEC_ERR_GENERIC_ERROR;
    jpeg.assign(output, output + size);
    return S_OK;
}

HRESULT JpegFrame::Commit() {
    if (!initialized) return WINCODEC_ERR_NOTINITIALIZED;
    if (committed || width == 0 || linesWritten < height) return WINCODEC_ERR_WRONGSTATE;
    std::vector<BYTE> jpeg;
    // Collected rows are packed, so their pitch is exactly width times bytes per pixel.
    HRESULT hr = compressedEarly ? compressedResult : compress(pixels.data(), uint64_t(width) * bytesPerPixel(), jpeg);
    if (compressedEarly) jpeg.swap(compressed);
    if (SUCCEEDED(hr)) hr = encoder->writePicture(jpeg);
    if (FAILED(hr)) return hr;
    committed = true;
    pixels = {};
    return S_OK;
}

}  // namespace mfcompat::wic

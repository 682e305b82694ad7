// processThumbnailFrame: the decoded RGB32 frame becomes the upright
// thumbnail in 24-bit BGR, written back into the frame's own buffer.
#include <algorithm>
#include <cstring>

#include "core/geometry.h"
#include "core/safe_release.h"
#include "core/shared_handle.h"
#include "thumbnail/thumbnail_steps.h"
#include "vpp/vpp_adapter.h"

namespace {

// Three planes of 8-bit samples (blue, green, red) one after another, each
// `stride` x `rows`, of which the top-left width x height is the picture.
struct PlanarPicture {
    // Copies of the struct share this memory: assigning one picture to another moves no samples,
    // and the planes are freed with their last holder.
    SharedHandle<uint8_t> memory;
    int32_t stride = 0, rows = 0;
    int32_t width = 0, height = 0;
    // With a stride of 640 and 368 rows, plane 2 starts at byte 471040. The cast comes first so
    // that the whole product is computed in size_t.
    uint8_t* plane(int k) const { return memory.get() + static_cast<size_t>(k) * stride * rows; }
};

// Rounds the sides up to multiples of 16 for the memory but records the true size as the picture:
// 100 x 50 gets planes of 112 x 64, 21504 bytes in all. `out` is filled only on success.
bool allocatePlanes(VideoSize picture, PlanarPicture& out) {
    VideoSize aligned = alignSizeTo16(picture);
    uint64_t bytes = static_cast<uint64_t>(aligned.width) * aligned.height * 3;
    // Refuses an empty picture. The largest frame readLayout lets through, 32768 x 32768, needs
    // 3221225472 bytes and still passes.
    if (bytes == 0 || bytes > UINT32_MAX) return false;
    auto* memory = static_cast<uint8_t*>(_aligned_malloc(static_cast<size_t>(bytes), 16));
    if (!memory) return false;
    // Memory from _aligned_malloc must go back through _aligned_free, hence the handle's own
    // deleter.
    out.memory = SharedHandle<uint8_t>(memory, [](uint8_t* m) { _aligned_free(m); });
    out.stride = aligned.width;
    out.rows = aligned.height;
    out.width = picture.width;
    out.height = picture.height;
    return true;
}

// Only borrows the planes: the picture has to outlive the returned frame. The crop is the true
// size, while the padding shows in the strides alone.
VppFrame describe(const PlanarPicture& picture) {
    VppFrame frame{};
    for (int k = 0; k < 3; ++k) {
        frame.planes[k] = picture.plane(k);
        frame.strides[k] = picture.stride;
    }
    frame.width = picture.width;
    frame.height = picture.height;
    frame.cropWidth = picture.width;
    frame.cropHeight = picture.height;
    frame.format = KVR_FORMAT_BGR_PLANAR;
    return frame;
}

struct FrameLayout {
    UINT32 frameWidth = 0, frameHeight = 0;
    // Counted in pixels, not bytes; visiblePixel multiplies by 4.
    int64_t visibleOffset = 0;
    int32_t visibleWidth = 0, visibleHeight = 0;
    // The visible size with the pixel aspect applied, before any turn.
    VideoSize display;
    int32_t rotation = 0;
    bool mirror = false;  // left to right, after the turn
    // The finished thumbnail's size, with the sides already turned.
    VideoSize output;
};

// An extreme pixel aspect (100:1) or a tiny box would leave a side of one
// pixel or none, which no viewer shows as a picture: sides are kept at two
// pixels at least, but never above the `available` side, so the thumbnail
// still fits into the frame's own buffer.
int32_t atLeastTwo(int32_t side, int32_t available) { return std::max(side, std::min<int32_t>(2, available)); }

// A box that leaves a side below two pixels: that side becomes two and the
// other follows the picture's aspect, within the upright display size and
// within the box (a box side of 0 sets no limit; one below two pixels
// allows two).
VideoSize keepTwoPixels(VideoSize fitted, VideoSize display, VideoSize box) {
    auto limitOf = [](int32_t displaySide, int32_t boxSide) {
        return boxSide > 0 ? std::min(displaySide, std::max(2, boxSide)) : displaySide;
    };
    auto follow = [](int64_t side, int64_t over, int64_t under, int32_t limit) {
        return static_cast<int32_t>(std::clamp<int64_t>(side * over / under, std::min(2, limit), limit));
    };
    const int32_t widthLimit = limitOf(display.width, box.width);
    const int32_t heightLimit = limitOf(display.height, box.height);
    if (fitted.height < 2 && display.height >= 2)
        fitted = {follow(2, display.width, display.height, widthLimit), 2};
    if (fitted.width < 2 && display.width >= 2)
        fitted = {2, follow(2, display.height, display.width, heightLimit)};
    return fitted;
}

HRESULT readLayout(IMFMediaType* type, int32_t maxWidth, int32_t maxHeight, FrameLayout& layout) {
    HRESULT hr = readPackedPair(type, MF_MT_FRAME_SIZE, &layout.frameWidth, &layout.frameHeight);
    if (FAILED(hr)) return hr;
    if (layout.frameWidth < 1 || layout.frameHeight < 1 || layout.frameWidth > 32768 || layout.frameHeight > 32768)
        return MF_E_INVALIDMEDIATYPE;
    UINT32 parNumerator = 0, parDenominator = 0;
    readPackedPair(type, MF_MT_PIXEL_ASPECT_RATIO, &parNumerator, &parDenominator);
    layout.visibleWidth = static_cast<int32_t>(layout.frameWidth);
    layout.visibleHeight = static_cast<int32_t>(layout.frameHeight);
    MFVideoArea aperture{};
    if (SUCCEEDED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&aperture),
                                sizeof aperture, nullptr))) {
        int32_t x = aperture.OffsetX.value, y = aperture.OffsetY.value;
        // An aperture outside the frame would make us read past the buffer.
        if (x < 0 || y < 0 || aperture.Area.cx < 1 || aperture.Area.cy < 1 ||
            x + aperture.Area.cx > static_cast<int32_t>(layout.frameWidth) ||
            y + aperture.Area.cy > static_cast<int32_t>(layout.frameHeight))
            return MF_E_INVALIDMEDIATYPE;
        layout.visibleOffset = static_cast<int64_t>(y) * layout.frameWidth + x;
        layout.visibleWidth = aperture.Area.cx;
        layout.visibleHeight = aperture.Area.cy;
    }
    layout.display = {layout.visibleWidth, layout.visibleHeight};
    auto num = static_cast<int64_t>(static_cast<int32_t>(parNumerator));
    auto den = static_cast<int64_t>(static_cast<int32_t>(parDenominator));
    if (num > den && num > 0) layout.display.height = static_cast<int32_t>(layout.visibleHeight * den / num);
    else if (num < den && den > 0 && num > 0) layout.display.width = static_cast<int32_t>(layout.visibleWidth * num / den);
    layout.display = {atLeastTwo(layout.display.width, layout.visibleWidth),
                      atLeastTwo(layout.display.height, layout.visibleHeight)};
    layout.rotation = static_cast<int32_t>(readUInt32OrZero(type, MF_MT_VIDEO_ROTATION));
#if CORVANE_HAS_VIDEO_MIRROR
    layout.mirror = readUInt32OrZero(type, MFCOMPAT_MT_VIDEO_MIRROR) != 0;
#endif
    if (fitSizeToBox(layout.rotation, layout.display.width, layout.display.height, maxWidth, maxHeight,
                     &layout.output) != 0)
        return E_INVALIDARG;
    bool quarterTurn = layout.rotation == 90 || layout.rotation == 270;
    layout.output = keepTwoPixels(layout.output,
                                  quarterTurn ? VideoSize{layout.display.height, layout.display.width} : layout.display,
                                  VideoSize{maxWidth, maxHeight});
    if (layout.output.width < 1 || layout.output.height < 1) return E_INVALIDARG;
    return S_OK;
}

// Row and x count from the visible corner, but rows lie a full frame width apart, so the hidden
// columns are stepped over.
const uint8_t* visiblePixel(const uint8_t* data, const FrameLayout& layout, int32_t row, int32_t x) {
    return data + (layout.visibleOffset + static_cast<int64_t>(row) * layout.frameWidth + x) * 4;
}

// Works forwards only: each pixel is written at or before the place it is read from, so no unread
// pixel is overwritten. Pixel 1 is read from bytes 4 to 6 and written to bytes 3 to 5.
void packInPlace(uint8_t* data, const FrameLayout& layout) {
    for (int32_t row = 0; row < layout.visibleHeight; ++row)
        for (int32_t x = 0; x < layout.visibleWidth; ++x) {
            const uint8_t* in = visiblePixel(data, layout, row, x);
            uint8_t* out = data + (static_cast<int64_t>(row) * layout.visibleWidth + x) * 3;
            uint8_t b = in[0], g = in[1], r = in[2];
            out[0] = b;
            out[1] = g;
            out[2] = r;
        }
}

// Splits the visible picture into planes; columns and rows beyond it, up to
// the 16-rounded size, repeat the edge samples so that no filter sees
// undefined memory.
void splitIntoPlanes(const uint8_t* data, const FrameLayout& layout, PlanarPicture& planes) {
    const int32_t width = layout.visibleWidth;
    for (int32_t row = 0; row < planes.rows; ++row) {
        // For a picture 50 rows high in planes of 64, rows 50 to 63 all read row 49.
        int32_t sourceRow = row < layout.visibleHeight ? row : layout.visibleHeight - 1;
        const uint8_t* in = visiblePixel(data, layout, sourceRow, 0);
        size_t at = static_cast<size_t>(row) * planes.stride;
        uint8_t* blue = planes.plane(0) + at;
        uint8_t* green = planes.plane(1) + at;
        uint8_t* red = planes.plane(2) + at;
        for (int32_t x = 0; x < width; ++x) {
            blue[x] = in[4 * x];
            green[x] = in[4 * x + 1];
            red[x] = in[4 * x + 2];
        }
        for (int32_t x = width; x < planes.stride; ++x) {
            blue[x] = blue[width - 1];
            green[x] = green[width - 1];
            red[x] = red[width - 1];
        }
    }
}

// Takes just the top-left output size from each plane and leaves the padding behind; the packed
// rows follow each other without gaps, `width` x 3 bytes apart.
void packPlanes(const PlanarPicture& picture, VideoSize output, uint8_t* data) {
    for (int32_t row = 0; row < output.height; ++row) {
        size_t from = static_cast<size_t>(row) * picture.stride;
        const uint8_t* blue = picture.plane(0) + from;
        const uint8_t* green = picture.plane(1) + from;
        const uint8_t* red = picture.plane(2) + from;
        uint8_t* out = data + static_cast<size_t>(row) * output.width * 3;
        for (int32_t x = 0; x < output.width; ++x) {
            out[3 * x] = blue[x];
            out[3 * x + 1] = green[x];
            out[3 * x + 2] = red[x];
        }
    }
}

// Mirrors the packed 24-bit picture left to right, row by row in place.
void mirrorPacked(uint8_t* data, VideoSize picture) {
    for (int32_t row = 0; row < picture.height; ++row) {
        uint8_t* left = data + static_cast<size_t>(row) * picture.width * 3;
        uint8_t* right = left + static_cast<size_t>(picture.width - 1) * 3;
        // The ends move towards each other until they meet: in a row of 5 pixels, 0 swaps with 4
        // and 1 with 3, and pixel 2 stays.
        for (; left < right; left += 3, right -= 3) std::swap_ranges(left, left + 3, right);
    }
}

// The visible picture inside the decoded RGB32 frame, as the scaler reads
// it in place.
VppFrame describePacked(uint8_t* data, const FrameLayout& layout) {
    VppFrame frame{};
    frame.planes[0] = data + layout.visibleOffset * 4;
    frame.strides[0] = static_cast<int32_t>(layout.frameWidth * 4);
    frame.width = layout.visibleWidth;
    frame.height = layout.visibleHeight;
    frame.cropWidth = layout.visibleWidth;
    frame.cropHeight = layout.visibleHeight;
    frame.format = KVR_FORMAT_BGRX_PACKED;
    return frame;
}

// A picture that is scaled is read straight from the decoded frame: the
// scaler's planes come out at the scaled size, and the frame is never
// split into planes at its own size.
HRESULT shapeThroughPlanes(uint8_t* data, const FrameLayout& layout, bool needScale, bool needRotate) {
    PlanarPicture current;
    bool quarterTurn = layout.rotation == 90 || layout.rotation == 270;
    if (needScale) {
        VideoSize scaledSize = quarterTurn ? VideoSize{layout.output.height, layout.output.width} : layout.output;
        if (!allocatePlanes(scaledSize, current)) return E_FAIL;
        VppFrame source = describePacked(data, layout), destination = describe(current);
        if (vppScale(source, destination) < 0) return E_FAIL;
    } else {
        if (!allocatePlanes({layout.visibleWidth, layout.visibleHeight}, current)) return E_FAIL;
        splitIntoPlanes(data, layout, current);
    }
    if (needRotate) {
        PlanarPicture rotated;
        if (!allocatePlanes(layout.output, rotated)) return E_FAIL;
        VppFrame source = describe(current), destination = describe(rotated);
        if (vppRotate(source, destination, layout.rotation) < 0) return E_FAIL;
        current = rotated;
    }
    packPlanes(current, layout.output, data);
    return S_OK;
}

}  // namespace

// Reads the layout before touching the pixels, so an unusable type fails without locking anything.
// The frame is then packed, or scaled and turned, then mirrored and handed to the JPEG writer, and
// the first failure is returned.
HRESULT processThumbnailFrame(IMFMediaType* type, IMFSample* sample, const wchar_t* jpegPath, int32_t maxWidth,
                              int32_t maxHeight) {
    FrameLayout layout;
    HRESULT hr = readLayout(type, maxWidth, maxHeight, layout);
    if (FAILED(hr)) return hr;

    IMFMediaBuffer* buffer = nullptr;
    hr = sample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    DWORD length = 0;
    hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) {
        safeRelease(&buffer);
        return hr;
    }
    {
        // The handle only unlocks; the reference is released after this scope, so the buffer is
        // still alive when Unlock runs.
        SharedHandle<IMFMediaBuffer> locked(buffer, [](IMFMediaBuffer* b) { b->Unlock(); });
        // Checks the whole frame, not just the visible part: 1920 x 1080 needs 8294400 bytes.
        if (static_cast<uint64_t>(length) < static_cast<uint64_t>(layout.frameWidth) * layout.frameHeight * 4) {
            hr = MF_E_INVALID_STREAM_DATA;
        } else {
            int64_t outputArea = static_cast<int64_t>(layout.output.width) * layout.output.height;
            // Areas are compared, not sides, so that a mere quarter turn from 1920 x 1080 to 1080
            // x 1920 does not count as scaling.
            bool needScale = outputArea != static_cast<int64_t>(layout.visibleWidth) * layout.visibleHeight;
            bool needRotate = layout.rotation == 90 || layout.rotation == 180 || layout.rotation == 270;
            if (!needScale && !needRotate) packInPlace(data, layout);
            else hr = shapeThroughPlanes(data, layout, needScale, needRotate);
            // By now the buffer holds the packed and turned output, so mirroring uses the output's
            // size, not the frame's.
            if (SUCCEEDED(hr) && layout.mirror) mirrorPacked(data, layout.output);
            // Written while the buffer is still locked, since `data` is valid only until the
            // unlock.
            if (SUCCEEDED(hr)) hr = writeJpegThumbnail(jpegPath, layout.output.width, layout.output.height, data);
        }
    }
    safeRelease(&buffer);
    return hr;
}

/*
 * Draws a picture in at most two passes: `draw` has `fitted` bring the planes to the target's
 * size, then converts them to RGB at that size. Each pass keeps its libswscale context between
 * calls and rebuilds it when its sizes, format or coding change; a failed rebuild leaves the
 * context null, so the next call tries again. A scaled picture lives in the one `resized` frame,
 * so its planes hold only until the next scaling.
 */
#include "mfplay/picture_scaler.h"

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace mfcompat::mfplay {

namespace {

// The widest block libswscale writes past a row's end, in pixels.
constexpr int kOverrunBlock = 16;

int coefficientsOf(AVColorSpace matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    // An unspecified matrix lands here too and is read as BT.601.
    default: return SWS_CS_ITU601;
    }
}

// Padding counts: a layout with 24 colour bits in a 32-bit pixel gives 4. An unknown format gives
// 0, which `draw` refuses.
int bytesPerPixel(AVPixelFormat format) {
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
    return described ? av_get_padded_bits_per_pixel(described) / 8 : 0;
}

}  // namespace

// Bilinear as SDL drew it. The size changes in Y'CbCr, where libswscale's
// scaling is vectorised, and the colours at the target size, where its
// conversion to RGB is: its scaler's own RGB output is plain C, a third
// slower than both steps together.
bool PictureScaler::prepareResizer(int sourceWidth, int sourceHeight, int width, int height) {
    // `resized` records only the target's size, so the source's size is compared through
    // `resizedFrom`.
    if (resizer && resized->width == width && resized->height == height && resizedFrom.cx == sourceWidth &&
        resizedFrom.cy == sourceHeight)
        return true;
    resizer.reset(sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
    // Unreferencing also resets the frame's format and size, so they are set again before the
    // buffer is allocated.
    av_frame_unref(resized.get());
    resized->format = AV_PIX_FMT_YUV420P;
    resized->width = width;
    resized->height = height;
    if (!resizer || av_frame_get_buffer(resized.get(), 0) < 0) {
        resizer.reset();
        return false;
    }
    resizedFrom = SIZE{sourceWidth, sourceHeight};
    return true;
}

bool PictureScaler::prepareConverter(const Setup& wanted) {
    if (converter && wanted == current) return true;
    current = Setup{};
    converter.reset(sws_getContext(wanted.width, wanted.height, AV_PIX_FMT_YUV420P, wanted.width, wanted.height,
                                   wanted.format, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!converter) return false;
    const int* coefficients = sws_getCoefficients(coefficientsOf(wanted.coding.matrix));
    const int* rgb = sws_getCoefficients(SWS_CS_DEFAULT);
    // The RGB side is full range; brightness 0 and contrast and saturation of 1 << 16 (1.0 in
    // 16.16 fixed point) leave the picture unadjusted.
    if (sws_setColorspaceDetails(converter.get(), coefficients, wanted.coding.fullRange ? 1 : 0, rgb, 1, 0, 1 << 16,
                                 1 << 16) < 0) {
        converter.reset();
        return false;
    }
    // Recorded only once the colours are set, so a half-configured converter is never reused.
    current = wanted;
    return true;
}

// The picture at the target's size: itself, or its planes scaled.
bool PictureScaler::fitted(const PlanarPicture& picture, int width, int height, PlanarPicture& fit) {
    fit = picture;
    if (picture.width == width && picture.height == height) return true;
    if (!prepareResizer(picture.width, picture.height, width, height)) return false;
    if (sws_scale(resizer.get(), picture.planes, picture.strides, 0, picture.height, resized->data,
                  resized->linesize) <= 0)
        return false;
    for (int i = 0; i < 3; ++i) {
        fit.planes[i] = resized->data[i];
        fit.strides[i] = resized->linesize[i];
    }
    fit.width = width;
    fit.height = height;
    return true;
}

bool PictureScaler::draw(const PlanarPicture& picture, const PixelTarget& target) {
    if (picture.width <= 0 || picture.height <= 0 || target.width <= 0 || target.height <= 0) return false;
    const int pixelBytes = bytesPerPixel(target.format);
    PlanarPicture fit;
    // `resized` is tested first because `fitted` writes through it.
    if (pixelBytes <= 0 || !resized || !fitted(picture, target.width, target.height, fit) ||
        !prepareConverter({target.width, target.height, target.format, picture.coding}))
        return false;
    // A width of 1280 is 80 whole blocks and goes straight to the target; 1366 leaves 6 pixels
    // over and takes the staging rows.
    if (target.width % kOverrunBlock == 0) {
        uint8_t* rows[4] = {target.pixels, nullptr, nullptr, nullptr};
        int pitches[4] = {target.pitch, 0, 0, 0};
        return sws_scale(converter.get(), fit.planes, fit.strides, 0, fit.height, rows, pitches) > 0;
    }
    const int rowBytes = target.width * pixelBytes;
    // One spare block holds the overrun: at width 1366 the last block ends at pixel 1376, within
    // the 1382 of a staging row.
    const int stagingPitch = (target.width + kOverrunBlock) * pixelBytes;
    staging.resize(static_cast<size_t>(stagingPitch) * target.height);
    uint8_t* rows[4] = {staging.data(), nullptr, nullptr, nullptr};
    int pitches[4] = {stagingPitch, 0, 0, 0};
    if (sws_scale(converter.get(), fit.planes, fit.strides, 0, fit.height, rows, pitches) <= 0) return false;
    // Rows are copied one by one because the two pitches differ, and only `rowBytes` of each,
    // leaving the spare block behind.
    for (int y = 0; y < target.height; ++y)
        std::memcpy(target.pixels + static_cast<ptrdiff_t>(y) * target.pitch,
                    staging.data() + static_cast<size_t>(y) * stagingPitch, static_cast<size_t>(rowBytes));
    return true;
}

}  // namespace mfcompat::mfplay

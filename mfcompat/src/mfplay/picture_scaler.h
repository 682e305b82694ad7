// A decoded 8-bit 4:2:0 picture scaled and turned into RGB pixels
// (libswscale), straight into the memory that is shown: the window's own
// surface. Matrix and range are the picture's, so BT.709 HD pictures,
// BT.601 SD ones and full-range ones each keep their colours.
//
// libswscale writes whole blocks of 16 pixels a row when it converts at the
// picture's own size, past the end of a row of another width: such rows are
// converted into a buffer of this object first and copied out, so nothing
// beyond the target rectangle (the black bars, the next row, the end of the
// surface) is touched.
//
// Used by one thread at a time; the scalers and buffers are kept between
// pictures of one size and coding.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ffmpeg_handles.h"
#include "colour/colour_path.h"

namespace mfcompat::mfplay {

struct PlanarPicture {
    const uint8_t* planes[3]{};
    int strides[3]{};
    int width = 0;
    int height = 0;
    colour::YuvCoding coding;
};

// The rectangle to fill: `pixels` is its top-left pixel in a surface of
// `pitch` bytes a row, laid out as `format` (a packed RGB layout).
struct PixelTarget {
    uint8_t* pixels = nullptr;
    int pitch = 0;
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

class PictureScaler {
public:
    // False when the scaler cannot be made for these sizes and layouts.
    bool draw(const PlanarPicture& picture, const PixelTarget& target);

private:
    struct Setup {
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        colour::YuvCoding coding;
        bool operator==(const Setup&) const = default;
    };
    bool fitted(const PlanarPicture& picture, int width, int height, PlanarPicture& fit);
    bool prepareResizer(int sourceWidth, int sourceHeight, int width, int height);
    bool prepareConverter(const Setup& wanted);

    ff::ScalerPtr resizer;  // Y'CbCr to Y'CbCr at the target's size
    SIZE resizedFrom{};
    ff::FramePtr resized = ff::newFrame();
    ff::ScalerPtr converter;  // Y'CbCr to RGB at the target's size
    Setup current;
    std::vector<uint8_t> staging;  // rows of a width libswscale overruns
};

}  // namespace mfcompat::mfplay

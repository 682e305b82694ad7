/*
 * Works out the frame a decoded picture is stored in: planLayout pads the visible size to what the
 * codec and pixel format need, and frameBytes and defaultStride compute from that padded size, not
 * from the visible one.
 */
#include "readwrite/source_layout.h"

#include <cstdint>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "codec/subtypes.h"

namespace mfcompat::source {

VideoLayout planLayout(REFGUID subtype, AVCodecID codec, int width, int height) {
    VideoLayout layout;
    layout.subtype = subtype;
    layout.pixelFormat = outputPixelFormat(subtype);
    layout.visibleWidth = width;
    layout.visibleHeight = height;
    bool macroblocks = codec == AV_CODEC_ID_H264;
    // Rounds up to whole macroblocks: a height of 1080 gives 1095 / 16 * 16 = 1088, while 720
    // stays 720.
    layout.frameWidth = macroblocks ? (width + 15) / 16 * 16 : width;
    layout.frameHeight = macroblocks ? (height + 15) / 16 * 16 : height;
    // Chroma-subsampled layouts need even sizes to hold every chroma sample.
    if (layout.pixelFormat != AV_PIX_FMT_BGRA) {
        layout.frameWidth += layout.frameWidth & 1;
        // YUYV shares chroma between neighbours in a row only, so its height may stay odd.
        if (layout.pixelFormat != AV_PIX_FMT_YUYV422) layout.frameHeight += layout.frameHeight & 1;
    }
    return layout;
}

DWORD frameBytes(const VideoLayout& layout) {
    int bytes = av_image_get_buffer_size(layout.pixelFormat, layout.frameWidth, layout.frameHeight, 1);
    return bytes > 0 ? static_cast<DWORD>(bytes) : 0;
}

LONG defaultStride(const VideoLayout& layout) {
    switch (layout.pixelFormat) {
    case AV_PIX_FMT_BGRA: return layout.frameWidth * 4;
    case AV_PIX_FMT_YUYV422: return layout.frameWidth * 2;
    default: return layout.frameWidth;
    }
}

}  // namespace mfcompat::source

// The frame the source reader fills with a decoded picture: which
// uncompressed layout, the decoder's frame size (coded size) and the
// picture in its top-left corner.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

#include "mfcompat/mfobjects.h"

namespace mfcompat::source {

// An uncompressed video format the reader can deliver, and the frame it
// fills: the decoder's frame (coded size), with the picture top-left.
struct VideoLayout {
    GUID subtype = GUID_NULL;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int frameWidth = 0;
    int frameHeight = 0;
    int visibleWidth = 0;
    int visibleHeight = 0;
};

// The frame a decoder of `codec` fills for a picture of width x height:
// H.264 decoders work in 16x16 macroblocks and report the padded frame.
VideoLayout planLayout(REFGUID subtype, AVCodecID codec, int width, int height);
// Bytes of one frame and the default stride of its first plane.
DWORD frameBytes(const VideoLayout& layout);
LONG defaultStride(const VideoLayout& layout);

}  // namespace mfcompat::source

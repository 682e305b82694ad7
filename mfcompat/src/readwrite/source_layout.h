// The frame the source reader fills with a decoded picture: which
// uncompressed layout, the decoder's frame size (coded size) and the
// picture in its top-left corner; or, where the caller asked for another
// size, the picture scaled to fill exactly that frame.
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
    // The decoder's picture, which fills the visible area: the same size
    // unless the layout is resized.
    int decodedWidth = 0;
    int decodedHeight = 0;
    bool resized() const { return decodedWidth != visibleWidth || decodedHeight != visibleHeight; }
};

// The frame a decoder of `codec` fills for a picture of width x height:
// H.264 decoders work in 16x16 macroblocks and report the padded frame.
VideoLayout planLayout(REFGUID subtype, AVCodecID codec, int width, int height);
// `planned` with its picture scaled to fill a frame of width x height
// (RGB32 only: the one layout without chroma samples to keep even).
VideoLayout resizeLayout(const VideoLayout& planned, int width, int height);
// Bytes of one frame and the default stride of its first plane.
DWORD frameBytes(const VideoLayout& layout);
LONG defaultStride(const VideoLayout& layout);

}  // namespace mfcompat::source

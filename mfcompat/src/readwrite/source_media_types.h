// Media types of the source reader: what a container stream is (its native
// type) and what the reader delivers once it decodes (an uncompressed
// video type with the decoder's frame geometry).
#pragma once

#include <vector>

#include "readwrite/source_ffmpeg.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mfobjects.h"

namespace mfcompat::source {

// The Media Foundation subtype for a stream's codec (a FOURCC subtype from
// the codec tag for codecs the platform has no name for).
GUID nativeSubtype(const AVCodecParameters* codec);

// The codec behind a native type's subtype: the inverse of nativeSubtype
// (PCM and float by their sample size); AV_CODEC_ID_NONE when unknown.
AVCodecID codecOfNativeType(IMFMediaType* type);

// Parameter sets of an avcC record as start-code separated NAL units, the
// form Media Foundation's H.264 types carry; empty for anything else.
std::vector<UINT8> annexBFromAvcC(const uint8_t* data, int size);

// The named compressed subtypes of audio or video streams that the linked
// libavcodec can decode.
std::vector<GUID> decodableSubtypes(bool video);

// How the stored picture is shown, from the container's display matrix as
// ffmpeg's autorotation reads it: turned clockwise by `turn` (0, 90, 180,
// 270; MF_MT_VIDEO_ROTATION), then, when `mirror` is set, mirrored left to
// right (MFCOMPAT_MT_VIDEO_MIRROR). Every matrix that maps the picture
// onto its own rectangle is one of these eight; a turn by another angle is
// rounded to the nearest quarter.
struct Orientation {
    UINT32 turn = 0;
    bool mirror = false;
};
Orientation orientationOf(const int32_t matrix[9]);
Orientation orientationOf(const AVStream* stream);

// Matrix and range of the decoded pictures, from the stream's tags; an
// untagged matrix is BT.709 for HD sizes, BT.601 below.
bool isHd(int width, int height);

// The native type of an audio or video stream.
ComPtr<IMFMediaType> makeNativeType(AVFormatContext* format, AVStream* stream);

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

// The pixel format behind an uncompressed subtype a stream may store (the
// reader's outputs and a few more), or AV_PIX_FMT_NONE.
AVPixelFormat storedPixelFormat(REFGUID subtype);
// The pixel format behind an uncompressed subtype the reader converts to,
// or AV_PIX_FMT_NONE.
AVPixelFormat outputPixelFormat(REFGUID subtype);
// The frame a decoder of `codec` fills for a picture of width x height:
// H.264 decoders work in 16x16 macroblocks and report the padded frame.
VideoLayout planLayout(REFGUID subtype, AVCodecID codec, int width, int height);
// Bytes of one frame and the default stride of its first plane.
DWORD frameBytes(const VideoLayout& layout);
LONG defaultStride(const VideoLayout& layout);

// The current type for decoded video: the layout plus what carries over
// from the native type (frame rate, aspect ratio, interlacing, rotation,
// colour description).
ComPtr<IMFMediaType> makeDecodedVideoType(const VideoLayout& layout, IMFMediaType* native);

}  // namespace mfcompat::source

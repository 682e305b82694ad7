// The one table between FFmpeg's codecs and pixel formats and Media
// Foundation's subtypes: the source names its streams' native types by it,
// the decoders find their codec by it, the registry lists what the linked
// libavcodec decodes. Pure functions over constant tables; any thread.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include "mfcompat/mfobjects.h"

namespace mfcompat {

// The Media Foundation subtype for a stream's codec (a FOURCC subtype from
// the codec tag for codecs the platform has no name for).
GUID nativeSubtype(const AVCodecParameters* codec);

// The codec behind a native type's subtype: the inverse of nativeSubtype
// (PCM and float by their sample size); AV_CODEC_ID_NONE when unknown.
AVCodecID codecOfNativeType(IMFMediaType* type);
// The named compressed subtypes of audio or video streams that the linked
// libavcodec can decode.
std::vector<GUID> decodableSubtypes(bool video);

// The pixel format behind an uncompressed subtype a stream may store (the
// reader's outputs and a few more), or AV_PIX_FMT_NONE.
AVPixelFormat storedPixelFormat(REFGUID subtype);
// The pixel format behind an uncompressed subtype the reader converts to,
// or AV_PIX_FMT_NONE.
AVPixelFormat outputPixelFormat(REFGUID subtype);

}  // namespace mfcompat

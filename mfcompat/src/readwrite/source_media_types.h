// Media types of the source reader: what a container stream is (its native
// type) and what the reader delivers once it decodes (an uncompressed
// video type with the decoder's frame geometry).
#pragma once

#include "mfcompat/comptr.h"
#include "mfcompat/mfobjects.h"
#include "readwrite/source_ffmpeg.h"
#include "readwrite/source_layout.h"

namespace mfcompat::source {

// The native type of an audio or video stream.
ComPtr<IMFMediaType> makeNativeType(AVFormatContext* format, AVStream* stream);

// The current type for decoded video: the layout plus what carries over
// from the native type (frame rate, aspect ratio, interlacing, rotation,
// colour description).
ComPtr<IMFMediaType> makeDecodedVideoType(const VideoLayout& layout, IMFMediaType* native);

}  // namespace mfcompat::source

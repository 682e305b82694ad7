// The platform's audio and video decoders: a libavcodec decoder for one
// container stream, as a synchronous transform (mft/sync_transform.h).
//
// Input: the stream's native type and its packets as samples (sample time
// the presentation time, MFSampleExtension_DecodeTimestamp the decode time,
// CleanPoint on key frames; all in 100 ns).
// Output, video: the decoder's pictures in their own pixel format, wrapped
// without a copy (mft/frame_buffer.h); the type is uncompressed video with
// the stream's frame size, rate, pixel aspect, rotation and colour
// description (I420 or NV12 subtypes where the format is one of those).
// Output, audio: 32-bit float interleaved at the stream's rate and channel
// count (MFAudioFormat_Float), times from the decoded frames.
//
// Damaged packets are dropped and decoding goes on, as players do; a stream
// whose packets were mostly rejected (more than half of them, or every one)
// makes the drain fail with MF_E_INVALID_STREAM_DATA, so that a corrupt file
// is not reported as transcoded.
//
// Threading: as every synchronous transform; libavcodec runs its own
// threads for video.
#pragma once

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

struct AVStream;

namespace mfcompat {

// MF_E_TOPO_CODEC_NOT_FOUND when libavcodec cannot decode the stream.
HRESULT createDecoderTransform(const AVStream* stream, IMFMediaType* nativeType, ComPtr<IMFTransform>& decoder);

}  // namespace mfcompat

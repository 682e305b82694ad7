// The platform's audio and video decoders: a libavcodec decoder for one
// container stream, as a synchronous transform (mft/sync_transform.h).
//
// Input: a stream's native type and its packets as samples (sample time
// the presentation time, MFSampleExtension_DecodeTimestamp the decode time,
// CleanPoint on key frames; all in 100 ns). A sample marked
// MFCompatSampleExtension_ReferenceOnly is decoded and its output dropped,
// as are pictures that end before 0, where the presentation starts.
// Pictures carry the type's pixel aspect where the container stated it
// (MFCompat_MT_ContainerPixelAspect), else the one their bitstream gives.
// Output, video: MFVideoFormat_I420 with the stream's frame size, rate,
// pixel aspect, rotation, mirror and colour description. 8-bit 4:2:0 pictures are
// wrapped without a copy (mft/frame_buffer.h); pictures of other layouts
// are converted to 8-bit I420 first, keeping their range and tags.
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

#include "mfcompat/mftransform.h"

namespace mfcompat {

// Categories MFT_CATEGORY_VIDEO_DECODER and MFT_CATEGORY_AUDIO_DECODER. The
// input type says everything the decoder needs: the codec by its subtype
// (the named ones, a FOURCC of a codec tag, or PCM by its sample size), the
// setup bytes in MF_MT_MPEG_SEQUENCE_HEADER (video) or MF_MT_USER_DATA
// (audio; for AAC after the HEAACWAVEINFO fields), the frame size and rate
// or the sample rate, channels and block alignment. SetInputType opens the
// decoder and answers MF_E_INVALIDMEDIATYPE when libavcodec cannot decode
// the stream. H.264 types with Annex B parameter sets (the native types of
// the platform's sources) take packets with start codes or, as MP4 and
// Matroska store them, with 4-byte NAL lengths.
HRESULT createVideoDecoder(REFIID riid, void** object);
HRESULT createAudioDecoder(REFIID riid, void** object);

}  // namespace mfcompat

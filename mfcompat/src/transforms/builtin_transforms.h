// The transforms this platform ships. Each creator makes a new transform
// with one reference for the caller; the registry (MFTEnumEx) lists them
// after the locally registered ones.
#pragma once

#include "mfcompat/mftransform.h"

namespace mfcompat {

// Category MFT_CATEGORY_VIDEO_ENCODER: NV12/I420/IYUV/YV12/YUY2 in, H.264 out (x264).
HRESULT createH264Encoder(REFIID riid, void** object);
// Category MFT_CATEGORY_AUDIO_ENCODER: 16-bit PCM in, AAC-LC out (libavcodec).
HRESULT createAacEncoder(REFIID riid, void** object);
// Categories MFT_CATEGORY_VIDEO_DECODER / MFT_CATEGORY_AUDIO_DECODER: the
// compressed subtypes libavcodec decodes in, decoded pictures / float PCM
// out (mft/decoder_transform.h).
HRESULT createVideoDecoder(REFIID riid, void** object);
HRESULT createAudioDecoder(REFIID riid, void** object);
// Category MFT_CATEGORY_VIDEO_PROCESSOR: any decoded picture in, I420 of
// the output type's size out, upright and fitted (libswscale).
HRESULT createVideoProcessor(REFIID riid, void** object);
// Category MFT_CATEGORY_VIDEO_EFFECT: uncompressed video in, the same
// pictures at the output type's constant frame rate out.
HRESULT createFrameRateConverter(REFIID riid, void** object);
// Category MFT_CATEGORY_AUDIO_EFFECT: 16-bit or float PCM in, 16-bit PCM at
// the output type's rate and channels out (libswresample).
HRESULT createAudioResampler(REFIID riid, void** object);

}  // namespace mfcompat

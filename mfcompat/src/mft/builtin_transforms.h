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

}  // namespace mfcompat

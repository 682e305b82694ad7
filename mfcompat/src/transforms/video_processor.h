// The video processor: any decoded picture into I420 of the output type's
// frame size, keeping the picture's display shape.
//
// Input: uncompressed video (pictures from the platform's decoders, read
// in place, or packed I420/NV12 samples). The input type's
// MF_MT_PIXEL_ASPECT_RATIO (the stream's, as the source reads it; the
// aspect a decoded picture carries only when the type has none),
// MF_MT_VIDEO_ROTATION (clockwise degrees that make it upright) and
// MFCOMPAT_MT_VIDEO_MIRROR (mirrored left to right after the turn) decide
// the display shape; MF_MT_YUV_MATRIX and MF_MT_VIDEO_NOMINAL_RANGE (or the
// picture's own tags; untagged HD is BT.709, smaller BT.601) its colours;
// HDR and wide-gamut pictures (by their tags, or the type's
// MF_MT_TRANSFER_FUNCTION and MF_MT_VIDEO_PRIMARIES) are mapped into SDR
// BT.709 by the colour path (colour/colour_path.h).
// Interlaced pictures (by their own flag, or for packed samples the type's
// MF_MT_INTERLACE_MODE) are deinterlaced first (transforms/deinterlacer.h).
// Output: MFVideoFormat_I420, progressive, square pixels, SDR BT.709
// limited range (the type says so), the upright picture fitted into the frame as
// ffmpeg's scale filter fits it and centred, black bars where the aspects
// differ; never stretched. Times are the input's.
#pragma once

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace mfcompat {

// Created through the registry (mft/builtin_transforms.h).

// Where the picture lands in the output frame: centred, the first bar the
// narrower by one sample when the two cannot be equal (offsets may be odd).
struct FittedPicture {
    int x = 0, y = 0, width = 0, height = 0;
};
// A stored picture of width x height with pixel aspect num/den, turned by
// `rotation` degrees, fitted into an outWidth x outHeight frame.
FittedPicture fitPicture(int width, int height, UINT32 aspectNum, UINT32 aspectDen, UINT32 rotation, int outWidth,
                         int outHeight);

}  // namespace mfcompat

// The colour of decoded pictures (matrix, range, transfer, primaries), from a
// stream's tags.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include "mfcompat/mfobjects.h"

namespace mfcompat::source {

// Matrix and range of the decoded pictures, from the stream's tags; an
// untagged matrix is BT.709 for HD sizes, BT.601 below.
bool isHd(int width, int height);
MFVideoTransferMatrix matrixOf(AVColorSpace space, int width, int height);
// Transfer and primaries as the stream tags them; Unknown when untagged.
MFVideoTransferFunction transferOf(AVColorTransferCharacteristic transfer);
MFVideoPrimaries primariesOf(AVColorPrimaries primaries);
// The container's light level and mastering display (HDR10's static
// metadata) as MF_MT_MAX_LUMINANCE_LEVEL and MF_MT_MAX_MASTERING_LUMINANCE.
void describeLightLevels(IMFMediaType* type, const AVStream* stream);

}  // namespace mfcompat::source

// How a stream's stored picture is shown, from the container's display
// matrix.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "mfcompat/wintypes.h"

namespace mfcompat::source {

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

}  // namespace mfcompat::source

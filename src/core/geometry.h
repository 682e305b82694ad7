// Size and bitrate rules shared by the pipeline, the thumbnail maker and the
// transcoder. Pure functions; their exact integer and single-precision
// arithmetic is part of the contract, since the sizes become encoded frame
// sizes and the bitrate a stream attribute.
#pragma once

#include <cstdint>

struct VideoSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Each side rounded up to a multiple of 16 (0 stays 0).
VideoSize alignSizeTo16(VideoSize size);

// Fits the source, turned by `rotation` (only exactly 90 and 270 swap the
// sides), into the box without enlarging it and keeping its aspect; a box
// side of 0 means no limit. The fitted size goes to *fitted in the turned
// orientation. Returns 0, or -1 (and 0 x 0) when the turned source has a
// side below 1 or the box a negative side.
int32_t fitSizeToBox(int32_t rotation, int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth,
                     int32_t boxHeight, VideoSize* fitted);

// H.264 target bitrate in bits per second for a picture size and frame rate:
// 1.8 Mbit/s at 1280x720 and 30 frames per second, scaled by
// r^(0.8 + 0.025 log2 r) for r pixels relative to 1280x720 and by the square
// root of the frame rate over 30. Returns 0 for sizes below 1.
int32_t computeTargetBitrate(int32_t width, int32_t height, float frameRate);

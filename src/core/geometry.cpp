/*
 * Picture sizes and bitrates by plain arithmetic, without shared state.
 */
#include "core/geometry.h"

#include <cmath>

static int32_t alignTo16(int32_t value) {
    if (value % 16 == 0) return value;
    // Rounds up: 1080 / 16 is 67, so the result is 68 * 16 = 1088.
    return (value / 16 + 1) * 16;
}

VideoSize alignSizeTo16(VideoSize size) { return {alignTo16(size.width), alignTo16(size.height)}; }

int32_t fitSizeToBox(int32_t rotation, int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth,
                     int32_t boxHeight, VideoSize* fitted) {
    bool quarterTurn = rotation == 90 || rotation == 270;
    int64_t w = quarterTurn ? sourceHeight : sourceWidth;
    int64_t h = quarterTurn ? sourceWidth : sourceHeight;
    if (w < 1 || h < 1 || boxWidth < 0 || boxHeight < 0) {
        *fitted = {};
        return -1;
    }
    // A box side of 0 sets no limit, and one larger than the picture is cut to it, so nothing is
    // enlarged.
    int64_t bw = (boxWidth == 0 || boxWidth > w) ? w : boxWidth;
    int64_t bh = (boxHeight == 0 || boxHeight > h) ? h : boxHeight;
    double widthRatio = static_cast<double>(w) / static_cast<double>(bw);
    double heightRatio = static_cast<double>(h) / static_cast<double>(bh);
    // The side that must shrink more decides. 1920x1080 in a 1280x1280 box has ratios 1.5 and 1,
    // giving 1280 by 1280 * 1080 / 1920 = 720.
    if (widthRatio > heightRatio) {
        *fitted = {static_cast<int32_t>(bw), static_cast<int32_t>(bw * h / w)};
    } else {
        *fitted = {static_cast<int32_t>(bh * w / h), static_cast<int32_t>(bh)};
    }
    return 0;
}

int32_t computeTargetBitrate(int32_t width, int32_t height, float frameRate) {
    if (width < 1 || height < 1) return 0;
    // Products of sizes the callers allow fit in 32 bits; the wide product
    // only keeps larger inputs defined.
    int64_t pixels = static_cast<int64_t>(width) * height;
    float x = static_cast<float>(pixels) / 921600.0f;
    // This is 0.8 + 0.025 * log2(x). At 1280x720 x is 1 and the size factor 1, so 30 frames per
    // second give 1800000.
    float exponent = (static_cast<float>(std::log10(static_cast<double>(x))) * 0.025f) /
                         static_cast<float>(std::log10(2.0)) +
                     0.8f;
    float sizeFactor = static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(exponent)));
    // A square root: doubling the frame rate raises the bitrate about 1.41 times.
    float rateFactor = static_cast<float>(std::pow(static_cast<double>(frameRate / 30.0f), 0.5));
    float bitrate = sizeFactor * (rateFactor * 1800000.0f);
    // Written as a negation so that NaN, as from a negative frame rate, enters too and returns 0;
    // too large a value is capped.
    if (!(bitrate < 2147483647.0f)) return bitrate > 0 ? INT32_MAX : 0;
    return static_cast<int32_t>(bitrate);
}

/*
 * Reduces a display matrix to a quarter turn and an optional mirror: the stream overload fetches
 * the matrix from the side data, and the array overload classifies it by angle and entry signs.
 */
#include "readwrite/source_orientation.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

namespace mfcompat::source {

Orientation orientationOf(const int32_t m[9]) {
    const double counterClockwise = av_display_rotation_get(m);
    if (std::isnan(counterClockwise)) return {};
    double clockwise = -std::round(counterClockwise);
    // Wraps the angle to 0 to 359: -90 becomes 270, and 360 becomes 0.
    clockwise -= 360 * std::floor(clockwise / 360 + 0.9 / 360);
    auto near = [&](double angle) { return std::fabs(clockwise - angle) < 1.0; };
    // A mirrored matrix reads as a turn with one axis reversed: which axis,
    // the signs of its entries say (as ffmpeg picks transpose or flips).
    if (near(90)) return {90, m[3] > 0};
    if (near(270)) return {270, m[3] < 0};
    if (near(180)) {
        const bool left = m[0] < 0, upside = m[4] < 0;
        if (left && upside) return {180, false};
        if (left) return {0, true};
        return upside ? Orientation{180, true} : Orientation{};
    }
    // An upside-down flip equals a half turn followed by a left-right mirror.
    if (std::fabs(clockwise) < 1.0) return m[4] < 0 ? Orientation{180, true} : Orientation{};
    // Picks the nearest quarter: 100 gives 90, while 350 rounds to four quarters and wraps to 0.
    long quarters = std::lround(clockwise / 90.0);
    return {static_cast<UINT32>(((quarters * 90) % 360 + 360) % 360), false};
}

Orientation orientationOf(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return {};
    int32_t m[9];
    std::memcpy(m, matrix, sizeof m);
    return orientationOf(m);
}

}  // namespace mfcompat::source

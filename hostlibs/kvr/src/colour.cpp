/*
 * Converts rows of pixels between B, G, R and Y, Cb, Cr in integers: weights scaled by 65536, half
 * a unit added for rounding, a shift by 16, then a clamp to a byte.
 */
#include "colour.h"

#include <algorithm>

namespace kvr {
namespace {

// 16-bit fixed-point BT.601 coefficients for 8-bit limited range (luma
// 16..235, chroma 16..240). The chroma rows sum to zero so greys stay grey.
constexpr int kHalf = 1 << 15;

uint8_t clampByte(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

void bgrToYuvRow(const uint8_t* b, const uint8_t* g, const uint8_t* r, int width, uint8_t* y, uint8_t* cb,
                 uint8_t* cr) {
    for (int x = 0; x < width; ++x) {
        const int B = b[x], G = g[x], R = r[x];
        // White (255, 255, 255) sums to 15433764 with offset and rounding, which shifts down to
        // 235; black gives 16.
        y[x] = clampByte((16829 * R + 33039 * G + 6416 * B + (16 << 16) + kHalf) >> 16);
        cb[x] = clampByte((-9714 * R - 19070 * G + 28784 * B + (128 << 16) + kHalf) >> 16);
        cr[x] = clampByte((28784 * R - 24103 * G - 4681 * B + (128 << 16) + kHalf) >> 16);
    }
}

void yuvToBgrRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* b, uint8_t* g,
                 uint8_t* r) {
    for (int x = 0; x < width; ++x) {
        // The rounding half is included here once for all three channels. Y below 16 makes this
        // negative, which the clamp turns into 0.
        const int luma = 76309 * (y[x] - 16) + kHalf;
        const int u = cb[x] - 128, v = cr[x] - 128;
        r[x] = clampByte((luma + 104597 * v) >> 16);
        g[x] = clampByte((luma - 25675 * u - 53279 * v) >> 16);
        b[x] = clampByte((luma + 132201 * u) >> 16);
    }
}

}  // namespace kvr

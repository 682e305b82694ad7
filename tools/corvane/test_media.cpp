/*
 * Computes picture and sound purely from frame and sample indexes, keeping no state between calls,
 * so any frame or block can be made alone and in any order.
 */
#include "test_media.h"

#include <cmath>

void drawTestFrame(int width, int height, int frameIndex, std::vector<uint8_t>& frame) {
    // A quarter-size U and V plane add half the luma size: 640x360 takes 345600 bytes.
    frame.resize(static_cast<size_t>(width) * height * 3 / 2);
    uint8_t* y = frame.data();
    const size_t w = static_cast<size_t>(width);
    uint8_t* u = y + w * height;
    uint8_t* v = u + (w / 2) * (height / 2);
    int boxSize = height / 4;
    // At 640x360 the box is 90 wide and wraps at 550, so frame 70 puts it at 560 % 550 = 10. A
    // picture no wider than the box uses modulo 1, which avoids a division by zero.
    int boxX = (frameIndex * 8) % (width > boxSize ? width - boxSize : 1);
    int boxY = height / 2 - boxSize / 2;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            // Diagonal bands drift with time; fine checks at the top show detail.
            uint8_t luma = static_cast<uint8_t>(16 + ((col + row + frameIndex * 4) % 220));
            if (row < height / 8) luma = ((col / 2 + row / 2) % 2) ? 235 : 16;
            bool inBox = col >= boxX && col < boxX + boxSize && row >= boxY && row < boxY + boxSize;
            y[row * w + col] = inBox ? 235 : luma;
        }
    }
    for (int row = 0; row < height / 2; ++row) {
        for (int col = 0; col < width / 2; ++col) {
            u[row * (w / 2) + col] = static_cast<uint8_t>(128 + 100 * std::sin((col + frameIndex) * 0.02));
            v[row * (w / 2) + col] = static_cast<uint8_t>(128 + 100 * std::cos((row + frameIndex) * 0.03));
        }
    }
}

void makeToneBlock(int sampleRate, int channels, int64_t first, int count, std::vector<int16_t>& block) {
    block.resize(static_cast<size_t>(count) * channels);
    for (int i = 0; i < count; ++i) {
        // Time counts from the absolute sample index, so consecutive blocks join without a jump in
        // phase.
        double t = static_cast<double>(first + i) / sampleRate;
        for (int c = 0; c < channels; ++c)
            block[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440.0 * (c + 1) * t));
    }
}

// The built-in moving test picture and tone of the sample host.
#pragma once

#include <cstdint>
#include <vector>

// One I420 frame (Y, U, V planes packed) of a moving, detailed pattern.
void drawTestFrame(int width, int height, int frameIndex, std::vector<uint8_t>& frame);
// `count` interleaved 16-bit samples per channel of a tone starting at sample `first`.
void makeToneBlock(int sampleRate, int channels, int64_t first, int count, std::vector<int16_t>& block);

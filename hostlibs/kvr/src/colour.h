// BT.601 limited-range conversion between full-resolution planes, row by row.
// Pure functions; rows of different calls may run on different threads.
#pragma once

#include <cstdint>

namespace kvr {

// Y, Cb, Cr (all at full resolution) from blue, green, red.
void bgrToYuvRow(const uint8_t* b, const uint8_t* g, const uint8_t* r, int width, uint8_t* y, uint8_t* cb,
                 uint8_t* cr);

// Blue, green, red from Y, Cb, Cr (all at full resolution).
void yuvToBgrRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* b, uint8_t* g,
                 uint8_t* r);

}  // namespace kvr

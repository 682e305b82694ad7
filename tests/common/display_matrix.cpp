/*
 * Patches a track header where it lies in the file's bytes. The whole file is read, each matching
 * box is overwritten at its fixed offsets, and the result goes back at the same length.
 */
#include "common/display_matrix.h"

#include <cstdint>
#include <cstring>

#include "common/test_support.h"

namespace testsupport {

namespace {

uint32_t readBig32(const uint8_t* at) {
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
}

void writeBig32(uint8_t* at, int32_t value) {
    auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
}

}  // namespace

bool setDisplayMatrix(const std::string& mp4, DisplayMatrix matrix) {
    std::vector<uint8_t> bytes = readFile(mp4);
    bool written = false;
    // Every 'tkhd' box whose track has a picture size (sound tracks have none).
    for (size_t at = 4; at + 4 <= bytes.size(); ++at) {
        if (std::memcmp(&bytes[at], "tkhd", 4) != 0) continue;
        const uint8_t* box = &bytes[at + 4];
        // Counted from the version byte, the matrix starts at 40; version 1 has 64-bit times and
        // duration, three fields 4 bytes longer, hence 52.
        const size_t matrixAt = at + 4 + (box[0] == 1 ? 52 : 40);
        if (matrixAt + 44 > bytes.size() || readBig32(&bytes[matrixAt + 36]) == 0) continue;
        // Entries are 16.16 fixed point, so -1 is stored as 0xFFFF0000; the last is 2.30.
        const int32_t one = 1 << 16, w = 1 << 30;
        const int32_t entries[9] = {matrix.a * one, matrix.b * one, 0, matrix.c * one, matrix.d * one, 0, 0, 0, w};
        for (int i = 0; i < 9; ++i) writeBig32(&bytes[matrixAt + 4 * i], entries[i]);
        written = true;
    }
    return written && writeFile(mp4, bytes);
}

}  // namespace testsupport

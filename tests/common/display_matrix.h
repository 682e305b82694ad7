// Gives an MP4 file's video track another display matrix, as phones and
// editors write them (turned, mirrored or both), by rewriting the matrix of
// its track header in place: this ffmpeg writes only pure turns itself.
#pragma once

#include <string>

namespace testsupport {

// The matrix's upper-left 2x2 part, each entry -1, 0 or 1 (the matrix maps
// a stored point (x, y) to (a x + c y, b x + d y)); the translation is
// cleared. False when the file has no video track header.
struct DisplayMatrix {
    int a = 1, b = 0, c = 0, d = 1;
};
bool setDisplayMatrix(const std::string& mp4, DisplayMatrix matrix);

}  // namespace testsupport

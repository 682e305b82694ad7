#include "rotate.h"

#include <algorithm>
#include <cstring>

namespace kvr {
namespace {

// Tiles keep both the rows read and the rows written in cache for the
// odd turns, where one walks the other's columns.
constexpr int kTile = 64;

// Along one destination row, the source samples read are evenly spaced:
// destination column x of that row reads origin[x * step].
struct SourceWalk {
    const uint8_t* origin;
    ptrdiff_t step;
};

SourceWalk walkFor(const ConstPlane& s, int quarterTurns, int row) {
    const ptrdiff_t lastRow = ptrdiff_t(s.height - 1) * s.stride;
    switch (quarterTurns) {
    case 1: return {s.data + lastRow + row, -s.stride};                     // dst(x,y) = src(y, h-1-x)
    case 2: return {s.data + lastRow - row * s.stride + (s.width - 1), -1};  // dst(x,y) = src(w-1-x, h-1-y)
    case 3: return {s.data + (s.width - 1 - row), s.stride};                // dst(x,y) = src(w-1-y, x)
    default: return {s.data + row * s.stride, 1};
    }
}

void copyRows(const ConstPlane& s, const Plane& d, int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) std::memcpy(d.data + y * d.stride, s.data + y * s.stride, d.width);
}

void walkRows(const ConstPlane& s, const Plane& d, int quarterTurns, int firstRow, int endRow) {
    for (int y0 = firstRow; y0 < endRow; y0 += kTile) {
        const int y1 = std::min(endRow, y0 + kTile);
        for (int x0 = 0; x0 < d.width; x0 += kTile) {
            const int x1 = std::min(d.width, x0 + kTile);
            for (int y = y0; y < y1; ++y) {
                const SourceWalk walk = walkFor(s, quarterTurns, y);
                uint8_t* out = d.data + y * d.stride;
                for (int x = x0; x < x1; ++x) out[x] = walk.origin[x * walk.step];
            }
        }
    }
}

}  // namespace

Size turnedSize(Size picture, int quarterTurns) {
    if (quarterTurns % 2) return {picture.height, picture.width};
    return picture;
}

void rotateRows(const ConstPlane& source, const Plane& destination, int quarterTurns, int firstRow, int endRow) {
    if (quarterTurns == 0) return copyRows(source, destination, firstRow, endRow);
    walkRows(source, destination, quarterTurns, firstRow, endRow);
}

}  // namespace kvr

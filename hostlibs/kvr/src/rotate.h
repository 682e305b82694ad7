// Quarter-turn rotation of one 8-bit plane. Pure; rows of the destination
// split between threads write disjoint memory.
#pragma once

#include "frame.h"

namespace kvr {

// Size of a w x h picture after `quarterTurns` (0..3) clockwise turns.
Size turnedSize(Size picture, int quarterTurns);

// Writes destination rows [firstRow, endRow) of `source` turned clockwise by
// `quarterTurns` (0..3); the destination window has the turned size.
void rotateRows(const ConstPlane& source, const Plane& destination, int quarterTurns, int firstRow, int endRow);

}  // namespace kvr

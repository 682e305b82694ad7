// Geometry and sanity checks of the VppFrame records the callers hand in.
// Everything here is pure: no state, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvr/kvr.h"

namespace kvr {

// Sides beyond this are refused: they would only come from a corrupt record,
// and keeping them bounded keeps every offset well inside ptrdiff_t.
inline constexpr int kMaxSide = 1 << 15;
inline constexpr int kPlaneCount = 3;

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A read-only window onto one plane; data points at the window's first
// sample (its first pixel in a packed plane, whose width counts pixels).
struct ConstPlane {
    const uint8_t* data = nullptr;
    ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

struct Plane {
    uint8_t* data = nullptr;
    ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

bool isKnownFormat(int32_t format);
int planeCountOf(int32_t format);
// Bytes one sample of a plane takes (a whole pixel for packed formats).
int bytesPerSample(int32_t format);

// Size of plane `index` of a width x height picture. I420 chroma is half the
// luma size rounded down (at least 1), the layout corvane's callers allocate
// for odd sizes (strides w, w/2, w/2).
Size planeSize(int32_t format, int index, Size picture);

// KVR_OK when the record has a known format, a sane picture size, and every
// plane present with a stride covering a row; KVR_E_INVALIDARG otherwise.
int32_t checkFrame(const VppFrame* frame);

// KVR_OK when the crop rectangle is non-empty and inside the picture.
int32_t checkCrop(const VppFrame& frame);

Size pictureOf(const VppFrame& frame);
Rect cropOf(const VppFrame& frame);

// The crop rectangle as it falls on plane `index` (chroma at half resolution),
// kept inside the plane.
Rect planeCrop(const VppFrame& frame, int index);

ConstPlane sourcePlane(const VppFrame& frame, int index, Rect window);
Plane destinationPlane(const VppFrame& frame, int index);

}  // namespace kvr

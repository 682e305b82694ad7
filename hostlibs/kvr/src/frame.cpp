/*
 * Checks caller-supplied frame records and turns them into plane views made of a pointer, a stride
 * and a size. checkFrame, and checkCrop where a crop is used, have to pass first: the functions
 * that compute sizes, windows and pointers take the record's fields without testing them again.
 */
#include "frame.h"

#include <algorithm>

namespace kvr {

bool isKnownFormat(int32_t format) {
    return format == KVR_FORMAT_I420 || format == KVR_FORMAT_BGR_PLANAR || format == KVR_FORMAT_BGRX_PACKED;
}

int planeCountOf(int32_t format) {
    return format == KVR_FORMAT_BGRX_PACKED ? 1 : kPlaneCount;
}

int bytesPerSample(int32_t format) {
    return format == KVR_FORMAT_BGRX_PACKED ? 4 : 1;
}

Size planeSize(int32_t format, int index, Size picture) {
    if (format == KVR_FORMAT_I420 && index > 0)
        return {std::max(1, picture.width / 2), std::max(1, picture.height / 2)};
    return picture;
}

int32_t checkFrame(const VppFrame* frame) {
    // The format is tested first because planeCountOf and bytesPerSample treat any value other
    // than packed as planar.
    if (!frame || !isKnownFormat(frame->format)) return KVR_E_INVALIDARG;
    if (frame->width < 1 || frame->height < 1 || frame->width > kMaxSide || frame->height > kMaxSide)
        return KVR_E_INVALIDARG;
    const int64_t unit = bytesPerSample(frame->format);
    for (int p = 0; p < planeCountOf(frame->format); ++p) {
        if (!frame->planes[p]) return KVR_E_INVALIDARG;
        // Strides count bytes: a packed picture 10 pixels wide needs at least 40. Negative strides
        // fail here as well.
        if (frame->strides[p] < planeSize(frame->format, p, pictureOf(*frame)).width * unit) return KVR_E_INVALIDARG;
    }
    return KVR_OK;
}

int32_t checkCrop(const VppFrame& frame) {
    // Summed in 64 bits, so a huge cropLeft plus cropWidth cannot wrap round and pass the test
    // below.
    const int64_t right = int64_t{frame.cropLeft} + frame.cropWidth;
    const int64_t bottom = int64_t{frame.cropTop} + frame.cropHeight;
    if (frame.cropLeft < 0 || frame.cropTop < 0 || frame.cropWidth < 1 || frame.cropHeight < 1)
        return KVR_E_INVALIDARG;
    if (right > frame.width || bottom > frame.height) return KVR_E_INVALIDARG;
    return KVR_OK;
}

Size pictureOf(const VppFrame& frame) {
    return {frame.width, frame.height};
}

Rect cropOf(const VppFrame& frame) {
    return {frame.cropLeft, frame.cropTop, frame.cropWidth, frame.cropHeight};
}

Rect planeCrop(const VppFrame& frame, int index) {
    const Rect crop = cropOf(frame);
    if (frame.format != KVR_FORMAT_I420 || index == 0) return crop;
    // Callers keep I420 crops even; an odd one still keeps at least one
    // sample. The window stays on the plane: an odd picture's last luma row
    // or column has no chroma of its own, so a crop that starts there reads
    // the last chroma sample instead.
    const Size plane = planeSize(frame.format, index, pictureOf(frame));
    // In a picture 5 wide the chroma plane is 2 wide; a crop with left 4 and width 1 gives left
    // min(2, 1) = 1 and width clamp(0, 1, 1) = 1.
    const int left = std::min(crop.left / 2, plane.width - 1);
    const int top = std::min(crop.top / 2, plane.height - 1);
    return {left, top, std::clamp(crop.width / 2, 1, plane.width - left),
            std::clamp(crop.height / 2, 1, plane.height - top)};
}

ConstPlane sourcePlane(const VppFrame& frame, int index, Rect window) {
    // The window counts samples of this plane, so I420 chroma needs the rectangle from planeCrop,
    // not cropOf.
    const ptrdiff_t stride = frame.strides[index];
    const uint8_t* origin = frame.planes[index] + window.top * stride + window.left * bytesPerSample(frame.format);
    return {origin, stride, window.width, window.height};
}

Plane destinationPlane(const VppFrame& frame, int index) {
    const Size size = planeSize(frame.format, index, pictureOf(frame));
    return {frame.planes[index], frame.strides[index], size.width, size.height};
}

}  // namespace kvr

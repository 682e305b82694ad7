#include "vpp/vpp_adapter.h"

#include <algorithm>
#include <climits>
#include <new>

#include "vpp/vpp_library.h"

int32_t vppAdapterInterfaceImpl::checkAgainstFirstCall(const VppFrame& source, int32_t targetWidth,
                                                       int32_t targetHeight) const {
    if (targetWidth != output.width || targetHeight != output.height) return -2;
    // Any other size is checked, also one that keeps one side: a picture of
    // another shape would be recorded squeezed.
    if (source.width == firstSourceWidth && source.height == firstSourceHeight) return 0;
    double drift = (static_cast<double>(source.width) / source.height) /
                   (static_cast<double>(firstSourceWidth) / firstSourceHeight);
    return (drift < 0.98 || drift > 1.02) ? -3 : 0;
}

int32_t vppAdapterInterfaceImpl::allocateOutput(const VppFrame& source, int32_t targetWidth, int32_t targetHeight) {
    // Planes at n and n + n/4 of an n * 3/2 buffer (n the luma bytes). kvr
    // writes at least one chroma row, so a target one row high needs more:
    // the second chroma plane then starts after the first one's row, and the
    // buffer holds both. The size is a 32-bit count: a target whose planes
    // do not fit one is refused as an allocation that failed.
    const int64_t lumaBytes = int64_t{targetWidth} * targetHeight;
    if (lumaBytes > INT32_MAX) return -6;
    const int64_t chromaBytes = int64_t{targetWidth / 2} * std::max(1, targetHeight / 2);
    const int64_t secondChroma = lumaBytes + std::max(lumaBytes / 4, chromaBytes);
    const int64_t bufferBytes = std::max(lumaBytes * 3 / 2, secondChroma + chromaBytes);
    if (bufferBytes > INT32_MAX) return -6;
    outputBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bufferBytes)]);
    if (!outputBuffer) return -6;
    uint8_t* buffer = outputBuffer.get();
    output.planes[0] = buffer;
    output.planes[1] = buffer + lumaBytes;
    output.planes[2] = buffer + secondChroma;
    output.width = targetWidth;
    output.height = targetHeight;
    output.cropLeft = 0;
    output.cropTop = 0;
    output.cropWidth = targetWidth;
    output.cropHeight = targetHeight;
    output.strides[0] = targetWidth;
    output.strides[1] = static_cast<int32_t>(static_cast<uint32_t>(targetWidth) >> 1);
    output.strides[2] = static_cast<int32_t>(static_cast<uint32_t>(targetWidth) >> 1);
    output.format = source.format;
    return 0;
}

int32_t vppAdapterInterfaceImpl::convertFrame(const VppFrame& source, int32_t targetWidth, int32_t targetHeight,
                                              VppFrame& destination) {
    if (source.width < 1 || source.height < 1 || targetWidth < 1 || targetHeight < 1) return -1;
    if (!engine.empty()) {
        if (int32_t refusal = checkAgainstFirstCall(source, targetWidth, targetHeight)) return refusal;
    } else {
        engine = createVppEngine();
        if (engine.empty()) return -4;
        firstSourceWidth = source.width;
        firstSourceHeight = source.height;
        output.width = targetWidth;
        output.height = targetHeight;
    }
    if (!outputBuffer) {
        if (int32_t failure = allocateOutput(source, targetWidth, targetHeight)) return failure;
    }
    if (engine->process(KVR_OP_SCALE, &source, &output) != 0) return -7;
    destination = output;
    return 0;
}

namespace {

// A one-shot engine starts its worker threads for its one call: below about
// this many source pixels per thread (a 720p picture), starting them costs
// more than the rows they would take.
constexpr int64_t kPixelsPerOneShotThread = 1 << 20;
constexpr int32_t kMaxOneShotThreads = 8;

int32_t oneShotThreads(const VppFrame& source) {
    const int64_t pixels = int64_t{source.width} * source.height;
    return static_cast<int32_t>(std::clamp<int64_t>(pixels / kPixelsPerOneShotThread, 1, kMaxOneShotThreads));
}

}  // namespace

int32_t vppScale(const VppFrame& source, VppFrame& destination) {
    SharedHandle<kvrIVpp> engine = createVppEngine(oneShotThreads(source));
    if (engine.empty()) return -1;
    return engine->process(KVR_OP_SCALE, &source, &destination) < 0 ? -2 : 0;
}

int32_t vppRotate(const VppFrame& source, VppFrame& destination, int32_t rotationDegrees) {
    SharedHandle<kvrIVpp> engine = createVppEngine(oneShotThreads(source));
    if (engine.empty()) return -1;
    int32_t quarterTurns = rotationDegrees / 90;
    engine->setParameter(KVR_PARAM_ROTATION, &quarterTurns);
    return engine->process(KVR_OP_ROTATE, &source, &destination) < 0 ? -2 : 0;
}

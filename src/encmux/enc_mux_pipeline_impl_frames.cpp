// pushVideoFrame: the frame's memory is checked before anything is read;
// the first frame of a writing run fixes the encoded size and sets up the
// video stream once it is known to be acceptable; every frame is then
// offset to its region or scaled to the encoded size and handed to the
// backend.
#include <cstddef>
#include <limits>

#include "encmux/enc_mux_pipeline_impl.h"
#include "encmux/media_timeline.h"
#include "core/geometry.h"

namespace {
constexpr int32_t kThreePlane420 = 0;
constexpr int32_t kTwoPlane420 = 1;

int32_t roundDownToEven(int32_t value) { return value & ~1; }

// Where one plane's share of the region lies in the host's plane: `x`
// bytes and `y` rows in, `bytes` per row over `rows` rows.
struct PlaneWindow {
    int64_t x, y, bytes, rows;
};

PlaneWindow windowOf(int32_t plane, int32_t cropX, int32_t cropY, int32_t width, int32_t height) {
    if (plane == 0) return {cropX, cropY, width, height};
    return {cropX / 2, cropY / 2, width / 2, height / 2};
}

// The host's three-plane frame must hold what it claims: planes of at
// least the picture's share, rows that fit inside the stride from the
// region's left edge on, and a last byte whose offset fits the 32 bits of
// the host's interface. Nothing is known about the memory beyond the strides and the
// claimed sizes, so this is what keeps a frame from being read outside the
// host's buffer. Frames of other formats are refused before anything is
// read (as two-plane or not written), so their planes are not looked at.
bool planesHoldRegion(int32_t cropX, int32_t cropY, int32_t width, int32_t height, int32_t pixelFormat,
                      const uint8_t* const* planes, const int32_t* planeWidths, const int32_t* planeHeights,
                      const int32_t* planeStrides) {
    if (cropX < 0 || cropY < 0) return false;
    if (pixelFormat != kThreePlane420) return true;
    for (int32_t i = 0; i < 3; ++i) {
        PlaneWindow window = windowOf(i, cropX, cropY, width, height);
        int64_t stride = planeStrides[i];
        if (!planes[i] || stride < 1 || window.bytes < 1 || window.rows < 1) return false;
        if (planeWidths[i] < window.bytes || planeHeights[i] < window.rows) return false;
        if (window.x + window.bytes > stride) return false;
        // Beyond 2 GiB (which a 32-bit host could not address either) the
        // offsets are refused.
        if (window.y + window.rows > std::numeric_limits<int32_t>::max()) return false;
        int64_t lastRowEnd = (window.y + window.rows - 1) * stride + window.x + window.bytes;
        if (lastRowEnd > std::numeric_limits<int32_t>::max()) return false;
    }
    return true;
}

// What the backend takes at the encoded size: three-plane frames whose
// planes copy no more than their share of the layout.
bool backendTakes(int32_t pixelFormat, const int32_t* planeWidths, const int32_t* planeHeights, int32_t width,
                  int32_t height) {
    if (pixelFormat != kThreePlane420) return false;
    for (int32_t i = 0; i < 3; ++i) {
        int32_t shareWidth = i == 0 ? width : width / 2, shareHeight = i == 0 ? height : height / 2;
        if (planeWidths[i] > shareWidth || planeHeights[i] > shareHeight) return false;
    }
    return true;
}
}  // namespace

int32_t encMuxPipelineImpl::scaleFrame(const HostFrame& host, int32_t targetWidth, int32_t targetHeight,
                                       FramePlanes& scaled) {
    if (vppAdapter.empty()) {
        vppAdapterInterface* adapter = new vppAdapterInterfaceImpl();
        vppAdapter = SharedHandle<vppAdapterInterface>(adapter, [](vppAdapterInterface* a) { a->release(); });
        if (vppAdapter.empty()) return CORVANE_PIP_PUSHVIDEO_E_NO_VPP;
    }
    VppFrame source{};
    VppFrame destination{};
    if (host.pixelFormat == kTwoPlane420) return CORVANE_PIP_PUSHVIDEO_E_TWO_PLANE;
    if (host.pixelFormat == kThreePlane420) {
        for (int i = 0; i < 3; ++i) {
            source.planes[i] = const_cast<uint8_t*>(host.planes[i]);
            source.strides[i] = host.planeStrides[i];
        }
        source.format = KVR_FORMAT_I420;
    }
    // planesHoldRegion has made sure that cropY + height fits.
    source.width = host.planeStrides[0];
    source.height = roundDownToEven(host.cropY + host.height);
    source.cropLeft = roundDownToEven(host.cropX);
    source.cropTop = roundDownToEven(host.cropY);
    source.cropWidth = roundDownToEven(host.width);
    source.cropHeight = roundDownToEven(host.height);
    int32_t converted = vppAdapter->convertFrame(source, targetWidth, targetHeight, destination);
    // Without the post-processing library there is no scaler at all, which
    // the host should tell apart from a frame the scaler refused.
    if (converted < 0) return converted == -4 ? CORVANE_PIP_PUSHVIDEO_E_NO_VPP : CORVANE_PIP_PUSHVIDEO_E_SCALING;
    int32_t halfWidth = targetWidth / 2, halfHeight = targetHeight / 2;
    for (int i = 0; i < 3; ++i) {
        scaled.planes[i] = destination.planes[i];
        scaled.widths[i] = i == 0 ? targetWidth : halfWidth;
        scaled.heights[i] = i == 0 ? targetHeight : halfHeight;
        scaled.strides[i] = i == 0 ? targetWidth : halfWidth;
    }
    return CORVANE_PIP_OK;
}

// The frame as the backend takes it at the target size: the host's planes
// offset to the region, or the scaler's picture. A refusal leaves nothing
// for the backend.
int32_t encMuxPipelineImpl::prepareFrame(const HostFrame& host, int32_t targetWidth, int32_t targetHeight,
                                         FramePlanes& frame) {
    if (host.width != targetWidth || host.height != targetHeight)
        return scaleFrame(host, targetWidth, targetHeight, frame);
    // Refused here as the backend would refuse it, before the first frame
    // could fix the encoded size.
    if (!backendTakes(host.pixelFormat, host.planeWidths, host.planeHeights, targetWidth, targetHeight))
        return CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN;
    for (int32_t i = 0; i < 3; ++i) {
        PlaneWindow window = windowOf(i, host.cropX, host.cropY, host.width, host.height);
        frame.planes[i] = host.planes[i] + static_cast<ptrdiff_t>(window.y) * host.planeStrides[i] +
                          static_cast<ptrdiff_t>(window.x);
        frame.widths[i] = host.planeWidths[i];
        frame.heights[i] = host.planeHeights[i];
        frame.strides[i] = host.planeStrides[i];
    }
    return CORVANE_PIP_OK;
}

// Under the lock. The frame is fitted, converted and checked before the
// stream is set up, so that a frame refused for its own arguments fixes
// nothing; only a failure of the backend itself after the set-up leaves
// the size fixed.
int32_t encMuxPipelineImpl::pushFirstFrame(const HostFrame& host, int64_t reserved, int64_t timestampMs) {
    VideoSize fitted;
    fitSizeToBox(0, host.width, host.height, maxWidth, maxHeight, &fitted);
    // H.264 4:2:0 cannot carry odd sizes, so the fitted size is made even; a
    // region of odd size then takes the scaling path, whose even crop drops
    // the odd row or column.
    if (fitted.width < 2 || fitted.height < 2) return CORVANE_PIP_PUSHVIDEO_E_INVALIDARG;
    int32_t width = roundDownToEven(fitted.width), height = roundDownToEven(fitted.height);
    FramePlanes frame;
    if (int32_t refusal = prepareFrame(host, width, height, frame)) {
        // A scaler fixed to a size this run never took would refuse the
        // frame that really begins it.
        vppAdapter.reset();
        return refusal;
    }
    if (!MediaTimeline::hasMediaTime(timestampMs)) return CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN;
    outputWidth = width;
    outputHeight = height;
    backend->addVideoStream(outputWidth, outputHeight, frameRate);
    backend->beginWriting();
    started = true;
    int32_t written = backend->writeVideoFrame(outputWidth, outputHeight, host.pixelFormat, frame.planes,
                                               frame.widths, frame.heights, frame.strides, reserved, timestampMs);
    return written < 0 ? CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN : CORVANE_PIP_OK;
}

int32_t encMuxPipelineImpl::pushVideoFrame(int32_t cropX, int32_t cropY, int32_t width, int32_t height,
                                           int32_t pixelFormat, const uint8_t* const* planes,
                                           const int32_t* planeWidths, const int32_t* planeHeights,
                                           const int32_t* planeStrides, int64_t reserved, int64_t timestampMs) {
    PushGate::Pass pass(gate);
    if (!pass.admitted() && pass.refusal() == PushGate::State::NoFile) return CORVANE_PIP_PUSHVIDEO_E_NO_FILE;
    if (!videoConfigured) return CORVANE_PIP_PUSHVIDEO_E_NO_FORMAT;
    if (!pass.admitted()) return CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN;  // the file was finished by stop
    if (!planes || !planeWidths || !planeHeights || !planeStrides) return CORVANE_PIP_PUSHVIDEO_E_INVALIDARG;
    if (width < 1 || height < 1) return CORVANE_PIP_PUSHVIDEO_E_INVALIDARG;
    if (!planesHoldRegion(cropX, cropY, width, height, pixelFormat, planes, planeWidths, planeHeights, planeStrides))
        return CORVANE_PIP_PUSHVIDEO_E_INVALIDARG;
    HostFrame host{cropX, cropY, width, height, pixelFormat, planes, planeWidths, planeHeights, planeStrides};
    if (!started) {
        std::lock_guard guard(lock);
        if (!started) return pushFirstFrame(host, reserved, timestampMs);
    }
    FramePlanes frame;
    if (int32_t refusal = prepareFrame(host, outputWidth, outputHeight, frame)) return refusal;
    int32_t written = backend->writeVideoFrame(outputWidth, outputHeight, pixelFormat, frame.planes, frame.widths,
                                               frame.heights, frame.strides, reserved, timestampMs);
    return written < 0 ? CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN : CORVANE_PIP_OK;
}

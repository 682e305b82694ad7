// pushVideoFrame: the first frame of a writing run fixes the encoded size
// and sets up the video stream; every frame is then offset to its region or
// scaled to the encoded size and handed to the backend.
#include "encmux/enc_mux_pipeline_impl.h"
#include "frame/geometry.h"

namespace {
constexpr int32_t kThreePlane420 = 0;
constexpr int32_t kTwoPlane420 = 1;

int32_t roundDownToEven(int32_t value) { return value & ~1; }
}  // namespace

// Fits the region into the box, sets up the video stream and begins writing.
// H.264 4:2:0 cannot carry odd sizes, so the fitted size is made even; a
// region of odd size then takes the scaling path, whose even crop drops the
// odd row or column.
int32_t encMuxPipelineImpl::beginVideoRun(int32_t width, int32_t height) {
    VideoSize fitted;
    fitSizeToBox(0, width, height, maxWidth, maxHeight, &fitted);
    if (fitted.width < 2 || fitted.height < 2) return -3;
    outputWidth = roundDownToEven(fitted.width);
    outputHeight = roundDownToEven(fitted.height);
    backend->addVideoStream(outputWidth, outputHeight, frameRate);
    backend->beginWriting();
    started = true;
    return 0;
}

int32_t encMuxPipelineImpl::scaleFrame(int32_t cropX, int32_t cropY, int32_t width, int32_t height,
                                       int32_t pixelFormat, const uint8_t* const* planes,
                                       const int32_t* planeStrides, FramePlanes& scaled) {
    if (vppAdapter.empty()) {
        vppAdapterInterface* adapter = new vppAdapterInterfaceImpl();
        vppAdapter = SharedHandle<vppAdapterInterface>(adapter, [](vppAdapterInterface* a) { a->release(); });
        if (vppAdapter.empty()) return -4;
    }
    VppFrame source{};
    VppFrame destination{};
    if (pixelFormat == kTwoPlane420) return -5;
    if (pixelFormat == kThreePlane420) {
        for (int i = 0; i < 3; ++i) {
            source.planes[i] = const_cast<uint8_t*>(planes[i]);
            source.strides[i] = planeStrides[i];
        }
        source.format = KVR_FORMAT_I420;
    }
    source.width = planeStrides[0];
    source.height = roundDownToEven(cropY + height);
    source.cropLeft = roundDownToEven(cropX);
    source.cropTop = roundDownToEven(cropY);
    source.cropWidth = roundDownToEven(width);
    source.cropHeight = roundDownToEven(height);
    int32_t converted = vppAdapter->convertFrame(source, outputWidth, outputHeight, destination);
    // Without the post-processing library there is no scaler at all, which
    // the host should tell apart from a frame the scaler refused.
    if (converted < 0) return converted == -4 ? -4 : -6;
    int32_t halfWidth = outputWidth / 2, halfHeight = outputHeight / 2;
    for (int i = 0; i < 3; ++i) {
        scaled.planes[i] = destination.planes[i];
        scaled.widths[i] = i == 0 ? outputWidth : halfWidth;
        scaled.heights[i] = i == 0 ? outputHeight : halfHeight;
        scaled.strides[i] = i == 0 ? outputWidth : halfWidth;
    }
    return 0;
}

int32_t encMuxPipelineImpl::pushVideoFrame(int32_t cropX, int32_t cropY, int32_t width, int32_t height,
                                           int32_t pixelFormat, const uint8_t* const* planes,
                                           const int32_t* planeWidths, const int32_t* planeHeights,
                                           const int32_t* planeStrides, int64_t reserved, int64_t timestampMs) {
    if (!backend->isWriterReady()) return -1;
    if (!videoConfigured) return -2;
    if (finished) return -7;
    if (width < 1 || height < 1) return -3;
    if (!started) {
        std::lock_guard guard(lock);
        if (!started) {
            if (int32_t refusal = beginVideoRun(width, height)) return refusal;
        }
    }
    if (!planes || !planeWidths || !planeHeights || !planeStrides) return -3;

    FramePlanes frame;
    if (width == outputWidth && height == outputHeight) {
        for (int i = 0; i < 3; ++i) {
            frame.planes[i] = planes[i];
            frame.widths[i] = planeWidths[i];
            frame.heights[i] = planeHeights[i];
            frame.strides[i] = planeStrides[i];
        }
        if (cropX != 0 || cropY != 0) {
            if (pixelFormat == kThreePlane420) {
                frame.planes[0] = planes[0] + planeStrides[0] * cropY + cropX;
                frame.planes[1] = planes[1] + planeStrides[1] * (cropY / 2) + cropX / 2;
                frame.planes[2] = planes[2] + planeStrides[2] * (cropY / 2) + cropX / 2;
            } else if (pixelFormat == kTwoPlane420) {
                frame.planes[0] = planes[0] + planeStrides[0] * cropY + cropX;
                frame.planes[1] = planes[1] + planeStrides[1] * (cropY / 2) + cropX;
                frame.planes[2] = nullptr;
            }
        }
    } else {
        if (int32_t refusal = scaleFrame(cropX, cropY, width, height, pixelFormat, planes, planeStrides, frame))
            return refusal;
    }
    int32_t written = backend->writeVideoFrame(outputWidth, outputHeight, pixelFormat, frame.planes, frame.widths,
                                               frame.heights, frame.strides, reserved, timestampMs);
    return written < 0 ? -7 : 0;
}

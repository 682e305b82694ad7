#include "transforms/video_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <thread>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "codec/ffmpeg_fields.h"
#include "codec/ffmpeg_handles.h"
#include "colour/colour_path.h"
#include "colour/plane_resizer.h"
#include "mf/media_objects.h"
#include "mf/media_type_helpers.h"
#include "transforms/frame_buffer.h"
#include "transforms/builtin_transforms.h"
#include "transforms/deinterlacer.h"
#include "transforms/providing_transform.h"

namespace mfcompat {

namespace {

bool quarterTurn(UINT32 rotation) { return rotation == 90 || rotation == 270; }

// Scaling runs on its own thread of the session, beside decoding and
// encoding; a few slice threads more keep it from being the slowest stage.
constexpr int kMaxScalerThreads = 4;

// Over the cores this process may run on, as the decoder counts them.
int scalerThreads() {
    return std::clamp(av_cpu_count() / 2, 1, kMaxScalerThreads);
}

void keepMemory(void*, uint8_t*) {}

// Room after a picture for the scaler's last block of samples.
constexpr size_t kScalerSlack = 64;

constexpr uint8_t kBlackLuma = 16, kNeutralChroma = 128;

constexpr size_t kOutputAlignment = 64;

// A picture over memory the caller owns, reference-counted as the scaler's
// frame interface wants it (the reference frees nothing).
bool describeTarget(AVFrame* frame, uint8_t* base, size_t size, uint8_t* const planes[3], const int strides[3],
                    int width, int height, AVPixelFormat format) {
    av_frame_unref(frame);
    frame->buf[0] = av_buffer_create(base, size, keepMemory, nullptr, 0);
    if (!frame->buf[0]) return false;
    for (int p = 0; p < 3; ++p) {
        frame->data[p] = planes[p];
        frame->linesize[p] = strides[p];
    }
    frame->width = width;
    frame->height = height;
    frame->format = format;
    return true;
}

int swsSpaceOf(int space, UINT32 matrixTag, int width, int height) {
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: break;
    }
    if (matrixTag == MFVideoTransferMatrix_BT709) return SWS_CS_ITU709;
    if (matrixTag == MFVideoTransferMatrix_BT601) return SWS_CS_ITU601;
    return (width >= 1280 || height > 576) ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

// Where a stored sample (x, y) of a width x height plane lands once the
// plane is turned clockwise by `turn` and then, if `mirror`, mirrored left
// to right.
struct Placed {
    int u, v;
};
Placed placeSample(int x, int y, int width, int height, UINT32 turn, bool mirror) {
    Placed at{x, y};
    switch (turn) {
    case 90: at = {height - 1 - y, x}; break;
    case 180: at = {width - 1 - x, height - 1 - y}; break;
    case 270: at = {y, width - 1 - x}; break;
    default: break;
    }
    if (mirror) at.u = (quarterTurn(turn) ? height : width) - 1 - at.u;
    return at;
}

// Turns (and mirrors) one 8-bit plane into `dst`, whose size is the turned
// size. Each source row lands on a straight run of the destination: its
// start and its step follow from where its first two samples go.
void orientPlane(const uint8_t* src, int srcStride, int width, int height, uint8_t* dst, int dstStride, UINT32 turn,
                 bool mirror) {
    if (turn == 0 && !mirror) {
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + ptrdiff_t(y) * dstStride, src + ptrdiff_t(y) * srcStride, size_t(width));
        return;
    }
    for (int y = 0; y < height; ++y) {
        const Placed first = placeSample(0, y, width, height, turn, mirror);
        const Placed second = placeSample(1, y, width, height, turn, mirror);
        const ptrdiff_t step = (second.u - first.u) + ptrdiff_t(second.v - first.v) * dstStride;
        uint8_t* out = dst + first.u + ptrdiff_t(first.v) * dstStride;
        const uint8_t* in = src + ptrdiff_t(y) * srcStride;
        for (int x = 0; x < width; ++x, out += step) *out = in[x];
    }
}

// Halves a full-resolution chroma plane of a width x height picture that
// sits at (x, y) of the frame onto the frame's 4:2:0 grid: each frame
// sample averages its four positions, those outside the picture being the
// bars' neutral chroma, so an edge that falls between two chroma samples
// fades into the bar as a scaler that drew the whole frame would make it.
void subsampleInto(const uint8_t* full, int width, int height, int x, int y, uint8_t* dst, int dstStride) {
    auto at = [&](int frameX, int frameY) -> unsigned {
        const int px = frameX - x, py = frameY - y;
        return px >= 0 && px < width && py >= 0 && py < height ? full[ptrdiff_t(py) * width + px] : kNeutralChroma;
    };
    for (int cy = y / 2; cy <= (y + height - 1) / 2; ++cy) {
        uint8_t* row = dst + ptrdiff_t(cy) * dstStride;
        for (int cx = x / 2; cx <= (x + width - 1) / 2; ++cx) {
            const unsigned sum = at(2 * cx, 2 * cy) + at(2 * cx + 1, 2 * cy) + at(2 * cx, 2 * cy + 1) +
                                 at(2 * cx + 1, 2 * cy + 1);
            row[cx] = uint8_t((sum + 2) / 4);
        }
    }
}

class VideoProcessor final : public ProvidingTransform {
protected:
    HRESULT offerOutputType(DWORD, ComPtr<IMFMediaType>&) override { return MF_E_NO_MORE_TYPES; }
    HRESULT drain() override {
        deinterlacer.reset();
        return S_OK;
    }
    void flush() override { deinterlacer.reset(); }

    HRESULT checkInputType(IMFMediaType* type) override {
        GUID major = GUID_NULL;
        type->GetGUID(MF_MT_MAJOR_TYPE, &major);
        return major == MFMediaType_Video ? S_OK : MF_E_INVALIDMEDIATYPE;
    }
    HRESULT checkOutputType(IMFMediaType* type) override {
        if (!inputType()) return MF_E_TRANSFORM_TYPE_NOT_SET;
        GUID subtype = GUID_NULL;
        UINT32 width = 0, height = 0;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        if (subtype != MFVideoFormat_I420 && subtype != MFVideoFormat_IYUV) return MF_E_INVALIDMEDIATYPE;
        if (FAILED(readPair(type, MF_MT_FRAME_SIZE, width, height)) || width < 2 || height < 2 || (width | height) & 1)
            return MF_E_INVALIDMEDIATYPE;
        return S_OK;
    }
    HRESULT startStreaming() override;
    HRESULT processInput(IMFSample* sample) override;

private:
    const AVFrame* pictureOf(IMFSample* sample, ComPtr<IFrameBuffer>& holder, LockedSampleBytes& bytes);
    bool isFullRange(const AVFrame* picture) const;
    bool onlyResized(const AVFrame* picture) const;
    HRESULT prepare(const AVFrame* picture, int scaledWidth, int scaledHeight, AVPixelFormat scaledFormat);
    void fillBlack(uint8_t* const planes[3]) const;
    HRESULT scale(const AVFrame* picture, uint8_t* base, size_t size, uint8_t* const planes[3], const int strides[3],
                  int width, int height, AVPixelFormat format);
    HRESULT placeOnChromaGrid(const AVFrame* picture, const FittedPicture& place, uint8_t* const planes[3],
                              const int strides[3]);
    HRESULT placeBetweenChromaSamples(const AVFrame* picture, const FittedPicture& place, uint8_t* const planes[3],
                                      const int strides[3], const colour::PictureColour* mapped);

    int outWidth = 0, outHeight = 0;
    UINT32 aspectNum = 1, aspectDen = 1, rotation = 0, matrixTag = 0, rangeTag = 0;
    bool typeHasAspect = false;
    bool mirror = false;
    ff::ScalerPtr scaler;
    int scalerFormat = -1, scalerWidth = 0, scalerHeight = 0, scalerOutWidth = 0, scalerOutHeight = 0;
    int scalerOutFormat = -1;
    std::vector<uint8_t> turned;  // the scaled picture before it is put in place
    std::vector<uint8_t> uprightChroma;  // full-resolution chroma, turned, before it is halved
    Deinterlacer deinterlacer;
    colour::StreamColour streamColour;
    colour::ColourPath colourPath;
    colour::PlaneResizer resizer;
    ff::FramePtr packedInput = ff::newFrame();
    ff::FramePtr target = ff::newFrame();
};

HRESULT VideoProcessor::startStreaming() {
    UINT32 width = 0, height = 0;
    readPair(outputType(), MF_MT_FRAME_SIZE, width, height);
    outWidth = int(width);
    outHeight = int(height);
    typeHasAspect = SUCCEEDED(readPair(inputType(), MF_MT_PIXEL_ASPECT_RATIO, aspectNum, aspectDen)) && aspectNum &&
                    aspectDen;
    if (!typeHasAspect) aspectNum = aspectDen = 1;
    if (FAILED(inputType()->GetUINT32(MF_MT_VIDEO_ROTATION, &rotation))) rotation = 0;
    rotation %= 360;
    if (rotation % 90) rotation = 0;
    mirror = readUInt32Or(inputType(), MFCOMPAT_MT_VIDEO_MIRROR, 0) != 0;
    inputType()->GetUINT32(MF_MT_YUV_MATRIX, &matrixTag);
    inputType()->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &rangeTag);
    streamColour = colour::streamColourOf(inputType());
    return S_OK;
}

// Pictures of the platform's decoders are read in place; packed I420 or
// NV12 samples are described as a picture over their bytes.
const AVFrame* VideoProcessor::pictureOf(IMFSample* sample, ComPtr<IFrameBuffer>& holder, LockedSampleBytes& bytes) {
    if (const AVFrame* picture = colourSourceOf(sample, holder)) return picture;
    GUID subtype = GUID_NULL;
    UINT32 width = 0, height = 0;
    inputType()->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(readPair(inputType(), MF_MT_FRAME_SIZE, width, height))) return nullptr;
    AVPixelFormat format = subtype == MFVideoFormat_NV12 ? AV_PIX_FMT_NV12
                           : (subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_IYUV) ? AV_PIX_FMT_YUV420P
                                                                                               : AV_PIX_FMT_NONE;
    if (format == AV_PIX_FMT_NONE || FAILED(bytes.lock(sample))) return nullptr;
    if (bytes.length < DWORD(av_image_get_buffer_size(format, int(width), int(height), 1))) return nullptr;
    AVFrame* frame = packedInput.get();
    av_image_fill_arrays(frame->data, frame->linesize, bytes.data, format, int(width), int(height), 1);
    frame->width = int(width);
    frame->height = int(height);
    frame->format = format;
    // Packed samples say nothing of their fields; the stream's mode does.
    const UINT32 mode = readUInt32Or(inputType(), MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    frame->interlaced_frame = mode == MFVideoInterlace_FieldInterleavedUpperFirst ||
                              mode == MFVideoInterlace_FieldInterleavedLowerFirst;
    frame->top_field_first = mode == MFVideoInterlace_FieldInterleavedUpperFirst;
    return frame;
}

bool VideoProcessor::isFullRange(const AVFrame* picture) const {
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
    const AVColorRange range = ffmpeg::colourRangeOf(picture->color_range);
    return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || (range == AVCOL_RANGE_UNSPECIFIED && rangeTag == MFNominalRange_0_255);
}

bool VideoProcessor::onlyResized(const AVFrame* picture) const {
    const int space =
        swsSpaceOf(ffmpeg::colourSpaceOf(picture->colorspace), matrixTag, picture->width, picture->height);
    return !isFullRange(picture) && space == SWS_CS_ITU709;
}

HRESULT VideoProcessor::prepare(const AVFrame* picture, int scaledWidth, int scaledHeight, AVPixelFormat scaledFormat) {
    if (scaler && scalerFormat == picture->format && scalerWidth == picture->width &&
        scalerHeight == picture->height && scalerOutWidth == scaledWidth && scalerOutHeight == scaledHeight &&
        scalerOutFormat == scaledFormat)
        return S_OK;
    AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
    const bool fullRange = isFullRange(picture);
    if (format == AV_PIX_FMT_YUVJ420P) format = AV_PIX_FMT_YUV420P;
    if (format == AV_PIX_FMT_YUVJ422P) format = AV_PIX_FMT_YUV422P;
    if (format == AV_PIX_FMT_YUVJ444P) format = AV_PIX_FMT_YUV444P;
    scaler.reset(sws_alloc_context());
    if (!scaler) return E_OUTOFMEMORY;
    SwsContext* context = scaler.get();
    av_opt_set_int(context, "srcw", picture->width, 0);
    av_opt_set_int(context, "srch", picture->height, 0);
    av_opt_set_int(context, "src_format", format, 0);
    av_opt_set_int(context, "dstw", scaledWidth, 0);
    av_opt_set_int(context, "dsth", scaledHeight, 0);
    av_opt_set_int(context, "dst_format", scaledFormat, 0);
    av_opt_set_int(context, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(context, "threads", scalerThreads(), 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        scaler.reset();
        return MF_E_INVALIDMEDIATYPE;
    }
    int space = swsSpaceOf(ffmpeg::colourSpaceOf(picture->colorspace), matrixTag, picture->width, picture->height);
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    scalerFormat = picture->format;
    scalerWidth = picture->width;
    scalerHeight = picture->height;
    scalerOutWidth = scaledWidth;
    scalerOutHeight = scaledHeight;
    scalerOutFormat = scaledFormat;
    return S_OK;
}

HRESULT VideoProcessor::scale(const AVFrame* picture, uint8_t* base, size_t size, uint8_t* const planes[3],
                              const int strides[3], int width, int height, AVPixelFormat format) {
    if (!describeTarget(target.get(), base, size, planes, strides, width, height, format)) return E_OUTOFMEMORY;
    // The scaler's frame interface takes references: a packed input is
    // wrapped for the call.
    const AVFrame* input = picture;
    if (!picture->buf[0]) {
        AVFrame* wrapped = packedInput.get();
        DWORD bytes = DWORD(av_image_get_buffer_size(static_cast<AVPixelFormat>(picture->format), picture->width,
                                                     picture->height, 1));
        av_buffer_unref(&wrapped->buf[0]);
        wrapped->buf[0] = av_buffer_create(picture->data[0], bytes, keepMemory, nullptr, 0);
        if (!wrapped->buf[0]) return E_OUTOFMEMORY;
        input = wrapped;
    }
    int err = sws_scale_frame(scaler.get(), target.get(), input);
    av_frame_unref(target.get());
    if (!picture->buf[0]) av_buffer_unref(&packedInput->buf[0]);
    return err < 0 ? E_FAIL : S_OK;
}

void VideoProcessor::fillBlack(uint8_t* const planes[3]) const {
    std::memset(planes[0], kBlackLuma, size_t(outWidth) * size_t(outHeight));
    std::memset(planes[1], kNeutralChroma, size_t(outWidth / 2) * size_t(outHeight / 2));
    std::memset(planes[2], kNeutralChroma, size_t(outWidth / 2) * size_t(outHeight / 2));
}

// The scaler works in the stored orientation; the turn (and mirror) the
// display asks for is made while the scaled planes are put in place.
int scaledWidthOf(const FittedPicture& place, UINT32 rotation) {
    return quarterTurn(rotation) ? place.height : place.width;
}
int scaledHeightOf(const FittedPicture& place, UINT32 rotation) {
    return quarterTurn(rotation) ? place.width : place.height;
}

// A picture at even offsets shares the frame's chroma grid: it is scaled to
// 4:2:0 and its planes are copied in.
HRESULT VideoProcessor::placeOnChromaGrid(const AVFrame* picture, const FittedPicture& place, uint8_t* const planes[3],
                                          const int strides[3]) {
    const int scaledWidth = scaledWidthOf(place, rotation), scaledHeight = scaledHeightOf(place, rotation);
    const int offsets[3] = {place.y * strides[0] + place.x, (place.y / 2) * strides[1] + place.x / 2,
                            (place.y / 2) * strides[2] + place.x / 2};
    const int chromaWidth = (scaledWidth + 1) / 2, chromaHeight = (scaledHeight + 1) / 2;
    // A picture that only changes size (limited range, BT.709 already)
    // goes through zimg, which makes swscale's picture at less cost;
    // swscale does the rest (and anything zimg cannot take).
    const bool resizes = onlyResized(picture) && colour::PlaneResizer::takes(picture, scaledWidth, scaledHeight);
    uint8_t* const placed[3] = {planes[0] + offsets[0], planes[1] + offsets[1], planes[2] + offsets[2]};
    if (resizes && rotation == 0 && !mirror && colour::PlaneResizer::writesInto(placed, strides, scaledWidth)) {
        const ptrdiff_t placedStrides[3] = {strides[0], strides[1], strides[2]};
        if (resizer.resizeInto(picture, scaledWidth, scaledHeight, placed, placedStrides)) return S_OK;
    }
    if (resizes && resizer.resize(picture, scaledWidth, scaledHeight)) {
        for (int p = 0; p < 3; ++p) {
            int w = p ? chromaWidth : scaledWidth, h = p ? chromaHeight : scaledHeight;
            orientPlane(resizer.plane(p), int(resizer.stride(p)), w, h, planes[p] + offsets[p], strides[p], rotation,
                        mirror);
        }
        return S_OK;
    }
    if (HRESULT hr = prepare(picture, scaledWidth, scaledHeight, AV_PIX_FMT_YUV420P); FAILED(hr)) return hr;
    // The scaler writes whole blocks of samples, past the end of a row that
    // is no multiple of them: it scales into a picture of its own, which is
    // then put in place.
    const size_t lumaBytes = size_t(scaledWidth) * size_t(scaledHeight);
    const size_t chromaBytes = size_t(chromaWidth) * size_t(chromaHeight);
    turned.resize(lumaBytes + 2 * chromaBytes + kScalerSlack);
    uint8_t* scratch[3] = {turned.data(), turned.data() + lumaBytes, turned.data() + lumaBytes + chromaBytes};
    const int scratchStrides[3] = {scaledWidth, chromaWidth, chromaWidth};
    HRESULT hr = scale(picture, turned.data(), turned.size(), scratch, scratchStrides, scaledWidth, scaledHeight,
                       AV_PIX_FMT_YUV420P);
    for (int p = 0; p < 3 && SUCCEEDED(hr); ++p) {
        int w = p ? chromaWidth : scaledWidth, h = p ? chromaHeight : scaledHeight;
        orientPlane(scratch[p], scratchStrides[p], w, h, planes[p] + offsets[p], strides[p], rotation, mirror);
    }
    return hr;
}

// A picture centred at an odd offset (an odd bar) starts between two of the
// frame's chroma samples: it is scaled with full-resolution chroma, which is
// halved onto the frame's grid once it is in place. So is a picture the
// colour path maps (`mapped`: its colour), at any offset.
HRESULT VideoProcessor::placeBetweenChromaSamples(const AVFrame* picture, const FittedPicture& place,
                                                  uint8_t* const planes[3], const int strides[3],
                                                  const colour::PictureColour* mapped) {
    const int scaledWidth = scaledWidthOf(place, rotation), scaledHeight = scaledHeightOf(place, rotation);
    if (!mapped) {
        if (HRESULT hr = prepare(picture, scaledWidth, scaledHeight, AV_PIX_FMT_YUV444P); FAILED(hr)) return hr;
    }
    const size_t planeBytes = size_t(scaledWidth) * size_t(scaledHeight);
    turned.resize(3 * planeBytes + kScalerSlack);
    uint8_t* scratch[3] = {turned.data(), turned.data() + planeBytes, turned.data() + 2 * planeBytes};
    const int scratchStrides[3] = {scaledWidth, scaledWidth, scaledWidth};
    HRESULT hr = S_OK;
    if (mapped)
        hr = colourPath.convert(picture, *mapped, scaledWidth, scaledHeight, colour::Target::Yuv444, scratch,
                                scratchStrides)
                 ? S_OK
                 : E_OUTOFMEMORY;
    else
        hr = scale(picture, turned.data(), turned.size(), scratch, scratchStrides, scaledWidth, scaledHeight,
                   AV_PIX_FMT_YUV444P);
    if (FAILED(hr)) return hr;
    orientPlane(scratch[0], scaledWidth, scaledWidth, scaledHeight, planes[0] + place.y * strides[0] + place.x,
                strides[0], rotation, mirror);
    uprightChroma.resize(planeBytes);
    for (int p = 1; p < 3; ++p) {
        orientPlane(scratch[p], scaledWidth, scaledWidth, scaledHeight, uprightChroma.data(), place.width, rotation,
                    mirror);
        subsampleInto(uprightChroma.data(), place.width, place.height, place.x, place.y, planes[p], strides[p]);
    }
    return S_OK;
}

HRESULT VideoProcessor::processInput(IMFSample* sample) {
    ComPtr<IFrameBuffer> holder;
    LockedSampleBytes bytes;
    const AVFrame* decoded = pictureOf(sample, holder, bytes);
    if (!decoded) return MF_E_INVALIDMEDIATYPE;
    // Fields are woven into one picture before it is scaled.
    const AVFrame* picture = deinterlacer.apply(decoded);
    if (!picture) return E_OUTOFMEMORY;
    // The stream's aspect, as the source read it from the container (and,
    // where that says nothing, from the codec), is what every other reader
    // of the file shows; a picture's own aspect counts only without it.
    UINT32 num = aspectNum, den = aspectDen;
    if (!typeHasAspect && picture->sample_aspect_ratio.num > 0 && picture->sample_aspect_ratio.den > 0) {
        num = UINT32(picture->sample_aspect_ratio.num);
        den = UINT32(picture->sample_aspect_ratio.den);
    }
    FittedPicture place = fitPicture(picture->width, picture->height, num, den, rotation, outWidth, outHeight);

    const DWORD frameBytes = DWORD(outWidth) * DWORD(outHeight) * 3 / 2;
    // Rows aligned as zimg writes them, so a resized picture lands in place.
    ComPtr<IMFMediaBuffer> buffer = newMemoryBuffer(frameBytes, kOutputAlignment);
    ComPtr<IMFSample> out = newSample();
    if (!buffer || !out) return E_OUTOFMEMORY;
    BYTE* base = nullptr;
    buffer->Lock(&base, nullptr, nullptr);
    uint8_t* planes[3] = {base, base + outWidth * outHeight, base + outWidth * outHeight * 5 / 4};
    const int strides[3] = {outWidth, outWidth / 2, outWidth / 2};
    if (place.width < outWidth || place.height < outHeight) fillBlack(planes);
    // HDR and wide-gamut pictures reach BT.709 through the colour path.
    const colour::PictureColour pictureColour = colour::colourOf(picture, streamColour);
    const bool mapped = colour::needsColourPath(pictureColour) && colour::ColourPath::reads(picture->format);
    HRESULT hr = mapped ? placeBetweenChromaSamples(picture, place, planes, strides, &pictureColour)
                 : place.x % 2 == 0 && place.y % 2 == 0
                     ? placeOnChromaGrid(picture, place, planes, strides)
                     : placeBetweenChromaSamples(picture, place, planes, strides, nullptr);
    buffer->Unlock();
    if (FAILED(hr)) return hr;
    buffer->SetCurrentLength(frameBytes);
    out->AddBuffer(buffer.get());
    LONGLONG time = 0, duration = 0;
    if (SUCCEEDED(sample->GetSampleTime(&time))) out->SetSampleTime(time);
    if (SUCCEEDED(sample->GetSampleDuration(&duration))) out->SetSampleDuration(duration);
    queueOutput(std::move(out));
    return S_OK;
}

}  // namespace

FittedPicture fitPicture(int width, int height, UINT32 aspectNum, UINT32 aspectDen, UINT32 rotation, int outWidth,
                         int outHeight) {
    // The display shape as a ratio of whole numbers, upright.
    int64_t displayWidth = int64_t(width) * aspectNum, displayHeight = int64_t(height) * aspectDen;
    if (quarterTurn(rotation)) std::swap(displayWidth, displayHeight);
    // Each side follows from the other, rounded to the nearest, within the
    // frame (as ffmpeg's scale filter fits a picture into a box), so that
    // the picture lands on the same samples as in ffmpeg's own conversion;
    // sides may be odd. Centred as nearly as whole samples allow, as ffmpeg's
    // pad centres it: when the bars cannot be equal the first is the
    // narrower by one. Rounding the offset to the chroma grid instead would
    // move every odd-barred picture a sample off the centre.
    FittedPicture place;
    place.width = int(std::clamp<int64_t>(av_rescale(outHeight, displayWidth, displayHeight), 2, outWidth));
    place.height = int(std::clamp<int64_t>(av_rescale(outWidth, displayHeight, displayWidth), 2, outHeight));
    place.x = (outWidth - place.width) / 2;
    place.y = (outHeight - place.height) / 2;
    return place;
}

HRESULT createVideoProcessor(REFIID riid, void** object) { return createTransform<VideoProcessor>(riid, object); }

}  // namespace mfcompat

#include "readwrite/source_video_decoder.h"

#include <algorithm>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "mf/media_objects.h"

namespace mfcompat::source {

namespace {

// Frame threads each hold one picture back, so a reader that wants one
// picture after a seek (a thumbnail) waits for as many packets as there are
// threads. A few threads keep that wait short while long reads still
// decode in parallel.
constexpr int kMaxDecoderThreads = 4;

int decoderThreads() {
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores), 1, kMaxDecoderThreads);
}

}  // namespace

std::unique_ptr<VideoDecoder> VideoDecoder::create(const AVStream* stream) {
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return nullptr;
    CodecPtr context(avcodec_alloc_context3(decoder));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    context->pkt_timebase = stream->time_base;
    context->thread_count = decoderThreads();
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return nullptr;
    return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(context)));
}

VideoDecoder::Fed VideoDecoder::send(const AVPacket* packet) {
    if (!packet) {
        if (endSent) return Fed::Accepted;
        endSent = true;
    }
    int err = avcodec_send_packet(codec.get(), packet);
    if (err == 0 || err == AVERROR_EOF) return Fed::Accepted;
    if (err == AVERROR(EAGAIN)) {
        if (!packet) endSent = false;
        return Fed::Full;
    }
    if (err == AVERROR(ENOMEM)) return Fed::Failed;
    return Fed::Rejected;
}

VideoDecoder::Got VideoDecoder::receive(AVFrame* frame) {
    for (;;) {
        int err = avcodec_receive_frame(codec.get(), frame);
        if (err == 0) return Got::Frame;
        if (err == AVERROR_EOF) return Got::Ended;
        if (err == AVERROR(EAGAIN)) return endSent ? Got::Ended : Got::NeedInput;
        // A picture that failed to decode (frame threads report it here):
        // go on with the next one.
    }
}

void VideoDecoder::flush() {
    avcodec_flush_buffers(codec.get());
    endSent = false;
}

// ---- conversion ---------------------------------------------------------------

namespace {

struct PlaneShape {
    int unitBytes;  // bytes of one repeated unit (a pixel, a chroma pair, a YUY2 macropixel)
    int shiftX;
    int shiftY;
};

struct Planes {
    int count;
    PlaneShape shape[3];
};

Planes planesOf(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_BGRA: return {1, {{4, 0, 0}}};
    case AV_PIX_FMT_NV12: return {2, {{1, 0, 0}, {2, 1, 1}}};
    case AV_PIX_FMT_YUV420P: return {3, {{1, 0, 0}, {1, 1, 1}, {1, 1, 1}}};
    case AV_PIX_FMT_YUYV422: return {1, {{4, 1, 0}}};
    default: return {0, {}};
    }
}

int scaled(int size, int shift) { return (size + (1 << shift) - 1) >> shift; }

// Repeats the last column and row of the picture into the frame's margin.
void fillMargins(uint8_t* const planes[4], const int strides[4], const VideoLayout& layout) {
    Planes shapes = planesOf(layout.pixelFormat);
    for (int p = 0; p < shapes.count; ++p) {
        const PlaneShape& s = shapes.shape[p];
        int visibleUnits = scaled(layout.visibleWidth, s.shiftX);
        int frameUnits = scaled(layout.frameWidth, s.shiftX);
        int visibleRows = scaled(layout.visibleHeight, s.shiftY);
        int frameRows = scaled(layout.frameHeight, s.shiftY);
        if (visibleUnits < frameUnits) {
            for (int y = 0; y < visibleRows; ++y) {
                uint8_t* row = planes[p] + static_cast<ptrdiff_t>(y) * strides[p];
                const uint8_t* last = row + (visibleUnits - 1) * s.unitBytes;
                for (int x = visibleUnits; x < frameUnits; ++x) std::memcpy(row + x * s.unitBytes, last, s.unitBytes);
            }
        }
        const uint8_t* lastRow = planes[p] + static_cast<ptrdiff_t>(visibleRows - 1) * strides[p];
        for (int y = visibleRows; y < frameRows; ++y)
            std::memcpy(planes[p] + static_cast<ptrdiff_t>(y) * strides[p], lastRow, frameUnits * s.unitBytes);
    }
}

// libswscale names full-range YUV formats apart; the range is given to it
// separately instead.
AVPixelFormat withoutJpegRange(int format, bool& fullRange) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    default: return static_cast<AVPixelFormat>(format);
    }
}

int swsMatrix(AVColorSpace space, int width, int height) {
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return isHd(width, height) ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

}  // namespace

HRESULT FrameConverter::prepare(const AVFrame* frame, const VideoLayout& layout) {
    bool full = frame->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat source = withoutJpegRange(frame->format, full);
    int wantedMatrix = swsMatrix(frame->colorspace, frame->width, frame->height);
    if (scaler && source == sourceFormat && frame->width == sourceWidth && frame->height == sourceHeight &&
        layout.pixelFormat == targetFormat && wantedMatrix == matrix && int(full) == fullRange)
        return S_OK;
    scaler.reset(sws_getContext(frame->width, frame->height, source, frame->width, frame->height,
                                layout.pixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) return MF_E_INVALIDMEDIATYPE;
    const int* coefficients = sws_getCoefficients(wantedMatrix);
    // YUV outputs keep the source's matrix and range; RGB is full range.
    bool rgb = layout.pixelFormat == AV_PIX_FMT_BGRA;
    sws_setColorspaceDetails(scaler.get(), coefficients, full, coefficients, rgb ? 1 : full, 0, 1 << 16, 1 << 16);
    sourceFormat = source;
    sourceWidth = frame->width;
    sourceHeight = frame->height;
    targetFormat = layout.pixelFormat;
    matrix = wantedMatrix;
    fullRange = full;
    return S_OK;
}

HRESULT FrameConverter::convert(const AVFrame* frame, const VideoLayout& layout, ComPtr<IMFSample>& sample) {
    if (frame->width != layout.visibleWidth || frame->height != layout.visibleHeight) return MF_E_INVALIDMEDIATYPE;
    HRESULT hr = prepare(frame, layout);
    if (FAILED(hr)) return hr;
    DWORD bytes = frameBytes(layout);
    // libswscale's vector output runs past the end of the last row for some
    // widths (a 120x90 BGRA picture: beyond 43,216 bytes); the slack keeps
    // that inside the buffer. The sample's length is the picture's.
    constexpr DWORD kScalerOverrun = 1024;
    ComPtr<IMFMediaBuffer> buffer = bytes ? newMemoryBuffer(bytes + kScalerOverrun) : nullptr;
    sample = newSample();
    if (!buffer || !sample || bytes == 0) return E_OUTOFMEMORY;
    BYTE* memory = nullptr;
    buffer->Lock(&memory, nullptr, nullptr);
    uint8_t* planes[4] = {};
    int strides[4] = {};
    av_image_fill_arrays(planes, strides, memory, layout.pixelFormat, layout.frameWidth, layout.frameHeight, 1);
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    fillMargins(planes, strides, layout);
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    return sample->AddBuffer(buffer.get());
}

}  // namespace mfcompat::source

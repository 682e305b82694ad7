/*
 * Feeds compressed samples to a registered decoder transform, takes its pictures out as AVFrames
 * and wraps each in a sample of the caller's layout. The caller alternates send and receive: Full
 * asks for a receive, NeedInput for a send, and a null sample starts the drain that finishes with
 * Ended. FrameConverter::convert does no pixel work itself. It picks or builds a SharedScaler and
 * hands it, with a reference to the picture, to a ConvertedOnLock buffer, which converts on its
 * first lock. Because waiting buffers share that scaler, a change of format makes a new one and
 * leaves the old untouched.
 */
#include "readwrite/source_video_decoder.h"

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "codec/ffmpeg_fields.h"
#include "codec/subtypes.h"
#include "mf/media_objects.h"
#include "mf/media_type_helpers.h"
#include "readwrite/source_colour.h"
#include "transforms/frame_buffer.h"
#include "transforms/transform_search.h"

namespace mfcompat::source {

std::unique_ptr<VideoDecoder> VideoDecoder::create(IMFMediaType* nativeType, bool lowLatency) {
    ComPtr<IMFTransform> transform;
    if (FAILED(findRegisteredDecoder(MFT_CATEGORY_VIDEO_DECODER, nativeType, lowLatency, transform))) return nullptr;
    // Both notifications go out before the first ProcessInput, so a VideoDecoder that exists is
    // ready for send.
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(transform)));
}

VideoDecoder::Fed VideoDecoder::send(IMFSample* sample) {
    if (!sample) {
        // A second null is accepted without draining again; flush clears the flag.
        if (endSent) return Fed::Accepted;
        endSent = true;
        // A drain that reports a mostly damaged stream still gives out what
        // decoded; the reader ends the stream either way.
        transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
        // After the drain command receive gives out the pictures still held, and the transform's
        // next request for input then means that nothing is left.
        transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
        return Fed::Accepted;
    }
    HRESULT hr = transform->ProcessInput(0, sample, 0);
    if (SUCCEEDED(hr)) return Fed::Accepted;
    // The transform did not take the sample. The caller has to empty it with receive and then send
    // the same sample again, or that sample is lost.
    if (hr == MF_E_NOTACCEPTING) return Fed::Full;
    // Only a lack of memory counts as a failure of the decoder. Other errors are put down to this
    // one sample, so a damaged packet does not have to end the stream.
    if (hr == E_OUTOFMEMORY) return Fed::Failed;
    return Fed::Rejected;
}

VideoDecoder::Got VideoDecoder::receive(FramePtr& frame, ComPtr<IMFSample>& picture) {
    MFT_OUTPUT_STREAM_INFO info{};
    transform->GetOutputStreamInfo(0, &info);
    // With either flag the transform may be called with a null pSample and supplies its own;
    // otherwise each ProcessOutput needs a sample with a buffer of cbSize bytes.
    const bool provides = info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES);
    for (;;) {
        MFT_OUTPUT_DATA_BUFFER output{};
        ComPtr<IMFSample> own;
        if (!provides) {
            own = newSample();
            // A transform may report a size of 0; the buffer still gets one byte.
            ComPtr<IMFMediaBuffer> buffer = newMemoryBuffer(std::max<DWORD>(info.cbSize, 1));
            if (!own || !buffer) return Got::Ended;
            own->AddBuffer(buffer.get());
            output.pSample = own.get();
        }
        DWORD status = 0;
        HRESULT hr = transform->ProcessOutput(0, 1, &output, &status);
        // An event collection returned by ProcessOutput belongs to the caller and would leak if
        // not released here.
        if (output.pEvents) output.pEvents->Release();
        // The same answer has two meanings: before the drain the decoder wants another sample,
        // after it the last picture is out.
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return endSent ? Got::Ended : Got::NeedInput;
        if (FAILED(hr)) return Got::Ended;
        // The transform hands over its reference with the sample, so it is attached; our own
        // sample is already counted by `own`.
        if (provides) picture.attach(output.pSample);
        else picture = own;
        // A call may succeed without giving a sample; ask again, since only NEED_MORE_INPUT shows
        // that the decoder is empty.
        if (!picture) continue;
        frame = newFrame();
        if (!frame) return Got::Ended;
        ComPtr<IFrameBuffer> holder;
        if (const AVFrame* decoded = colourSourceOf(picture.get(), holder)) {
            // This shares the decoder's picture data and copies no pixels. The new reference keeps
            // the data alive after `holder` is gone.
            if (av_frame_ref(frame.get(), decoded) < 0) return Got::Ended;
            return Got::Frame;
        }
        // A decoder of another make hands plain bytes in its output type.
        if (SUCCEEDED(frameFromBytes(picture.get(), frame))) return Got::Frame;
    }
}

// Builds the frame from the transform's current output type and copies the bytes in, as the
// sample's memory is readable only while locked. On failure receive drops the picture and goes on
// to the next.
HRESULT VideoDecoder::frameFromBytes(IMFSample* picture, FramePtr& frame) {
    ComPtr<IMFMediaType> type;
    if (HRESULT hr = transform->GetOutputCurrentType(0, type.put()); FAILED(hr)) return hr;
    GUID subtype = GUID_NULL;
    UINT64 size = 0;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) return MF_E_INVALIDMEDIATYPE;
    AVPixelFormat format = outputPixelFormat(subtype);
    if (format == AV_PIX_FMT_NONE) return MF_E_INVALIDMEDIATYPE;
    frame->format = format;
    // The attribute packs the width into the high half and the height into the low half:
    // 0x00000500000002D0 is 1280 x 720.
    frame->width = static_cast<int>(size >> 32);
    frame->height = static_cast<int>(size & 0xFFFFFFFFu);
    // Plain bytes say nothing of their fields; the stream's mode does.
    const UINT32 mode = readUInt32Or(type.get(), MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    frame->interlaced_frame =
        mode == MFVideoInterlace_FieldInterleavedUpperFirst || mode == MFVideoInterlace_FieldInterleavedLowerFirst;
    frame->top_field_first = mode == MFVideoInterlace_FieldInterleavedUpperFirst;
    ComPtr<IMFMediaBuffer> buffer;
    if (HRESULT hr = picture->ConvertToContiguousBuffer(buffer.put()); FAILED(hr)) return hr;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (HRESULT hr = buffer->Lock(&bytes, nullptr, &length); FAILED(hr)) return hr;
    // This is the result that remains if av_frame_get_buffer fails below; the other two outcomes
    // overwrite it.
    HRESULT hr = E_OUTOFMEMORY;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // Alignment 1 means rows without padding. NV12 at 640 x 480 needs 460,800 bytes, and a shorter
    // sample is refused before anything is read from it.
    int needed = av_image_fill_arrays(planes, strides, bytes, format, frame->width, frame->height, 1);
    if (needed < 0 || static_cast<DWORD>(needed) > length) hr = MF_E_BUFFERTOOSMALL;
    else if (av_frame_get_buffer(frame.get(), 0) >= 0) {
        // The frame's own rows may be padded, so the planes are copied row by row with both sets
        // of strides.
        av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(planes), strides, format,
                      frame->width, frame->height);
        hr = S_OK;
    }
    buffer->Unlock();
    return hr;
}

void VideoDecoder::flush() {
    transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    // Lets send accept samples again, and lets a later null start a new drain.
    endSent = false;
}

// ---- conversion ---------------------------------------------------------------

namespace {

// One plane as a grid of units: a row has scaled(width, shiftX) units of unitBytes each, and there
// are scaled(height, shiftY) rows.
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
    // One 4-byte unit covers two pixels, hence shiftX 1 in a format that has a single plane.
    case AV_PIX_FMT_YUYV422: return {1, {{4, 1, 0}}};
    // With no planes listed, fillMargins leaves the buffer as it is.
    default: return {0, {}};
    }
}

// Divides by 2^shift and rounds up, so an odd size keeps its last chroma sample: 5 with shift 1
// gives (5 + 1) >> 1 = 3.
int scaled(int size, int shift) { return (size + (1 << shift) - 1) >> shift; }

// Repeats the last column and row of the picture into the frame's margin.
void fillMargins(uint8_t* const planes[4], const int strides[4], const VideoLayout& layout) {
    Planes shapes = planesOf(layout.pixelFormat);
    for (int p = 0; p < shapes.count; ++p) {
        const PlaneShape& s = shapes.shape[p];
        int visibleUnits = scaled(layout.visibleWidth, s.shiftX);
        int frameUnits = scaled(layout.frameWidth, s.shiftX);
        // For NV12 with 1080 visible rows in a frame of 1088, luma rows 1080 to 1087 repeat row
        // 1079, and chroma rows 540 to 543 repeat row 539.
        int visibleRows = scaled(layout.visibleHeight, s.shiftY);
        int frameRows = scaled(layout.frameHeight, s.shiftY);
        if (visibleUnits < frameUnits) {
            for (int y = 0; y < visibleRows; ++y) {
                uint8_t* row = planes[p] + static_cast<ptrdiff_t>(y) * strides[p];
                const uint8_t* last = row + (visibleUnits - 1) * s.unitBytes;
                for (int x = visibleUnits; x < frameUnits; ++x) std::memcpy(row + x * s.unitBytes, last, s.unitBytes);
            }
        }
        // Rows come after columns: the last visible row already has its right margin by now, so
        // copying it at full frame width fills the corner too.
        const uint8_t* lastRow = planes[p] + static_cast<ptrdiff_t>(visibleRows - 1) * strides[p];
        for (int y = visibleRows; y < frameRows; ++y)
            std::memcpy(planes[p] + static_cast<ptrdiff_t>(y) * strides[p], lastRow, frameUnits * s.unitBytes);
    }
}

// libswscale names full-range YUV formats apart; the range is given to it
// separately instead.
AVPixelFormat withoutJpegRange(int format, bool& fullRange) {
    // For the other formats `fullRange` is left alone, so the value the caller took from the
    // frame's tag stands.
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
    // Untagged pictures, and matrices not listed above, are judged by size.
    default: return isHd(width, height) ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// libswscale's vector output runs past the end of the last row for some
// widths (a 120x90 BGRA picture: beyond 43,216 bytes); the slack keeps
// that inside the buffer. The sample's length is the picture's.
constexpr DWORD kScalerOverrun = 1024;

// A frame-sized buffer that holds the decoded picture until its first
// lock, converts it then and lets the picture go. Its memory is reserved at
// once but first written then: fresh pages become resident only when the
// caller looks.
class ConvertedOnLock final : public MemoryBuffer {
public:
    static ComPtr<IMFMediaBuffer> make(FramePtr picture, const VideoLayout& layout,
                                       std::shared_ptr<SharedScaler> scaler, DWORD bytes) {
        ComPtr<ConvertedOnLock> buffer;
        buffer.attach(new (std::nothrow) ConvertedOnLock(std::move(picture), layout, std::move(scaler), bytes));
        if (!buffer || !buffer->valid()) return nullptr;
        buffer->SetCurrentLength(bytes);
        return ComPtr<IMFMediaBuffer>(buffer.get());
    }

    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
        // Conversion comes before the base class hands out the pointer, so the caller never sees
        // unwritten memory. A call with a null pointer converts nothing.
        if (buffer) convertOnce();
        return MemoryBuffer::Lock(buffer, maxLength, currentLength);
    }

private:
    ConvertedOnLock(FramePtr picture, const VideoLayout& layout, std::shared_ptr<SharedScaler> scaler, DWORD bytes)
        : MemoryBuffer(bytes + kScalerOverrun), picture(std::move(picture)), layout(layout),
          scaler(std::move(scaler)) {}

    void convertOnce() {
        // A second thread that locks the buffer meanwhile waits here until the pixels are
        // complete.
        std::lock_guard hold(converting);
        // The held picture doubles as the "not yet converted" mark.
        if (!picture) return;
        uint8_t* planes[4] = {};
        int strides[4] = {};
        // The planes are laid out for the whole frame, not the visible part, so the picture lands
        // top-left with the frame's strides.
        av_image_fill_arrays(planes, strides, data(), layout.pixelFormat, layout.frameWidth, layout.frameHeight, 1);
        {
            // Other buffers made for the same format may be converting on other threads, and a
            // scaling context serves one caller at a time.
            std::lock_guard use(scaler->lock);
            if (scaler->colourPath)
                scaler->colourPath->convert(picture.get(), scaler->pictureColour, picture->width, picture->height,
                                            colour::Target::Bgra, planes, strides);
            else
                sws_scale(scaler->context.get(), picture->data, picture->linesize, 0, picture->height, planes,
                          strides);
        }
        fillMargins(planes, strides, layout);
        // Frees the decoder's picture and marks the buffer as converted. Dropping the scaler too
        // lets a replaced one go with its last waiting buffer.
        picture.reset();
        scaler.reset();
    }

    std::mutex converting;
    FramePtr picture;
    VideoLayout layout;
    std::shared_ptr<SharedScaler> scaler;
};

}  // namespace

// RGB of an HDR or wide-gamut picture is made by the colour path, which
// knows its transfer and primaries; the scaler knows the matrix alone.
HRESULT FrameConverter::prepareColourPath(const AVFrame* frame, const colour::PictureColour& pictureColour) {
    if (scaler && scaler->colourPath && frame->format == sourceFormat && frame->width == sourceWidth &&
        frame->height == sourceHeight && targetFormat == AV_PIX_FMT_BGRA &&
        pictureColour == scaler->pictureColour)
        return S_OK;
    scaler = std::make_shared<SharedScaler>();
    scaler->colourPath = std::make_unique<colour::ColourPath>();
    scaler->pictureColour = pictureColour;
    sourceFormat = frame->format;
    sourceWidth = frame->width;
    sourceHeight = frame->height;
    targetFormat = AV_PIX_FMT_BGRA;
    // Neither value can match a real matrix or range, so no scaler settings seem to be in force
    // while the colour path is in use.
    matrix = -1;
    fullRange = -1;
    return S_OK;
}

HRESULT FrameConverter::prepare(const AVFrame* frame, const VideoLayout& layout) {
    if (layout.pixelFormat == AV_PIX_FMT_BGRA && colour::ColourPath::reads(frame->format)) {
        const colour::PictureColour pictureColour = colour::colourOf(frame, stream);
        if (colour::needsColourPath(pictureColour)) return prepareColourPath(frame, pictureColour);
    }
    // The frame's tag gives the first answer; a YUVJ format then turns it to full range whatever
    // the tag says.
    bool full = ffmpeg::colourRangeOf(frame->color_range) == AVCOL_RANGE_JPEG;
    AVPixelFormat source = withoutJpegRange(frame->format, full);
    int wantedMatrix = swsMatrix(ffmpeg::colourSpaceOf(frame->colorspace), frame->width, frame->height);
    if (scaler && !scaler->colourPath && source == sourceFormat && frame->width == sourceWidth &&
        frame->height == sourceHeight &&
        layout.pixelFormat == targetFormat && wantedMatrix == matrix && int(full) == fullRange)
        return S_OK;
    // Pictures not yet locked keep the scaler they were made for.
    scaler = std::make_shared<SharedScaler>();
    // Source and target have the same size: this changes the pixel format and never resizes the
    // picture.
    scaler->context.reset(sws_getContext(frame->width, frame->height, source, frame->width, frame->height,
                                         layout.pixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler->context) {
        // An empty scaler left here would pass for a usable one at the next picture.
        scaler.reset();
        return MF_E_INVALIDMEDIATYPE;
    }
    const int* coefficients = sws_getCoefficients(wantedMatrix);
    // YUV outputs keep the source's matrix and range; RGB is full range.
    bool rgb = layout.pixelFormat == AV_PIX_FMT_BGRA;
    // The last three values are neutral: brightness 0, and contrast and saturation 1.0 in 16.16
    // fixed point.
    sws_setColorspaceDetails(scaler->context.get(), coefficients, full, coefficients, rgb ? 1 : full, 0, 1 << 16,
                             1 << 16);
    sourceFormat = source;
    sourceWidth = frame->width;
    sourceHeight = frame->height;
    targetFormat = layout.pixelFormat;
    matrix = wantedMatrix;
    fullRange = full;
    return S_OK;
}

HRESULT FrameConverter::convert(const AVFrame* frame, const VideoLayout& layout, ComPtr<IMFSample>& sample) {
    // Nothing later resizes, so the picture has to match the visible size exactly; a change of
    // size in mid-stream needs a new layout first.
    if (frame->width != layout.visibleWidth || frame->height != layout.visibleHeight) return MF_E_INVALIDMEDIATYPE;
    HRESULT hr = prepare(frame, layout);
    if (FAILED(hr)) return hr;
    DWORD bytes = frameBytes(layout);
    if (bytes == 0) return E_OUTOFMEMORY;
    // The buffer needs its own reference, because the caller may reuse `frame` long before the
    // first lock.
    FramePtr held = newFrame();
    if (!held || av_frame_ref(held.get(), frame) < 0) return E_OUTOFMEMORY;
    ComPtr<IMFMediaBuffer> buffer = ConvertedOnLock::make(std::move(held), layout, scaler, bytes);
    sample = newSample();
    if (!buffer || !sample) return E_OUTOFMEMORY;
    return sample->AddBuffer(buffer.get());
}

}  // namespace mfcompat::source

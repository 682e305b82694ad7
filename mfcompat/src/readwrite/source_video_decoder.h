// Video decoding for the source reader: the registered decoder transform
// that takes the stream's native type (found through MFTEnumEx, as a
// topology loader finds it, so that the reader decodes exactly as the
// media session and the player do), fed the source's compressed samples,
// and the conversion of its pictures into the uncompressed layout the
// caller asked for (libswscale).
//
// Both belong to one reader stream and are used under the reader's lock.
#pragma once

#include <memory>
#include <mutex>

#include "colour/colour_path.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"
#include "readwrite/source_ffmpeg.h"
#include "readwrite/source_layout.h"

namespace mfcompat::source {

class VideoDecoder {
public:
    // The first registered video decoder that accepts `nativeType`, its
    // output set to the first type it offers; null when none does.
    // `lowLatency` sets MF_LOW_LATENCY on each candidate before its input
    // type (a decoder then gives each picture as soon as it is complete).
    static std::unique_ptr<VideoDecoder> create(IMFMediaType* nativeType, bool lowLatency);

    enum class Fed { Accepted, Full, Rejected, Failed };
    // Hands one compressed sample to the decoder; null ends the input so
    // that the pictures still held come out. Full: take pictures out first.
    // Rejected: the decoder refused the sample, which is dropped.
    Fed send(IMFSample* sample);

    enum class Got { Frame, NeedInput, Ended };
    // The next decoded picture, as a libavcodec frame (`frame` keeps it).
    Got receive(FramePtr& frame, ComPtr<IMFSample>& picture);

    // Forgets every sample and picture held (after a seek or a flush).
    void flush();
    bool inputEnded() const { return endSent; }

private:
    explicit VideoDecoder(ComPtr<IMFTransform> transform) : transform(std::move(transform)) {}
    HRESULT frameFromBytes(IMFSample* picture, FramePtr& frame);
    ComPtr<IMFTransform> transform;
    bool endSent = false;
};

// A scaler (or, for pictures the colour path maps, that path) that
// converted pictures still waiting for their first lock share with the
// converter that made them; the lock serialises its use.
struct SharedScaler {
    std::mutex lock;
    ScalerPtr context;
    std::unique_ptr<colour::ColourPath> colourPath;
    colour::PictureColour pictureColour;
};

// Converts decoded pictures into samples of a layout; keeps its scaler
// between calls while the picture format stays the same.
class FrameConverter {
public:
    // A new sample (one contiguous buffer of frameBytes(layout)) with the
    // picture top-left and the rest of the frame filled by repeating the
    // picture's last column and row. No time is set. The buffer holds a
    // reference to the decoded picture and converts it when it is first
    // locked, on the locking thread: a caller that releases the reader
    // before it looks at the pixels (a thumbnail) never has the decoder's
    // pictures and the converted one in memory at the same time.
    HRESULT convert(const AVFrame* frame, const VideoLayout& layout, ComPtr<IMFSample>& sample);
    // The stream's colour, for pictures that carry no tags of their own.
    void useStreamColour(const colour::StreamColour& colour) { stream = colour; }

private:
    HRESULT prepare(const AVFrame* frame, const VideoLayout& layout);
    HRESULT prepareColourPath(const AVFrame* frame, const colour::PictureColour& pictureColour);
    colour::StreamColour stream;
    std::shared_ptr<SharedScaler> scaler;
    int sourceFormat = AV_PIX_FMT_NONE;
    int sourceWidth = 0;
    int sourceHeight = 0;
    AVPixelFormat targetFormat = AV_PIX_FMT_NONE;
    int matrix = -1;
    int fullRange = -1;
};

}  // namespace mfcompat::source

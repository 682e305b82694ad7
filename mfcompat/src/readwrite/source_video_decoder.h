// Video decoding for the source reader: a libavcodec decoder fed with the
// container's packets, and the conversion of its pictures into the
// uncompressed layout the caller asked for (libswscale).
//
// Both belong to one reader stream and are used under the reader's lock.
#pragma once

#include "readwrite/source_ffmpeg.h"
#include "readwrite/source_media_types.h"

namespace mfcompat::source {

class VideoDecoder {
public:
    // A decoder for the stream's codec, or null when this libavcodec has
    // none (or it cannot be opened).
    static std::unique_ptr<VideoDecoder> create(const AVStream* stream);

    enum class Fed { Accepted, Full, Rejected, Failed };
    // Hands one packet to the decoder; null ends the input so that the
    // frames still held come out. Full: take frames out first. Rejected:
    // a damaged packet, dropped.
    Fed send(const AVPacket* packet);

    enum class Got { Frame, NeedInput, Ended };
    Got receive(AVFrame* frame);

    // Forgets every packet and picture held (after a seek or a flush).
    void flush();
    bool inputEnded() const { return endSent; }

private:
    explicit VideoDecoder(CodecPtr context) : codec(std::move(context)) {}
    CodecPtr codec;
    bool endSent = false;
};

// Converts decoded pictures into samples of a layout; keeps its scaler
// between calls while the picture format stays the same.
class FrameConverter {
public:
    // A new sample (one contiguous buffer of frameBytes(layout)) with the
    // picture top-left and the rest of the frame filled by repeating the
    // picture's last column and row. No time is set.
    HRESULT convert(const AVFrame* frame, const VideoLayout& layout, ComPtr<IMFSample>& sample);

private:
    HRESULT prepare(const AVFrame* frame, const VideoLayout& layout);
    ScalerPtr scaler;
    int sourceFormat = AV_PIX_FMT_NONE;
    int sourceWidth = 0;
    int sourceHeight = 0;
    AVPixelFormat targetFormat = AV_PIX_FMT_NONE;
    int matrix = -1;
    int fullRange = -1;
};

}  // namespace mfcompat::source

// Owning handles for FFmpeg's objects, one set for the whole platform, and
// the conversions between Media Foundation's 100-ns units and FFmpeg's time
// bases.
//
// Each handle is a std::unique_ptr whose deleter is FFmpeg's own free
// function for that type, so an object is freed exactly once, on every path,
// by whoever holds it. A handle is not thread-safe; the FFmpeg object it
// holds has FFmpeg's rules (one thread at a time for a codec or format
// context).
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include "mfcompat/wintypes.h"

namespace mfcompat::ff {

// FFmpeg's free functions take the address of the pointer and null it.
template <typename T, void (*Free)(T**)>
struct FreeByAddress {
    void operator()(T* object) const { Free(&object); }
};

using CodecPtr = std::unique_ptr<AVCodecContext, FreeByAddress<AVCodecContext, avcodec_free_context>>;
using PacketPtr = std::unique_ptr<AVPacket, FreeByAddress<AVPacket, av_packet_free>>;
using FramePtr = std::unique_ptr<AVFrame, FreeByAddress<AVFrame, av_frame_free>>;
// A demuxer's context, opened with avformat_open_input.
using InputFormatPtr = std::unique_ptr<AVFormatContext, FreeByAddress<AVFormatContext, avformat_close_input>>;

// A muxer's context from avformat_alloc_output_context2: its I/O context
// (when open) is closed before the context is freed.
struct OutputFormatFree {
    void operator()(AVFormatContext* context) const {
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatFree>;

struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;

inline PacketPtr newPacket() { return PacketPtr(av_packet_alloc()); }
inline FramePtr newFrame() { return FramePtr(av_frame_alloc()); }

inline constexpr AVRational kHns{1, 10000000};

// A timestamp of `base` in 100-ns units (AV_NOPTS_VALUE stays unset).
inline LONGLONG toHns(int64_t ts, AVRational base) {
    return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, base, kHns);
}
inline int64_t fromHns(LONGLONG hns, AVRational base) { return av_rescale_q(hns, kHns, base); }

}  // namespace mfcompat::ff

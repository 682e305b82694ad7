// Owning handles for the FFmpeg objects of the source reader, and the
// conversions between FFmpeg's time bases and Media Foundation's 100-ns
// units.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "mfcompat/wintypes.h"

namespace mfcompat::source {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScalerFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

inline PacketPtr newPacket() { return PacketPtr(av_packet_alloc()); }
inline FramePtr newFrame() { return FramePtr(av_frame_alloc()); }

inline constexpr AVRational kHns{1, 10000000};

// A timestamp of `base` in 100-ns units (AV_NOPTS_VALUE stays unset).
inline LONGLONG toHns(int64_t ts, AVRational base) {
    return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, base, kHns);
}
inline int64_t fromHns(LONGLONG hns, AVRational base) { return av_rescale_q(hns, kHns, base); }

}  // namespace mfcompat::source

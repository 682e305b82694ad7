// Owning handles for the FFmpeg objects of the sink writer, and the time
// conversions between Media Foundation's 100-ns units and stream time bases.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "mfcompat/wintypes.h"

namespace mfcompat::sink {

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

inline PacketPtr newPacket() { return PacketPtr(av_packet_alloc()); }

inline constexpr AVRational kHns{1, 10000000};

inline int64_t fromHns(LONGLONG hns, AVRational base) { return av_rescale_q(hns, kHns, base); }

}  // namespace mfcompat::sink

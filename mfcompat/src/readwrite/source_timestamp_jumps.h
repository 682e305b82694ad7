// Joins the timeline of a container whose clock may jump: MPEG transport and
// program streams (AVFMT_TS_DISCONT) cut and joined, or a broadcast whose
// clock was reset, carry timestamps that leap minutes ahead or back between
// two packets that play one after the other. Believed, the leap becomes a
// gap the transcoder fills with copies of one picture and the player waits
// out. FFmpeg's own tools read such a file as one continuous timeline: a
// packet whose decode time lands more than ten seconds from where its stream
// was to go on, or goes back on it, shifts itself and every packet after it,
// in all streams, by the leap. This does the same.
//
// Threading: none; the media source calls it under its lock.
#pragma once

#include <vector>

#include "readwrite/source_ffmpeg.h"

namespace mfcompat::source {

class TimestampJumps {
public:
    TimestampJumps() = default;  // a clock that never jumps
    explicit TimestampJumps(const AVFormatContext* format);
    // Moves `packet`'s times (in `stream`'s time base) onto the joined timeline.
    void mend(AVPacket* packet, const AVStream* stream);
    // A seek starts reading afresh: what was expected no longer holds.
    void restart();

private:
    struct Expectation {
        LONGLONG nextDts = AV_NOPTS_VALUE;  // 100 ns, where the stream goes on
        LONGLONG lastDts = AV_NOPTS_VALUE;
    };
    bool clockMayJump = false;
    LONGLONG shift = 0;  // 100 ns taken off every packet
    std::vector<Expectation> streams;  // by container index
};

}  // namespace mfcompat::source

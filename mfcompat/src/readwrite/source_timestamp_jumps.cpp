/*
 * Keeps one running shift for all streams and, for each stream, the decode time expected next.
 * mend applies the shift, compares the packet with that expectation and adds any leap to the
 * shift.
 */
#include "readwrite/source_timestamp_jumps.h"

namespace mfcompat::source {

namespace {

constexpr LONGLONG kLargestGap = 10 * 10'000'000LL;  // FFmpeg's dts_delta_threshold
constexpr LONGLONG kLargestStepBack = 1'000'000LL;   // a tenth of a second

}  // namespace

TimestampJumps::TimestampJumps(const AVFormatContext* format)
    : clockMayJump(format && format->iformat && (format->iformat->flags & AVFMT_TS_DISCONT)),
      streams(format ? format->nb_streams : 0) {}

void TimestampJumps::restart() {
    shift = 0;
    for (Expectation& expected : streams) expected = {};
}

void TimestampJumps::mend(AVPacket* packet, const AVStream* stream) {
    if (!clockMayJump || packet->dts == AV_NOPTS_VALUE) return;
    if (packet->stream_index < 0) return;
    // Streams can turn up after the constructor counted them.
    if (static_cast<size_t>(packet->stream_index) >= streams.size()) streams.resize(packet->stream_index + 1);
    Expectation& expected = streams[packet->stream_index];
    AVRational base = stream->time_base;
    LONGLONG dts = toHns(packet->dts, base) - shift;
    if (expected.nextDts != AV_NOPTS_VALUE) {
        LONGLONG leap = dts - expected.nextDts;
        // With 20 s expected, a packet at 500 s leaps by 480 s: the shift grows by that and the
        // packet lands on 20 s. One at 25 s stays as it is.
        if (leap > kLargestGap || leap < -kLargestGap || dts + kLargestStepBack < expected.lastDts) {
            shift += leap;
            dts -= leap;
        }
    }
    int64_t shiftInBase = fromHns(shift, base);
    packet->dts -= shiftInBase;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shiftInBase;
    expected.lastDts = dts;
    expected.nextDts = dts + (packet->duration > 0 ? toHns(packet->duration, base) : 0);
}

}  // namespace mfcompat::source

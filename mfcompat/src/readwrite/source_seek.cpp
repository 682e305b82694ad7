#include "readwrite/source_seek.h"

#include <optional>
#include <utility>

#include "mfcompat/mfreadwrite.h"

namespace mfcompat::source {

namespace {

constexpr LONGLONG kSecond = 10'000'000;
// Where the container's seek lands after the time, the look starts earlier
// and earlier, up to this far back.
constexpr LONGLONG kLongestStepBack = 16 * kSecond;
// The packets read ahead are those a decoder needs from the key frame to
// the time asked for anyway; this only bounds a damaged file's.
constexpr size_t kReadAheadLimitBytes = size_t{256} << 20;

std::optional<LONGLONG> presentedAt(const AVPacket* packet, AVRational base) {
    int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (time == AV_NOPTS_VALUE) return std::nullopt;
    return toHns(time, base);
}

std::optional<LONGLONG> decodedAt(const AVPacket* packet, AVRational base) {
    int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (time == AV_NOPTS_VALUE) return std::nullopt;
    return toHns(time, base);
}

enum class Look { Found, LandedAfter, NoKeyFrame, OutOfMemory };

// Reads on from where the demuxer stands until no later packet of `anchor`
// can be presented at or before `target` (presentation never comes before
// decoding), keeping in `ahead` what follows the last key frame presented
// at or before it.
Look lookForKeyFrame(OpenedFile& file, const AVStream* anchor, LONGLONG target, ReadAhead& ahead) {
    bool anchorSeen = false, found = false;
    size_t bytes = 0;
    for (;;) {
        PacketPtr packet = newPacket();
        if (!packet) return Look::OutOfMemory;
        if (int err = av_read_frame(file.format.get(), packet.get()); err < 0) {
            ahead.endError = err;
            break;
        }
        bytes += static_cast<size_t>(packet->size);
        if (packet->stream_index != anchor->index) {
            ahead.packets.push_back(std::move(packet));
            if (bytes > kReadAheadLimitBytes) break;
            continue;
        }
        std::optional<LONGLONG> shown = presentedAt(packet.get(), anchor->time_base);
        std::optional<LONGLONG> decoded = decodedAt(packet.get(), anchor->time_base);
        bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        bool first = !std::exchange(anchorSeen, true);
        if (key && shown && *shown <= target) {
            // A later key frame that is still in time: what came before it
            // (the earlier pictures and the sound read beside them) goes.
            if (!first) {
                ahead.packets.clear();
                bytes = static_cast<size_t>(packet->size);
            }
            found = true;
        } else if (first && key && shown && *shown > target) {
            ahead.packets.push_back(std::move(packet));
            return Look::LandedAfter;
        }
        ahead.packets.push_back(std::move(packet));
        if ((decoded && *decoded > target) || bytes > kReadAheadLimitBytes) break;
    }
    return found ? Look::Found : Look::NoKeyFrame;
}

// Shows a stream's packets for as long as it lives, whether or not the
// stream is read: the key frames that decide where reading starts are its.
class VisibleWhileLooking {
public:
    explicit VisibleWhileLooking(AVStream* stream) : stream(stream), was(stream->discard) {
        stream->discard = AVDISCARD_DEFAULT;
    }
    ~VisibleWhileLooking() { stream->discard = was; }
    VisibleWhileLooking(const VisibleWhileLooking&) = delete;
    VisibleWhileLooking& operator=(const VisibleWhileLooking&) = delete;

private:
    AVStream* stream;
    AVDiscard was;
};

}  // namespace

HRESULT seekToKeyFrame(OpenedFile& file, AVStream* anchor, LONGLONG target, ReadAhead& ahead) {
    VisibleWhileLooking visible(anchor);
    AVFormatContext* format = file.format.get();
    for (LONGLONG stepBack = 0;; stepBack = stepBack ? stepBack * 2 : kSecond) {
        ahead.clear();
        LONGLONG from = target - stepBack;
        // Nothing comes before the first packet: from there the look
        // cannot land after the time (the file starts after it, if at all).
        bool fromStart = from <= file.originHns;
        if (fromStart) {
            rewindToFirstPacket(file);
        } else if (av_seek_frame(format, anchor->index, fromHns(from, anchor->time_base), AVSEEK_FLAG_BACKWARD) < 0) {
            if (stepBack == 0) return E_FAIL;
            rewindToFirstPacket(file);
            fromStart = true;
        }
        Look look = lookForKeyFrame(file, anchor, target, ahead);
        if (look == Look::OutOfMemory) return E_OUTOFMEMORY;
        if (look == Look::Found || fromStart || stepBack >= kLongestStepBack) return S_OK;
    }
}

}  // namespace mfcompat::source

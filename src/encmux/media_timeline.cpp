#include "encmux/media_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr int64_t kUnitsPerSecond = 10000000;
// Media times stay well inside 64 bits, so that the muxer's own rescaling
// of them (to 1/90000, to the sample rate) cannot overflow either.
constexpr int64_t kLatestTime = std::numeric_limits<int64_t>::max() / 64;

bool checkedAdd(int64_t a, int64_t b, int64_t& sum) {
    if ((b > 0 && a > kLatestTime - b) || (b < 0 && a < -kLatestTime - b)) return false;
    sum = a + b;
    return sum <= kLatestTime && sum >= -kLatestTime;
}

bool hostUnits(int64_t timestampMs, int64_t& units) {
    constexpr int64_t limit = kLatestTime / MediaTimeline::kUnitsPerMs;
    if (timestampMs > limit || timestampMs < -limit) return false;
    units = timestampMs * MediaTimeline::kUnitsPerMs;
    return true;
}
}  // namespace

bool MediaTimeline::hasMediaTime(int64_t timestampMs) {
    int64_t units = 0;
    return hostUnits(timestampMs, units);
}

void MediaTimeline::reset() {
    std::lock_guard guard(mutex);
    epochs.assign(1, 0);
    video = {};
    videoClock = gridOrigin = referenceSlot = 0;
    audio = {};
    audioSamples = 0;
}

void MediaTimeline::setFrameDuration(double duration) {
    std::lock_guard guard(mutex);
    frameDuration = duration;
}

void MediaTimeline::setSampleRate(int32_t rate) {
    std::lock_guard guard(mutex);
    sampleRate = rate;
}

bool MediaTimeline::shifted(int64_t hostTime, size_t epoch, int64_t& time) const {
    return checkedAdd(hostTime, epochs[epoch], time);
}

// The first epoch, from the side's own on, in which the host time lies
// within the jump limits of where the side stands. When none does, the
// host's clock jumped: a new epoch puts this host time at `landing`.
bool MediaTimeline::findEpoch(Side& side, int64_t hostTime, int64_t standing, int64_t landing, int64_t& time) {
    for (size_t e = side.epoch; e < epochs.size(); ++e) {
        int64_t candidate = 0;
        if (!shifted(hostTime, e, candidate)) continue;
        if (candidate >= standing - kJumpBehind && candidate <= standing + kJumpAhead) {
            side.epoch = e;
            time = candidate;
            return true;
        }
    }
    int64_t shift = 0;
    if (!checkedAdd(landing, -hostTime, shift)) return false;
    epochs.push_back(shift);
    side.epoch = epochs.size() - 1;
    time = landing;
    return true;
}

// The file's first sample: a stamp as far from zero as a jump starts the
// file at zero instead.
void MediaTimeline::startFileAt(int64_t hostTime) {
    if (video.started || audio.started || epochs.size() != 1 || epochs[0] != 0) return;
    if (hostTime > kJumpAhead || hostTime < -kJumpBehind) epochs[0] = -hostTime;
}

// Slot `index` of the video grid, or false past the media time range.
bool MediaTimeline::slotTime(int64_t index, int64_t& time) const {
    double offset = static_cast<double>(index) * slotDuration();
    if (!(offset < static_cast<double>(kLatestTime)) || offset < -static_cast<double>(kLatestTime)) return false;
    return checkedAdd(gridOrigin, std::llround(offset), time);
}

double MediaTimeline::slotDuration() const { return frameDuration > 0 ? frameDuration : double(kVideoStep); }

bool MediaTimeline::placeVideoFrame(int64_t timestampMs, int64_t& time) {
    int64_t hostTime = 0;
    if (!hostUnits(timestampMs, hostTime)) return false;
    std::lock_guard guard(mutex);
    startFileAt(hostTime);
    if (!video.started) {
        size_t latest = epochs.size() - 1;
        if (!shifted(hostTime, latest, time)) return false;
        video = {true, latest, time};
        videoClock = gridOrigin = time;
        referenceSlot = 0;
        return true;
    }
    int64_t nextSlot = 0;
    if (!slotTime(referenceSlot + 1, nextSlot)) return false;
    const size_t epochBefore = video.epoch;
    int64_t candidate = 0;
    if (!findEpoch(video, hostTime, video.reference, nextSlot, candidate)) return false;
    videoClock = video.epoch != epochBefore ? candidate : std::max(videoClock, candidate);
    // The nearest slot of the steady clock that started with the first frame.
    double slots = std::nearbyint(static_cast<double>(candidate - gridOrigin) / slotDuration());
    if (slots > static_cast<double>(referenceSlot) && slots < 9e15) {
        auto index = static_cast<int64_t>(slots);
        if (!slotTime(index, time)) return false;
        referenceSlot = index;
    } else if (nextSlot - videoClock <= kAudioResyncThreshold) {
        // Too soon after the previous frame (the same stamp again, an
        // earlier one): the next slot.
        time = nextSlot;
        ++referenceSlot;
    } else {
        // The next slot would leave the host's clock (and the sound) further
        // behind than the audio goes before it resynchronises: as far as
        // that, and the grid starts again there.
        int64_t latest = 0, stepOn = 0;
        if (!checkedAdd(video.reference, kVideoStep, stepOn)) return false;
        time = checkedAdd(videoClock, kAudioResyncThreshold, latest) ? std::max(latest, stepOn) : stepOn;
        gridOrigin = time;
        referenceSlot = 0;
    }
    video.reference = time;
    return true;
}

// Sample `index` of the audio, counted from the first block. Split so that
// long recordings cannot overflow the product.
bool MediaTimeline::audioTimeAt(int64_t index, int64_t& time) const {
    int64_t offset = index / sampleRate * kUnitsPerSecond + index % sampleRate * kUnitsPerSecond / sampleRate;
    return checkedAdd(audio.reference, offset, time);
}

int64_t MediaTimeline::samplesIn(int64_t duration) const {
    return (duration * sampleRate + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

bool MediaTimeline::placeAudioBlock(int64_t timestampMs, int64_t samples, AudioPlacement& placement) {
    int64_t hostTime = 0;
    if (!hostUnits(timestampMs, hostTime) || sampleRate < 1 || samples < 0) return false;
    std::lock_guard guard(mutex);
    startFileAt(hostTime);
    placement = {};
    placement.samples = samples;
    if (!audio.started) {
        placement.epoch = epochs.size() - 1;
        if (!shifted(hostTime, placement.epoch, placement.blockTime)) return false;
        placement.silenceTime = placement.blockTime;
        return true;
    }
    int64_t expected = 0;
    if (!audioTimeAt(audioSamples, expected)) return false;
    int64_t hostPlace = 0;
    if (!findEpoch(audio, hostTime, expected, expected, hostPlace)) return false;
    int64_t drift = hostPlace - expected;
    if (drift > kAudioResyncThreshold) placement.silence = samplesIn(drift);
    if (drift < -kAudioResyncThreshold) placement.trim = std::min(samples, samplesIn(-drift));
    placement.silenceTime = expected;
    return audioTimeAt(audioSamples + placement.silence, placement.blockTime);
}

void MediaTimeline::commitAudioBlock(const AudioPlacement& placement, bool blockWritten) {
    std::lock_guard guard(mutex);
    if (!audio.started) {
        if (!blockWritten) return;
        audio = {true, placement.epoch, placement.blockTime};
        audioSamples = 0;
    }
    audioSamples += placement.silence + (blockWritten ? placement.samples - placement.trim : 0);
}

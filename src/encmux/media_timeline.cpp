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
    slot = frameDuration;
    runStart = runFrames = lastCandidate = 0;
    suspect = {};
    audio = {};
    audioSamples = audioClock = 0;
    held = {};
    sampleRate = 0;
    soundExpected = false;
    offsetKnown = false;
    offsetOfFile = 0;
}

void MediaTimeline::setFrameDuration(double duration) {
    std::lock_guard guard(mutex);
    frameDuration = slot = duration;
}

void MediaTimeline::setSampleRate(int32_t rate) {
    std::lock_guard guard(mutex);
    sampleRate = rate;
    soundExpected = rate > 0;
}

bool MediaTimeline::fileOffset(int64_t& offset) {
    std::lock_guard guard(mutex);
    offset = offsetOfFile;
    return offsetKnown;
}

void MediaTimeline::settleFileOffset() {
    std::lock_guard guard(mutex);
    offsetKnown = true;
}

bool MediaTimeline::shifted(int64_t hostTime, const Side& side, size_t epoch, int64_t& time) const {
    int64_t own = 0;
    return checkedAdd(hostTime, side.offset, own) && checkedAdd(own, epochs[epoch], time);
}

// The first epoch, from the side's own on, in which the host time lies
// within `reach` of where the side stands.
bool MediaTimeline::nearEpoch(Side& side, int64_t hostTime, int64_t standing, int64_t reach, int64_t& time) const {
    for (size_t e = side.epoch; e < epochs.size(); ++e) {
        int64_t candidate = 0;
        if (!shifted(hostTime, side, e, candidate)) continue;
        if (candidate >= standing - reach && candidate <= standing + reach) {
            side.epoch = e;
            time = candidate;
            return true;
        }
    }
    return false;
}

// The file's first sample, of either stream, is its zero.
void MediaTimeline::anchorFile(int64_t hostTime) {
    if (video.started || audio.started || epochs.size() != 1) return;
    epochs[0] = -hostTime;
}

// Slot `index` of the video grid, or false past the media time range.
bool MediaTimeline::slotTime(int64_t index, int64_t& time) const {
    double offset = static_cast<double>(index) * slotDuration();
    if (!(offset < static_cast<double>(kLatestTime)) || offset < -static_cast<double>(kLatestTime)) return false;
    return checkedAdd(gridOrigin, std::llround(offset), time);
}

double MediaTimeline::slotDuration() const { return slot > 0 ? slot : double(kVideoStep); }

void MediaTimeline::restartRun(int64_t candidate) {
    runStart = lastCandidate = candidate;
    runFrames = 0;
}

bool MediaTimeline::placeVideoFrame(int64_t timestampMs, int64_t& time) {
    int64_t hostTime = 0;
    if (!hostUnits(timestampMs, hostTime)) return false;
    std::lock_guard guard(mutex);
    anchorFile(hostTime);
    if (!video.started) {
        size_t latest = epochs.size() - 1;
        video.epoch = latest;
        if (!shifted(hostTime, video, latest, time)) return false;
        video.started = true;
        video.reference = videoClock = gridOrigin = time;
        referenceSlot = 0;
        restartRun(time);
        if (!soundExpected) offsetKnown = true;
        return true;
    }
    const size_t epochBefore = video.epoch;
    int64_t candidate = 0;
    bool confirmed = suspect.active && confirmSuspect(hostTime, candidate);
    if (!confirmed && !nearEpoch(video, hostTime, video.reference, kVideoSuspect, candidate)) {
        // Far from the previous frame: a glitch until the next frame says
        // otherwise. It takes the next slot.
        if (!slotTime(referenceSlot + 1, time)) return false;
        suspect = {true, hostTime, time, video.reference};
        ++referenceSlot;
        video.reference = time;
        return true;
    }
    suspect.active = false;
    if (video.epoch != epochBefore || confirmed) {
        videoClock = candidate;
        restartRun(candidate);
    }
    if (!placeSteadyFrame(candidate, time)) return false;
    // Sound that has not come by now no longer moves the picture: the
    // encoded pictures are held no longer.
    if (!offsetKnown && videoClock > kSoundWait) offsetKnown = true;
    return true;
}

// The frame after a suspect follows on from the suspect's stamp: the
// host's clock really moved there. A pause is kept as a gap; a step beyond
// the jump limits gets an epoch that puts the suspect where it went.
bool MediaTimeline::confirmSuspect(int64_t hostTime, int64_t& candidate) {
    int64_t sinceSuspect = hostTime - suspect.hostTime;
    if (sinceSuspect <= 0 || sinceSuspect > kVideoSuspect) return false;
    int64_t suspectTime = 0;
    if (!shifted(suspect.hostTime, video, video.epoch, suspectTime)) return false;
    // A pause while the sound went on: the sound's clock is there too.
    bool pause = suspectTime > suspect.reference && suspectTime <= suspect.reference + kJumpAhead &&
                 (!audio.started || suspectTime <= audioClock + kVideoSuspect);
    if (pause) {
        if (!shifted(hostTime, video, video.epoch, candidate)) return false;
        // The grid starts again at the end of the pause.
        gridOrigin = candidate;
        referenceSlot = -1;
        return true;
    }
    int64_t shift = 0;
    if (!checkedAdd(suspect.landing, -suspect.hostTime, shift)) return false;
    epochs.push_back(shift);
    video.epoch = epochs.size() - 1;
    return shifted(hostTime, video, video.epoch, candidate);
}

// A frame near the previous one, on the steady clock.
bool MediaTimeline::placeSteadyFrame(int64_t candidate, int64_t& time) {
    const bool advanced = candidate > lastCandidate;
    videoClock = std::max(videoClock, candidate);
    if (advanced) {
        ++runFrames;
        lastCandidate = candidate;
    } else {
        restartRun(candidate);
    }
    int64_t nextSlot = 0;
    if (!slotTime(referenceSlot + 1, nextSlot)) return false;
    // The nearest slot of the steady clock that started with the first frame.
    double slots = std::nearbyint(static_cast<double>(candidate - gridOrigin) / slotDuration());
    double measured = runFrames > 0 ? static_cast<double>(candidate - runStart) / static_cast<double>(runFrames) : 0;
    if (slots > static_cast<double>(referenceSlot) && slots < 9e15) {
        auto index = static_cast<int64_t>(slots);
        if (!slotTime(index, time)) return false;
        referenceSlot = index;
    } else if (advanced && runFrames > 1 && measured >= kVideoStep && measured < slotDuration()) {
        // The host pushes faster than its rate: its own interval from here.
        slot = measured;
        gridOrigin = video.reference;
        double ahead = std::nearbyint(static_cast<double>(candidate - gridOrigin) / slot);
        referenceSlot = ahead >= 1 && ahead < 9e15 ? static_cast<int64_t>(ahead) : 1;
        if (!slotTime(referenceSlot, time)) return false;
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
    int64_t internal = 0;
    return checkedAdd(audio.reference, offset, internal) && checkedAdd(internal, offsetOfFile, time);
}

int64_t MediaTimeline::samplesIn(int64_t duration) const {
    return (duration * sampleRate + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

// The sound's first block: on the picture's clock, or on a clock of its
// own that starts with the picture.
bool MediaTimeline::startAudio(int64_t hostTime, AudioPlacement& placement) {
    Side side{};
    int64_t time = 0;
    placement.epoch = video.started ? video.epoch : epochs.size() - 1;
    if (!shifted(hostTime, side, placement.epoch, time)) return false;
    bool oneClock = !video.started || (time >= -kStartGap && time <= videoClock + kStartGap);
    placement.fileOffset = offsetOfFile;
    if (oneClock && time < -offsetOfFile) {
        if (offsetKnown) oneClock = false;  // the picture is in the file already
        else placement.fileOffset = -time;
    }
    if (!oneClock) {
        placement.offset = -time;
        time = 0;
    }
    placement.blockTime = placement.silenceTime = time + placement.fileOffset;
    return true;
}

bool MediaTimeline::placeAudioBlock(int64_t timestampMs, int64_t samples, AudioPlacement& placement) {
    int64_t hostTime = 0;
    if (!hostUnits(timestampMs, hostTime) || sampleRate < 1 || samples < 0) return false;
    std::lock_guard guard(mutex);
    anchorFile(hostTime);
    placement = {};
    placement.samples = samples;
    if (!audio.started) return startAudio(hostTime, placement);
    int64_t expected = 0;
    if (!audioTimeAt(audioSamples, expected)) return false;
    int64_t hostPlace = 0;
    // Where the sound stands in the picture's (internal) times.
    const int64_t standing = expected - offsetOfFile;
    if (!nearEpoch(audio, hostTime, standing, kAudioResyncThreshold, hostPlace)) {
        placement.hold = true;
        held = {true, hostTime, samples};
        return true;
    }
    placement.epoch = audio.epoch;
    placement.silenceTime = placement.blockTime = expected;
    audioClock = std::max(audioClock, hostPlace);
    return true;
}

bool MediaTimeline::placeHeldAudioBlock(const int64_t* nextTimestampMs, AudioPlacement& placement) {
    std::lock_guard guard(mutex);
    if (!held.active) return false;
    held.active = false;
    placement = {};
    placement.samples = held.samples;
    placement.epoch = audio.epoch;
    int64_t expected = 0;
    if (!audioTimeAt(audioSamples, expected)) return false;
    placement.silenceTime = placement.blockTime = expected;
    int64_t next = 0;
    const int64_t duration = held.samples * kUnitsPerSecond / sampleRate;
    bool followsOn = nextTimestampMs && hostUnits(*nextTimestampMs, next) && next - held.hostTime >= duration / 2 &&
                     next - held.hostTime <= duration + duration / 2;
    if (!followsOn) return true;  // a glitch: on the sample clock
    const int64_t standing = expected - offsetOfFile;
    int64_t hostPlace = 0;
    // The picture took the same step meanwhile: its shift.
    if (nearEpoch(audio, held.hostTime, standing, kAudioResyncThreshold, hostPlace)) {
        placement.epoch = audio.epoch;
        audioClock = hostPlace;
        return true;
    }
    if (!shifted(held.hostTime, audio, audio.epoch, hostPlace)) return true;
    // A gap while the picture went on: the picture's clock is there too.
    bool aheadOfPicture = video.started && hostPlace > standing && hostPlace > videoClock + kVideoSuspect;
    if (hostPlace < standing - kJumpBehind || hostPlace > standing + kJumpAhead || aheadOfPicture) {
        // A step of the host's clock: the stream goes on where it stands.
        int64_t own = 0, shift = 0;
        if (!checkedAdd(held.hostTime, audio.offset, own) || !checkedAdd(standing, -own, shift)) return true;
        epochs.push_back(shift);
        audio.epoch = placement.epoch = epochs.size() - 1;
        audioClock = standing;
        return true;
    }
    audioClock = hostPlace;
    int64_t drift = hostPlace - standing;
    if (drift > 0) placement.silence = samplesIn(drift);
    if (drift < 0) placement.trim = std::min(held.samples, samplesIn(-drift));
    return audioTimeAt(audioSamples + placement.silence, placement.blockTime);
}

void MediaTimeline::commitAudioBlock(const AudioPlacement& placement, bool blockWritten) {
    std::lock_guard guard(mutex);
    if (!audio.started) {
        if (!blockWritten) return;
        audio.started = true;
        audio.epoch = placement.epoch;
        audio.offset = placement.offset;
        offsetOfFile = placement.fileOffset;
        offsetKnown = true;
        audio.reference = audioClock = placement.blockTime - offsetOfFile;
        audioSamples = 0;
    }
    audio.epoch = placement.epoch;
    audioSamples += placement.silence + (blockWritten ? placement.samples - placement.trim : 0);
}

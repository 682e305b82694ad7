// MediaTimeline: turns the host's millisecond timestamps into the media
// times (100 ns) of the file's samples. Host clocks jitter, drift, repeat
// and jump; the file needs video times that always advance and audio times
// that follow the samples themselves, with picture and sound kept together.
//
// Audio time is the sample clock: the first block is placed at its own
// timestamp, every later block right after the samples before it. Only when
// a block's timestamp and the sample clock part by more than
// kAudioResyncThreshold does the clock follow the host again: a gap is
// filled with silence, an overlap is trimmed off the block's start.
//
// Video: frames lie on the slots of a steady clock at the frame rate,
// which starts with the first frame: each frame takes the slot nearest its
// stamp, so host jitter leaves no trace and every frame is at least a frame
// duration after the one before. A frame whose slot is not after the
// previous frame's (the same stamp again, an earlier one, a host pushing
// faster than its rate) takes the next slot, one frame duration after the
// previous frame. Where that slot lies more than kAudioResyncThreshold
// after the host's clock (its latest stamp: a host that repeats stamps all
// the time), the frame goes that far after the host's clock instead, at
// least kVideoStep after the previous frame, and the grid starts again
// there, so the picture never falls further behind.
//
// A timestamp more than kJumpBehind before or kJumpAhead after where its
// stream stands (the previous frame; the end of the audio so far) is a
// discontinuity of the host's clock: from then on that stream's timestamps
// are shifted so that the jump disappears, and the other stream, when its
// timestamps make the same jump, takes the same shift, so picture and sound
// stay together. The file's start counts as where both streams stand
// before their first sample: a first stamp more than kJumpAhead after zero
// or kJumpBehind before it (a clock counting since boot, or since 1970)
// starts the file at zero; nearer ones are kept as they are.
//
// Threading: the video and the audio side may be used from two threads at
// once (one thread per side); the shared part is under a mutex of its own,
// taken only inside these calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class MediaTimeline {
public:
    static constexpr int64_t kUnitsPerMs = 10000;
    static constexpr int64_t kAudioResyncThreshold = 100 * kUnitsPerMs;
    static constexpr int64_t kJumpBehind = 1000 * kUnitsPerMs;
    static constexpr int64_t kJumpAhead = 10000 * kUnitsPerMs;
    static constexpr int64_t kVideoStep = 1 * kUnitsPerMs;

    // Where one audio block goes: `silence` samples of silence at
    // `silenceTime`, then the block without its first `trim` samples at
    // `blockTime`. A block trimmed whole writes nothing.
    struct AudioPlacement {
        int64_t silence = 0;
        int64_t trim = 0;
        int64_t silenceTime = 0;
        int64_t blockTime = 0;
        int64_t samples = 0;  // of the block, before the trim
        size_t epoch = 0;
    };

    // Whether a host timestamp has a media time at all (the rest of the
    // range is refused by the placements).
    static bool hasMediaTime(int64_t timestampMs);

    // Forgets everything: a new file.
    void reset();
    // 100-ns units; fractional, so that the slots of a long recording do not drift.
    void setFrameDuration(double duration);
    void setSampleRate(int32_t rate);

    // False when the timestamp has no media time (out of range).
    bool placeVideoFrame(int64_t timestampMs, int64_t& time);
    bool placeAudioBlock(int64_t timestampMs, int64_t samples, AudioPlacement& placement);
    // The placement's silence was written, and the block too when
    // `blockWritten`: the sample clock moves past what was written.
    void commitAudioBlock(const AudioPlacement& placement, bool blockWritten);

private:
    struct Side {
        bool started = false;
        size_t epoch = 0;
        int64_t reference = 0;  // video: the previous frame; audio: the first block
    };

    void startFileAt(int64_t hostTime);
    bool shifted(int64_t hostTime, size_t epoch, int64_t& time) const;
    bool findEpoch(Side& side, int64_t hostTime, int64_t standing, int64_t landing, int64_t& time);
    bool audioTimeAt(int64_t sampleIndex, int64_t& time) const;
    int64_t samplesIn(int64_t duration) const;
    bool slotTime(int64_t index, int64_t& time) const;
    double slotDuration() const;

    std::mutex mutex;
    // Shift (100 ns) added to host times after each discontinuity; [0] is 0.
    std::vector<int64_t> epochs{0};
    Side video;
    Side audio;
    int64_t videoClock = 0;  // the latest video stamp of the current epoch, shifted
    int64_t gridOrigin = 0;     // slot 0 of the video grid
    int64_t referenceSlot = 0;  // the previous frame's slot
    double frameDuration = 0;
    int32_t sampleRate = 0;
    int64_t audioSamples = 0;  // written since the first block
};

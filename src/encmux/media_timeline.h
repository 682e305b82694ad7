// MediaTimeline: turns the host's millisecond timestamps into the media
// times (100 ns) of the file's samples. Host clocks jitter, drift, repeat,
// glitch and jump, and two streams may run on two clocks; the file needs
// video times that always advance and audio times that follow the samples
// themselves, with picture and sound kept together, from zero.
//
// Anchors: the first stamp of the file is its zero. The sound's first
// stamp is on the picture's clock when it lies no more than kStartGap
// before the first frame or after the latest frame so far: then the two
// keep the relation their stamps give, and sound that starts before the
// picture starts the file, the picture following it (see fileOffset),
// when its first block comes within the picture's first kSoundWait (as a
// real-time host's does); later sound starts with the picture.
// Farther away (a clock since boot against one from zero, clocks seconds
// apart) the two are on different clocks, and each stream starts at zero.
//
// Audio time is the sample clock: the first block is placed at its anchor,
// every later block right after the samples before it. A block whose stamp
// and the sample clock part by more than kAudioResyncThreshold is held
// until the next block: when that one follows on from it (its stamp is
// about the held block's duration later), the host's clock really moved: a
// gap becomes silence, an overlap is trimmed off the block's start, and a
// jump beyond kJumpBehind or kJumpAhead is a step of the host's clock that
// the stream's shift removes. Otherwise the held stamp was a glitch and the
// block goes on the sample clock (so does a block still held at the end).
// A gap that takes the sound more than kVideoSuspect past the picture's
// clock is a step of the sound's clock alone, and removed.
//
// Video: frames lie on the slots of a steady clock at the frame rate,
// which starts with the first frame: each frame takes the slot nearest its
// stamp, so host jitter leaves no trace and every frame is at least a frame
// duration after the one before. A host that pushes faster than the rate
// (its stamps advance, but less than a slot) sets the slots to its measured
// interval, so the picture keeps to its stamps. A frame whose slot is not
// after the previous frame's (the same stamp again, an earlier one) takes
// the next slot, one frame duration after the previous frame. Where that
// slot lies more than kAudioResyncThreshold after the host's clock (its
// latest stamp: a host that repeats stamps all the time), the frame goes
// that far after the host's clock instead, at least kVideoStep after the
// previous frame, and the grid starts again there, so the picture never
// falls further behind. A frame stamped more than kVideoSuspect away from
// the previous one takes the next slot; only when the frame after it
// follows on from its stamp did the host's clock move (a pause, kept as a
// gap up to kJumpAhead while the sound's clock is there too; a step beyond
// the jump limits, or one of the picture's clock alone, removed).
//
// Steps of the host's clock are shared: the shift a stream takes for one
// is an epoch, and the other stream, when its stamps make the same jump,
// takes the same shift, so picture and sound stay together.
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
    static constexpr int64_t kVideoSuspect = 1000 * kUnitsPerMs;
    static constexpr int64_t kStartGap = 5000 * kUnitsPerMs;
    static constexpr int64_t kSoundWait = 1000 * kUnitsPerMs;

    // Where one audio block goes: `silence` samples of silence at
    // `silenceTime`, then the block without its first `trim` samples at
    // `blockTime`. A block trimmed whole writes nothing.
    struct AudioPlacement {
        int64_t silence = 0;
        int64_t trim = 0;
        int64_t silenceTime = 0;
        int64_t blockTime = 0;
        int64_t samples = 0;  // of the block, before the trim
        // The block is held: the caller keeps its samples and hands them
        // over again when placeHeldAudioBlock places them.
        bool hold = false;
        size_t epoch = 0;
        int64_t offset = 0;      // the sound's own clock against the picture's
        int64_t fileOffset = 0;  // what the file's times add (see fileOffset)
    };

    // Whether a host timestamp has a media time at all (the rest of the
    // range is refused by the placements).
    static bool hasMediaTime(int64_t timestampMs);

    // Forgets everything: a new file.
    void reset();
    // 100-ns units; fractional, so that the slots of a long recording do not drift.
    void setFrameDuration(double duration);
    // A file with sound: the picture's first times wait for the sound's
    // first block (fileOffset).
    void setSampleRate(int32_t rate);

    // False when the timestamp has no media time (out of range).
    bool placeVideoFrame(int64_t timestampMs, int64_t& time);
    bool placeAudioBlock(int64_t timestampMs, int64_t samples, AudioPlacement& placement);
    // The held block, if any, placed in the light of the next block's
    // stamp (`nextTimestampMs`; none at the end of the file). False when
    // nothing is held.
    bool placeHeldAudioBlock(const int64_t* nextTimestampMs, AudioPlacement& placement);
    // The placement's silence was written, and the block too when
    // `blockWritten`: the sample clock moves past what was written.
    void commitAudioBlock(const AudioPlacement& placement, bool blockWritten);
    // What every video time adds in the file: above zero when the sound
    // starts before the picture. False while it is not known yet (the
    // sound's first block has not come); the caller holds the encoded
    // pictures until then. Audio placements have it added already.
    bool fileOffset(int64_t& offset);
    // No sound will come to decide it any more (the file is finishing).
    void settleFileOffset();

private:
    struct Side {
        bool started = false;
        size_t epoch = 0;
        int64_t reference = 0;  // video: the previous frame; audio: the first block
        int64_t offset = 0;     // added to the host's stamps before the epoch's shift
    };
    struct HeldBlock {
        bool active = false;
        int64_t hostTime = 0;
        int64_t samples = 0;
    };
    struct Suspect {
        bool active = false;
        int64_t hostTime = 0;
        int64_t landing = 0;  // where the frame went
        int64_t reference = 0;
    };

    void anchorFile(int64_t hostTime);
    bool shifted(int64_t hostTime, const Side& side, size_t epoch, int64_t& time) const;
    bool nearEpoch(Side& side, int64_t hostTime, int64_t standing, int64_t reach, int64_t& time) const;
    bool startAudio(int64_t hostTime, AudioPlacement& placement);
    bool placeSteadyFrame(int64_t candidate, int64_t& time);
    bool confirmSuspect(int64_t hostTime, int64_t& candidate);
    void restartRun(int64_t candidate);
    bool audioTimeAt(int64_t sampleIndex, int64_t& time) const;
    int64_t samplesIn(int64_t duration) const;
    bool slotTime(int64_t index, int64_t& time) const;
    double slotDuration() const;

    std::mutex mutex;
    // Shift (100 ns) added to host times after each discontinuity.
    std::vector<int64_t> epochs{0};
    Side video;
    Side audio;
    int64_t videoClock = 0;  // the latest video stamp of the current epoch, shifted
    int64_t gridOrigin = 0;     // slot 0 of the video grid
    int64_t referenceSlot = 0;  // the previous frame's slot
    double frameDuration = 0;
    double slot = 0;           // the grid's slot: the frame duration or the host's interval
    int64_t runStart = 0;      // the stamp (shifted) that began the current run of advancing stamps
    int64_t runFrames = 0;     // frames since
    int64_t lastCandidate = 0;
    Suspect suspect;
    int32_t sampleRate = 0;
    bool soundExpected = false;
    bool offsetKnown = false;
    int64_t offsetOfFile = 0;
    int64_t audioSamples = 0;  // written since the first block
    int64_t audioClock = 0;    // the latest audio stamp placed, shifted
    HeldBlock held;
};

// The audio path of a playback engine: its own decoding thread reads the
// sound of one stream, converts it to the device's format (and stretches it
// at rates other than 1) into a queue of about a third of a second, and the
// process's mixer (audio_mixer.h) plays the queue beside the other players'
// on one SDL2 audio device; what the device takes drives the clock.
// The sound keeps its own time: nothing in this path waits for pictures.
//
// Threads and hand-offs:
// - The decoding thread (started by `start`, joined by the destructor)
//   fills the queue while it has room, and opens and closes the device: it
//   opens it once playing and sound is queued (or the sound is over), keeps
//   it through a pause, and closes it on a stop or once the sound has been
//   heard to its end, so the device lasts as long as the sound whatever the
//   pictures do ("the device" here: this path attached to the mixer). On
//   the first error since the last reposition (`latch`) it
//   calls `fail`, and at the end or on an error `wake`, both without
//   holding the path's lock; it opens and closes the device without it too
//   (closing waits for the callback, which takes that lock).
// - SDL's audio thread calls `play` through the mixer: it takes sound from the
//   queue (silence unless playing), tells the clock what it took
//   (`deviceTook`, or `followDevice(false)` once the sound has run out),
//   wakes the decoding thread and then calls `wake` without holding the
//   path's lock.
// - The engine repositions the path and sets the playback state, rate,
//   volume and mute, holding its own lock; the presenter asks whether the
//   sound ended.
// Lock order: the engine's lock, then this path's, then the clock's or the
// latch's. The mixer holds its list lock around `play`, which takes this
// path's lock and, after releasing it, the engine's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mfplay/audio_mixer.h"
#include "mfplay/failure_latch.h"
#include "mfplay/pcm_converter.h"
#include "mfplay/playback_clock.h"
#include "mfplay/stream_reader.h"
#include "mfplay/tempo_stretch.h"

namespace mfcompat::mfplay {

class AudioPath final : public MixerInput {
public:
    using Wake = std::function<void()>;
    using Fail = std::function<void(HRESULT hr)>;

    // S_OK with no path when this machine plays no sound (or none of this
    // format): the pictures then run on the system clock.
    static HRESULT open(LPCWSTR url, PlaybackClock& clock, FailureLatch& latch, Wake wake, Fail fail,
                        std::unique_ptr<AudioPath>& path);
    ~AudioPath();
    AudioPath(const AudioPath&) = delete;
    AudioPath& operator=(const AudioPath&) = delete;

    // SDL's audio thread, through the mixer: the next `frames` frames.
    void play(int16_t* out, int frames) override;

    enum class Playback { Stopped, Playing, Paused };

    void start();
    // Forgets the queued sound and makes it again from `target` at `rate`;
    // the clock follows the device again from `target`.
    void reposition(LONGLONG target, double rate);
    // Sound is taken only while playing; the device is kept through a
    // pause (once open) and closed on a stop.
    void setPlayback(Playback state);
    void setVolume(float value);
    void setMute(bool on);

    bool ended() const;  // no sound will come until a reposition
    bool drained() const;  // ended, and the device took all of it
    bool heardToTheEnd() const;  // drained, and the device played what it held

private:
    struct Request {
        bool pending = false;
        LONGLONG target = 0;
        uint64_t epoch = 0;
        double rate = 1.0;
    };

    AudioPath(PlaybackClock& clock, FailureLatch& latch, Wake wake, Fail fail);
    HRESULT learnDevice(UINT32 sampleRate, UINT32 channels);
    // The decoding thread's, under the lock.
    bool heardToTheEndLocked() const;
    bool deviceWantedLocked() const;
    bool decoderHasWorkLocked(size_t limit) const;
    // The decoding thread's, without the lock.
    void openDevice();
    void closeDevice();
    void decodeLoop();
    HRESULT followType();
    void queue(std::vector<PcmBlock>& blocks, LONGLONG dropBefore);
    bool fill(int16_t* out, int wanted);

    PlaybackClock& clock;
    FailureLatch& latch;
    const Wake wake;
    const Fail fail;

    bool holdsSdlAudio = false;  // SDL's audio is started for this path
    // Fixed once open.
    int deviceSamples = 0;
    int deviceRate = 0;
    int deviceChannels = 0;
    double deviceLatency = 0;  // seconds from handing sound over to hearing it

    // The decoding thread's own (and `open`'s, before it starts).
    std::unique_ptr<StreamReader> reader;
    std::unique_ptr<PcmConverter> converter;
    std::unique_ptr<TempoStretch> stretch;  // at rates other than 1

    // The decoding thread's own: 1 while the mixer pulls this path's sound.
    uint32_t device = 0;

    mutable std::mutex lock;
    std::condition_variable changed;  // the decoding thread waits on it
    bool quitting = false;
    Playback playback = Playback::Stopped;
    bool deviceIsOpen = false;  // `device`, as the lock's holders see it
    double rate = 1.0;
    float volume = 1.0f;
    bool muted = false;
    Request request;
    uint64_t epoch = 0;
    std::deque<PcmBlock> pcm;
    size_t pcmOffset = 0;  // frames of pcm.front() already played
    size_t pcmFrames = 0;
    bool soundEnded = false;
    bool soundDrained = false;
    std::chrono::steady_clock::time_point drainedAt;
    LONGLONG next = 0;  // the media time the device takes next

    std::thread thread;
};

}  // namespace mfcompat::mfplay

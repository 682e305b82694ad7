// The playback engine behind a player: one media file, read through the
// platform's one reading path (a media source per stream and the registered
// decoder transform, mfplay/stream_reader.h): decoded pictures on the video
// thread, decoded sound on the audio thread, the sound played by an SDL2
// audio device whose consumption is the clock, and a presenter thread that
// shows each picture when the clock reaches it (or only keeps its time when
// there is no window), redraws the window, carries out frame steps and
// notices the end: when the last picture has had its time and the last
// sound has been played, whatever the container guessed the duration to be.
//
// Control calls (play, pause, seek, ...) come from the player's thread and
// return at once; their effect follows on the engine's threads. What the
// engine reports by itself (a frame step done, the end, a read error) goes
// to `Notify`, called on an engine thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mfcompat/mfplay.h"
#include "mfplay/pcm_converter.h"
#include "mfplay/playback_clock.h"
#include "mfplay/stream_reader.h"
#include "mfplay/tempo_stretch.h"
#include "mfplay/video_output.h"

namespace mfcompat::mfplay {

// What a file offers, read once when a media item is made.
struct MediaFacts {
    LONGLONG duration = 0;
    bool hasVideo = false;  // a video stream a registered decoder takes
    bool hasAudio = false;  // an audio stream a registered decoder takes
    DWORD streamCount = 0;
    SIZE videoSize{};
    SIZE pixelAspect{1, 1};
};
HRESULT probeMedia(LPCWSTR url, MediaFacts& facts);

class PlaybackEngine {
public:
    using Notify = std::function<void(MFP_EVENT_TYPE type, HRESULT hr)>;

    // Opens the file for playing into `window` (null: nothing is drawn,
    // the pictures still keep their time). The engine starts stopped at
    // position 0.
    static HRESULT create(LPCWSTR url, HWND window, Notify notify, std::unique_ptr<PlaybackEngine>& engine);
    ~PlaybackEngine();

    void play();
    void pause();
    void stop();
    void seek(LONGLONG position);
    // Shows the next frame and pauses; FRAME_STEP is notified once it is
    // shown. False when there is no picture to step through.
    bool frameStep();
    LONGLONG position() const;
    void setRate(double rate);
    void setVolume(float volume);
    void setMute(bool mute);
    void updateVideo();

private:
    enum class Mode { Stopped, Playing, Paused };
    struct Request {
        bool pending = false;
        LONGLONG target = 0;
        uint64_t epoch = 0;
    };

    PlaybackEngine() = default;
    HRESULT openVideo(LPCWSTR url);
    HRESULT openAudio(LPCWSTR url);
    void start();
    void openDevice();
    void closeDevice();
    void keepDevice(bool wanted);

    void videoLoop();
    void audioLoop();
    HRESULT followAudioType();
    void presentLoop();
    static void audioCallback(void* engine, uint8_t* stream, int length);
    void fillAudio(int16_t* out, int frames);

    // Under `lock`.
    void repositionLocked(LONGLONG target, bool preview);
    void repositionAudioLocked(LONGLONG target);
    bool audioIdleLocked() const;
    bool endReachedLocked(LONGLONG now) const;
    void readVideoFormat();

    Notify notify;
    HWND window = nullptr;
    PlaybackClock clock;

    std::unique_ptr<StreamReader> videoReader;
    VideoFormat videoFormat;
    std::unique_ptr<StreamReader> audioReader;
    std::unique_ptr<PcmConverter> pcmConverter;
    std::unique_ptr<TempoStretch> stretch;  // at rates other than 1
    uint32_t audioDevice = 0;  // open while sound plays; the presenter's
    bool haveSdlAudio = false;
    int deviceSamples = 0;
    int deviceRate = 0;
    int deviceChannels = 0;
    double deviceLatency = 0;  // seconds from handing sound over to hearing it
    LONGLONG duration = 0;

    mutable std::mutex lock;
    std::condition_variable changed;
    bool quitting = false;
    Mode mode = Mode::Stopped;
    double rate = 1.0;
    float volume = 1.0f;
    bool muted = false;
    LONGLONG stoppedPosition = 0;

    // Pictures.
    Request videoRequest;
    uint64_t videoEpoch = 0;
    std::deque<VideoFrame> frames;
    bool videoEnded = false;
    bool previewWanted = false;
    int stepsWanted = 0;
    bool redrawWanted = false;
    LONGLONG shownUntil = 0;

    // Sound.
    Request audioRequest;
    uint64_t audioEpoch = 0;
    std::deque<PcmBlock> pcm;
    size_t pcmOffset = 0;  // frames of pcm.front() already played
    size_t pcmFrames = 0;
    bool audioEnded = false;
    bool audioDrained = false;
    std::chrono::steady_clock::time_point drainedAt;
    LONGLONG audioNext = 0;
    bool failed = false;

    std::thread videoThread;
    std::thread audioThread;
    std::thread presentThread;
};

}  // namespace mfcompat::mfplay

// The playback engine behind a player: one media file, read through the
// platform's one reading path (a media source per stream and the registered
// decoder transform, mfplay/stream_reader.h). It is made of four parts, each
// with its own state, lock and thread:
// - the clock (mfplay/playback_clock.h): the media time being heard;
// - the video path (mfplay/video_path.h): decodes pictures into a queue,
//   passing over those too late for the clock;
// - the audio path (mfplay/audio_path.h): decodes sound into a queue that
//   an SDL2 audio device plays, its consumption moving the clock; it opens
//   and closes its device itself, so the sound never waits for pictures;
// - the engine itself: the control state (playing, paused, stopped, frame
//   steps, the position while stopped) and the presenter thread, which
//   shows each picture when the clock reaches it (the latest one due, the
//   late ones before it let go; or only keeps its time when there is no
//   window), redraws the window, carries out frame steps and notices the
//   end: when the last picture has had its time and the last sound has been
//   played, whatever the container guessed the duration to be. However
//   long a picture takes to decode or to draw, the clock does not wait for
//   it.
//
// Control calls (play, pause, seek, ...) come from the player's thread and
// return at once; their effect follows on the engine's threads. What the
// engine reports by itself (a frame step done, the end, a read error) goes
// to `Notify`, called on an engine thread without any of its locks held.
//
// Hand-offs: control calls and the presenter hold the engine's lock while
// they reposition the paths, set the clock, set the audio path's playback
// state and take pictures; the paths' threads and the device callback
// change only their own state (the video path reads the clock) and then
// wake the presenter through the engine's lock. Lock order: the engine's,
// then a path's, then the clock's or the failure latch's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "mfcompat/mfplay.h"
#include "mfplay/audio_path.h"
#include "mfplay/failure_latch.h"
#include "mfplay/playback_clock.h"
#include "mfplay/video_path.h"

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
    // What one turn of the presenter decided.
    struct Turn {
        VideoFrame toShow;
        bool stepped = false;
        bool ended = false;
        std::chrono::milliseconds wait{0};
    };

    PlaybackEngine() = default;
    void start();
    void wakePresenter();
    void reportFailure(HRESULT hr);

    // Under `lock`.
    void setModeLocked(Mode value);
    void repositionLocked(LONGLONG target, bool preview);
    Turn takeTurnLocked();
    void stepLocked(Turn& turn);
    bool previewLocked(Turn& turn);
    void playLocked(Turn& turn);
    bool endReachedLocked(LONGLONG now, const VideoPath::Due& due) const;

    void presentLoop();

    Notify notify;
    HWND window = nullptr;
    LONGLONG duration = 0;
    PlaybackClock clock;
    FailureLatch latch;
    std::unique_ptr<VideoPath> video;  // none: no picture to show
    std::unique_ptr<AudioPath> audio;  // none: no sound, or nothing to play it

    mutable std::mutex lock;
    std::condition_variable changed;  // the presenter waits on it
    bool quitting = false;
    bool outputOpened = false;  // the presenter has opened the window's output (or found none)
    Mode mode = Mode::Stopped;
    double rate = 1.0;
    LONGLONG stoppedPosition = 0;
    bool previewWanted = false;
    int stepsWanted = 0;
    bool redrawWanted = false;
    LONGLONG shownUntil = 0;

    std::thread presentThread;
};

}  // namespace mfcompat::mfplay

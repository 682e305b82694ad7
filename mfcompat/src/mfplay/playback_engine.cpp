#include "mfplay/playback_engine.h"

#include <algorithm>

#include "mf/media_objects.h"
#include "mfplay/sdl_host.h"

namespace mfcompat::mfplay {

namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(20);
constexpr auto kLongestWait = std::chrono::milliseconds(10);
constexpr auto kWaitForPictures = std::chrono::milliseconds(5);  // playing, none queued
// The error a host hears when its window went away under the player.
constexpr HRESULT kWindowLost = HRESULT_FROM_WIN32(1400);  // ERROR_INVALID_WINDOW_HANDLE

UINT32 high(UINT64 packed) { return static_cast<UINT32>(packed >> 32); }
UINT32 low(UINT64 packed) { return static_cast<UINT32>(packed); }

HRESULT probeSource(IMFMediaSource* source, MediaFacts& facts) {
    ComPtr<IMFPresentationDescriptor> presentation;
    if (HRESULT hr = source->CreatePresentationDescriptor(presentation.put()); FAILED(hr)) return hr;
    UINT64 duration = 0;
    if (SUCCEEDED(presentation->GetUINT64(MF_PD_DURATION, &duration))) facts.duration = static_cast<LONGLONG>(duration);
    presentation->GetStreamDescriptorCount(&facts.streamCount);
    DecodableStream audio, video;
    facts.hasAudio = SUCCEEDED(findDecodableStream(presentation.get(), MFMediaType_Audio, audio));
    facts.hasVideo = SUCCEEDED(findDecodableStream(presentation.get(), MFMediaType_Video, video));
    if (facts.hasVideo) {
        UINT64 packed = 0;
        if (SUCCEEDED(video.nativeType->GetUINT64(MF_MT_FRAME_SIZE, &packed)))
            facts.videoSize = SIZE{static_cast<LONG>(high(packed)), static_cast<LONG>(low(packed))};
        if (SUCCEEDED(video.nativeType->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &packed)) && high(packed) && low(packed))
            facts.pixelAspect = SIZE{static_cast<LONG>(high(packed)), static_cast<LONG>(low(packed))};
    }
    if (!facts.hasAudio && !facts.hasVideo) return MF_E_UNSUPPORTED_FORMAT;
    return S_OK;
}

}  // namespace

HRESULT probeMedia(LPCWSTR url, MediaFacts& facts) {
    ComPtr<IMFMediaSource> source;
    if (HRESULT hr = openMediaSource(url, source); FAILED(hr)) return hr;
    HRESULT hr = probeSource(source.get(), facts);
    source->Shutdown();
    return hr;
}

// ---- set-up -------------------------------------------------------------------

HRESULT PlaybackEngine::create(LPCWSTR url, HWND window, Notify notify, std::unique_ptr<PlaybackEngine>& engine) {
    std::unique_ptr<PlaybackEngine> made(new PlaybackEngine());
    made->notify = std::move(notify);
    made->window = window;
    MediaFacts facts;
    HRESULT hr = probeMedia(url, facts);
    if (FAILED(hr)) return hr;
    made->duration = facts.duration;
    PlaybackEngine* self = made.get();
    auto wake = [self] { self->wakePresenter(); };
    auto fail = [self](HRESULT error) { self->reportFailure(error); };
    // Without a window nothing shows the pictures, but their times still
    // say when the video ends: the packets' times serve, undecoded.
    if (facts.hasVideo && FAILED(hr = VideoPath::open(url, window != nullptr, made->clock, made->latch, wake, fail, made->video)))
        return hr;
    if (window) {
        // SDL's video start registers its hints, a list SDL's audio threads
        // read without a lock: it starts before the first sound device.
        std::lock_guard guard(sdlVideoLock());
        if (acquireSdlVideo()) releaseSdlVideo();
    }
    if (facts.hasAudio && FAILED(hr = AudioPath::open(url, made->clock, made->latch, wake, fail, made->audio)))
        return hr;
    made->start();
    engine = std::move(made);
    return S_OK;
}

void PlaybackEngine::start() {
    {
        std::lock_guard guard(lock);
        repositionLocked(0, false);
    }
    if (video) video->start();
    presentThread = std::thread(&PlaybackEngine::presentLoop, this);
    // Opening the window's output registers SDL hints, a list SDL's audio
    // threads read without a lock: the sound, which opens its device by
    // itself, starts once the output is open.
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return outputOpened; });
    }
    if (audio) audio->start();
}

PlaybackEngine::~PlaybackEngine() {
    {
        std::lock_guard guard(lock);
        quitting = true;
    }
    changed.notify_all();
    if (presentThread.joinable()) presentThread.join();
    // The paths' threads wake the presenter and report through this object
    // until they are joined.
    video.reset();
    audio.reset();
}

// Taking the lock orders the wake after any check the presenter is making,
// so it is never lost between that check and the wait.
void PlaybackEngine::wakePresenter() {
    { std::lock_guard guard(lock); }
    changed.notify_all();
}

void PlaybackEngine::reportFailure(HRESULT hr) { notify(MFP_EVENT_TYPE_ERROR, hr); }

// ---- control --------------------------------------------------------------------

void PlaybackEngine::setModeLocked(Mode value) {
    mode = value;
    if (!audio) return;
    switch (value) {
    case Mode::Playing: audio->setPlayback(AudioPath::Playback::Playing); break;
    case Mode::Paused: audio->setPlayback(AudioPath::Playback::Paused); break;
    case Mode::Stopped: audio->setPlayback(AudioPath::Playback::Stopped); break;
    }
}

void PlaybackEngine::repositionLocked(LONGLONG target, bool preview) {
    if (video) video->reposition(target);
    previewWanted = preview && video;
    stepsWanted = 0;
    shownUntil = target;
    if (audio) audio->reposition(target, rate);
    stoppedPosition = target;
    clock.set(target);
    latch.clear();
}

void PlaybackEngine::play() {
    {
        std::lock_guard guard(lock);
        if (mode == Mode::Playing) return;
        setModeLocked(Mode::Playing);
        stepsWanted = 0;
        previewWanted = false;
        clock.setRunning(true);
    }
    changed.notify_all();
}

void PlaybackEngine::pause() {
    {
        std::lock_guard guard(lock);
        if (mode == Mode::Playing) clock.setRunning(false);
        if (mode == Mode::Stopped) clock.set(stoppedPosition);
        setModeLocked(Mode::Paused);
    }
    changed.notify_all();
}

void PlaybackEngine::stop() {
    {
        std::lock_guard guard(lock);
        setModeLocked(Mode::Stopped);
        clock.setRunning(false);
        repositionLocked(0, false);
    }
    changed.notify_all();
}

void PlaybackEngine::seek(LONGLONG position) {
    position = std::max<LONGLONG>(position, 0);
    if (duration > 0) position = std::min(position, duration);
    {
        std::lock_guard guard(lock);
        repositionLocked(position, mode == Mode::Paused);
    }
    changed.notify_all();
}

bool PlaybackEngine::frameStep() {
    {
        std::lock_guard guard(lock);
        if (!video) return false;
        if (mode == Mode::Playing) clock.setRunning(false);
        setModeLocked(Mode::Paused);
        previewWanted = false;
        ++stepsWanted;
    }
    changed.notify_all();
    return true;
}

LONGLONG PlaybackEngine::position() const {
    std::lock_guard guard(lock);
    if (mode == Mode::Stopped) return stoppedPosition;
    // Not held to the duration: a container's guess may end before the
    // last picture does.
    return std::max<LONGLONG>(clock.now(), 0);
}

void PlaybackEngine::setRate(double value) {
    {
        std::lock_guard guard(lock);
        if (value == rate) return;
        LONGLONG now = clock.now();
        rate = value;
        clock.setRate(value);
        // The sound already made was made for the old rate: make it again
        // from the present moment.
        if (audio) audio->reposition(mode == Mode::Stopped ? stoppedPosition : now, rate);
    }
    changed.notify_all();
}

void PlaybackEngine::setVolume(float value) {
    std::lock_guard guard(lock);
    if (audio) audio->setVolume(value);
}

void PlaybackEngine::setMute(bool on) {
    std::lock_guard guard(lock);
    if (audio) audio->setMute(on);
}

void PlaybackEngine::updateVideo() {
    {
        std::lock_guard guard(lock);
        redrawWanted = true;
    }
    changed.notify_all();
}

// ---- presenter ------------------------------------------------------------------

PlaybackEngine::Turn PlaybackEngine::takeTurnLocked() {
    Turn turn;
    turn.wait = kIdleWait;
    if (stepsWanted > 0) stepLocked(turn);
    else if (previewWanted && previewLocked(turn)) {}
    else if (mode == Mode::Playing) playLocked(turn);
    // Packets come in decode order: the video ends with the latest one.
    if (turn.toShow.sample)
        shownUntil = std::max(shownUntil, turn.toShow.time + std::max<LONGLONG>(turn.toShow.duration, 0));
    if (turn.ended) {
        setModeLocked(Mode::Stopped);
        clock.setRunning(false);
        repositionLocked(0, false);
    }
    return turn;
}

// A frame step shows the next picture and moves the clock and the sound to it.
void PlaybackEngine::stepLocked(Turn& turn) {
    VideoPath::Next next = video->takeNext();
    if (next.frame.sample) {
        turn.toShow = std::move(next.frame);
        --stepsWanted;
        turn.stepped = true;
        LONGLONG at = turn.toShow.time;
        stoppedPosition = at;
        clock.set(at);
        if (audio) audio->reposition(at, rate);
    } else if (next.ended) {
        stepsWanted = 0;
        turn.stepped = true;  // nothing further to show: the step is done
    }
}

// After a seek while paused, the first picture of the new place.
bool PlaybackEngine::previewLocked(Turn& turn) {
    VideoPath::Next next = video->takeNext();
    if (!next.frame.sample) return false;
    turn.toShow = std::move(next.frame);
    previewWanted = false;
    return true;
}

void PlaybackEngine::playLocked(Turn& turn) {
    LONGLONG now = clock.now();
    VideoPath::Due due;
    due.ended = true;
    if (video) due = video->takeDue(now);
    // Before the end is judged: the last picture stays for its duration
    // (and pictures passed over keep their time).
    shownUntil = std::max(shownUntil, due.shownUntil);
    turn.toShow = std::move(due.shown);
    if (due.queued) {
        double ahead = (due.nextTime - now) / 1e4 / std::max(rate, 0.1);
        turn.wait =
            std::clamp(std::chrono::milliseconds(static_cast<long>(ahead)), std::chrono::milliseconds(1), kLongestWait);
    } else {
        turn.wait = kWaitForPictures;
    }
    bool failed = latch.raised();
    if (endReachedLocked(now, due) && !failed) turn.ended = true;
    if (failed && due.ended && (!audio || audio->ended())) {
        setModeLocked(Mode::Stopped);
        clock.setRunning(false);
    }
}

bool PlaybackEngine::endReachedLocked(LONGLONG now, const VideoPath::Due& due) const {
    bool videoDone = due.ended && !due.queued && (now >= shownUntil || !video);
    if (!video && !audio) videoDone = now >= duration;
    return videoDone && (!audio || audio->drained());
}

void PlaybackEngine::presentLoop() {
    std::unique_ptr<VideoOutput> output;
    if (window) output = VideoOutput::open(window);
    std::unique_lock guard(lock);
    outputOpened = true;
    changed.notify_all();
    while (!quitting) {
        bool redraw = redrawWanted;
        redrawWanted = false;
        if (output) {
            guard.unlock();
            redraw = output->pollRedraw() || redraw;
            guard.lock();
            if (quitting) break;
        }
        Turn turn = takeTurnLocked();
        guard.unlock();
        if (output && turn.toShow.sample) output->show(turn.toShow);
        else if (output && redraw) output->redraw();
        bool windowGone = output && output->lost();
        if (windowGone) output.reset();
        if (turn.stepped) notify(MFP_EVENT_TYPE_FRAME_STEP, S_OK);
        if (turn.ended) notify(MFP_EVENT_TYPE_PLAYBACK_ENDED, S_OK);
        guard.lock();
        if (windowGone) {
            // Nothing is drawn any more; playback stops where it is, as on
            // any error, and the host hears why.
            stoppedPosition = std::max<LONGLONG>(clock.now(), 0);
            setModeLocked(Mode::Stopped);
            clock.setRunning(false);
            guard.unlock();
            notify(MFP_EVENT_TYPE_ERROR, kWindowLost);
            guard.lock();
        }
        changed.wait_for(guard, turn.wait);
    }
    guard.unlock();
    output.reset();
}

}  // namespace mfcompat::mfplay

#include "mfplay/playback_engine.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mf/media_objects.h"
#include "mfplay/sdl_host.h"

namespace mfcompat::mfplay {

namespace {

constexpr size_t kQueuedFrames = 4;             // decoded pictures ahead of the clock
constexpr double kQueuedSoundSeconds = 0.35;    // decoded sound ahead of the device
constexpr auto kIdleWait = std::chrono::milliseconds(20);
constexpr auto kLongestWait = std::chrono::milliseconds(10);
// Sound stamped this much after the end of the sound before it follows a
// hole in the stream (100-ns units).
constexpr LONGLONG kSmallestHole = 1000000;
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
    if (facts.hasVideo && FAILED(hr = made->openVideo(url))) return hr;
    if (window) {
        // SDL's video start registers its hints, a list SDL's audio threads
        // read without a lock: it starts before the first sound device.
        std::lock_guard guard(sdlVideoLock());
        if (acquireSdlVideo()) releaseSdlVideo();
    }
    if (facts.hasAudio && FAILED(hr = made->openAudio(url))) return hr;
    made->start();
    engine = std::move(made);
    return S_OK;
}

HRESULT PlaybackEngine::openVideo(LPCWSTR url) {
    // Without a window nothing shows the pictures, but their times still
    // say when the video ends: the packets' times serve, undecoded.
    auto output = window ? StreamReader::Output::Decoded : StreamReader::Output::Packets;
    if (HRESULT hr = StreamReader::open(url, MFMediaType_Video, output, videoReader); FAILED(hr)) return hr;
    readVideoFormat();
    return S_OK;
}

void PlaybackEngine::readVideoFormat() {
    IMFMediaType* type = videoReader->outputType();
    VideoFormat f;
    UINT64 packed = 0;
    if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &packed))) {
        f.frameWidth = f.width = static_cast<int>(high(packed));
        f.frameHeight = f.height = static_cast<int>(low(packed));
    }
    MFVideoArea area{};
    UINT32 size = 0;
    if (SUCCEEDED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area, &size)) &&
        size == sizeof area && area.Area.cx > 0 && area.Area.cy > 0) {
        f.width = area.Area.cx;
        f.height = area.Area.cy;
    }
    if (SUCCEEDED(type->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &packed)) && high(packed) && low(packed)) {
        f.aspectNumerator = high(packed);
        f.aspectDenominator = low(packed);
    }
    type->GetUINT32(MF_MT_VIDEO_ROTATION, &f.rotation);
    videoFormat = f;
}

HRESULT PlaybackEngine::openAudio(LPCWSTR url) {
    if (HRESULT hr = StreamReader::open(url, MFMediaType_Audio, StreamReader::Output::Decoded, audioReader);
        FAILED(hr))
        return hr;
    UINT32 rate = 0, channels = 0;
    audioReader->outputType()->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    audioReader->outputType()->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    if (rate == 0 || channels == 0) return MF_E_INVALIDMEDIATYPE;
    if (!acquireSdlAudio()) {
        // No audio at all on this machine: the pictures run on the system clock.
        audioReader.reset();
        return S_OK;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(rate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(std::clamp<UINT32>(channels, 1, 2));
    // About 20 ms a buffer (a power of two, as SDL wants): the clock moves
    // in steps this small, and the sound ends at most this much late.
    wanted.samples = 128;
    while (wanted.samples * 2 <= wanted.freq / 40) wanted.samples *= 2;
    SDL_AudioSpec got{};
    {
        // The device is opened here only to learn its format; it is open
        // while the sound plays (openDevice).
        std::lock_guard guard(sdlAudioLock());
        SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got,
                                                      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (probe) SDL_CloseAudioDevice(probe);
        else got.freq = 0;
    }
    if (got.freq > 0)
        pcmConverter = PcmConverter::create(static_cast<int>(rate), static_cast<int>(channels), got.freq, got.channels);
    if (!pcmConverter) {
        releaseSdlAudio();
        audioReader.reset();
        return S_OK;
    }
    haveSdlAudio = true;
    deviceSamples = got.samples;
    deviceRate = got.freq;
    deviceChannels = got.channels;
    // A sound card plays what it takes after the buffers it already holds
    // (SDL double-buffers); the disk and dummy drivers consume it at once.
    const char* driver = SDL_GetCurrentAudioDriver();
    bool immediate = driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
    deviceLatency = immediate ? 0.0 : 2.0 * got.samples / got.freq;
    stretch = std::make_unique<TempoStretch>(deviceChannels, deviceRate);
    clock.followDevice(true);
    return S_OK;
}

// The device is open while there is sound to play: from play to the end of
// the sound or a stop. (A paused device still consumes silence, which SDL's
// disk driver would write as sound.)
void PlaybackEngine::openDevice() {
    if (audioDevice) return;
    SDL_AudioSpec wanted{};
    wanted.freq = deviceRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(deviceChannels);
    wanted.samples = static_cast<Uint16>(deviceSamples);
    wanted.callback = &PlaybackEngine::audioCallback;
    wanted.userdata = this;
    SDL_AudioSpec got{};
    std::lock_guard guard(sdlAudioLock());
    // The format learnt at opening: SDL converts when the device changed.
    audioDevice = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
    if (audioDevice) SDL_PauseAudioDevice(audioDevice, 0);
}

void PlaybackEngine::closeDevice() {
    if (!audioDevice) return;
    std::lock_guard guard(sdlAudioLock());
    SDL_CloseAudioDevice(audioDevice);
    audioDevice = 0;
}

// Called by the presenter without the engine's lock (the device's callback
// takes it, and closing waits for the callback).
void PlaybackEngine::keepDevice(bool wanted) {
    if (wanted) openDevice();
    else closeDevice();
}

void PlaybackEngine::start() {
    {
        std::lock_guard guard(lock);
        repositionLocked(0, false);
    }
    if (videoReader) videoThread = std::thread(&PlaybackEngine::videoLoop, this);
    if (pcmConverter) audioThread = std::thread(&PlaybackEngine::audioLoop, this);
    presentThread = std::thread(&PlaybackEngine::presentLoop, this);
}

PlaybackEngine::~PlaybackEngine() {
    {
        std::lock_guard guard(lock);
        quitting = true;
    }
    changed.notify_all();
    for (std::thread* t : {&videoThread, &audioThread, &presentThread})
        if (t->joinable()) t->join();
    closeDevice();  // when the presenter never ran
    if (haveSdlAudio) releaseSdlAudio();
}

// ---- control --------------------------------------------------------------------

void PlaybackEngine::repositionLocked(LONGLONG target, bool preview) {
    ++videoEpoch;
    videoRequest = Request{static_cast<bool>(videoReader), target, videoEpoch};
    frames.clear();
    videoEnded = !videoReader;
    previewWanted = preview && videoReader;
    stepsWanted = 0;
    shownUntil = target;
    repositionAudioLocked(target);
    stoppedPosition = target;
    clock.set(target);
    failed = false;
}

void PlaybackEngine::repositionAudioLocked(LONGLONG target) {
    ++audioEpoch;
    audioRequest = Request{pcmConverter != nullptr, target, audioEpoch};
    pcm.clear();
    pcmOffset = 0;
    pcmFrames = 0;
    audioEnded = !pcmConverter;
    audioDrained = !pcmConverter;
    audioNext = target;
    if (pcmConverter) clock.followDevice(true);
    clock.set(target);
}

void PlaybackEngine::play() {
    {
        std::lock_guard guard(lock);
        if (mode == Mode::Playing) return;
        mode = Mode::Playing;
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
        mode = Mode::Paused;
    }
    changed.notify_all();
}

void PlaybackEngine::stop() {
    {
        std::lock_guard guard(lock);
        mode = Mode::Stopped;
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
        if (!videoReader) return false;
        if (mode == Mode::Playing) clock.setRunning(false);
        mode = Mode::Paused;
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
        if (pcmConverter) repositionAudioLocked(mode == Mode::Stopped ? stoppedPosition : now);
    }
    changed.notify_all();
}

void PlaybackEngine::setVolume(float value) {
    std::lock_guard guard(lock);
    volume = value;
}

void PlaybackEngine::setMute(bool on) {
    std::lock_guard guard(lock);
    muted = on;
}

void PlaybackEngine::updateVideo() {
    {
        std::lock_guard guard(lock);
        redrawWanted = true;
    }
    changed.notify_all();
}

// ---- video thread ---------------------------------------------------------------

void PlaybackEngine::videoLoop() {
    uint64_t epoch = 0;
    LONGLONG dropBefore = 0;
    bool keptOne = false;
    VideoFrame lastDropped;
    std::unique_lock guard(lock);
    for (;;) {
        changed.wait(guard, [&] {
            return quitting || videoRequest.pending || (frames.size() < kQueuedFrames && !videoEnded);
        });
        if (quitting) return;
        if (videoRequest.pending) {
            Request request = videoRequest;
            videoRequest.pending = false;
            guard.unlock();
            videoReader->seek(request.target);
            guard.lock();
            epoch = request.epoch;
            dropBefore = request.target;
            keptOne = false;
            lastDropped = VideoFrame{};
            continue;
        }
        guard.unlock();
        ComPtr<IMFSample> sample;
        bool typeChanged = false;
        HRESULT hr = videoReader->read(sample, typeChanged);
        if (typeChanged) readVideoFormat();
        guard.lock();
        if (epoch != videoEpoch || videoRequest.pending) continue;  // a seek came in meanwhile
        if (FAILED(hr)) {
            videoEnded = true;
            if (!failed) {
                failed = true;
                guard.unlock();
                notify(MFP_EVENT_TYPE_ERROR, hr);
                guard.lock();
            }
            changed.notify_all();
            continue;
        }
        if (hr == S_FALSE) {
            // A seek past the last picture shows the last one.
            if (!keptOne && lastDropped.sample) frames.push_back(std::move(lastDropped));
            videoEnded = true;
            changed.notify_all();
            continue;
        }
        VideoFrame frame;
        frame.sample = std::move(sample);
        frame.sample->GetSampleTime(&frame.time);
        frame.sample->GetSampleDuration(&frame.duration);
        frame.format = videoFormat;
        // An exact seek: pictures that end before the target are decoded but
        // not shown; the first one shown is the one on screen at that time.
        if (!keptOne && frame.time + std::max<LONGLONG>(frame.duration, 1) <= dropBefore) {
            lastDropped = std::move(frame);
            continue;
        }
        keptOne = true;
        frames.push_back(std::move(frame));
        changed.notify_all();
    }
}

// ---- audio thread ---------------------------------------------------------------

void PlaybackEngine::audioLoop() {
    uint64_t epoch = 0;
    LONGLONG dropBefore = 0;
    bool stretching = false;
    std::vector<PcmBlock> decoded, stretched;
    std::unique_lock guard(lock);
    for (;;) {
        size_t limit = static_cast<size_t>(kQueuedSoundSeconds * deviceRate);
        changed.wait(guard, [&] { return quitting || audioRequest.pending || (pcmFrames < limit && !audioEnded); });
        if (quitting) return;
        if (audioRequest.pending) {
            Request request = audioRequest;
            audioRequest.pending = false;
            double rateNow = rate;
            guard.unlock();
            audioReader->seek(request.target);
            pcmConverter->flush();
            stretch->reset();
            stretch->setRate(rateNow);
            stretching = rateNow != 1.0;
            guard.lock();
            epoch = request.epoch;
            dropBefore = request.target;
            continue;
        }
        guard.unlock();
        ComPtr<IMFSample> sample;
        bool typeChanged = false;
        HRESULT hr = audioReader->read(sample, typeChanged);
        if (typeChanged) hr = followAudioType();
        decoded.clear();
        if (hr == S_OK) hr = pcmConverter->convert(sample.get(), decoded);
        if (stretching) {
            // Faster or slower at the same pitch.
            stretched.clear();
            for (const PcmBlock& block : decoded) stretch->push(block, stretched);
            decoded.swap(stretched);
        }
        guard.lock();
        if (epoch != audioEpoch || audioRequest.pending) continue;
        if (FAILED(hr) || !sample) {
            audioEnded = true;
            if (FAILED(hr) && !failed) {
                failed = true;
                guard.unlock();
                notify(MFP_EVENT_TYPE_ERROR, hr);
                guard.lock();
            }
            changed.notify_all();
            continue;
        }
        for (PcmBlock& block : decoded) {
            size_t channels = static_cast<size_t>(deviceChannels);
            size_t count = block.samples.size() / channels;
            if (block.time == AV_NOPTS_VALUE) block.time = audioNext;
            // Sound before the target of a seek is cut off to the sample.
            if (block.time < dropBefore) {
                size_t cut = static_cast<size_t>(std::ceil((dropBefore - block.time) / block.frameDuration));
                if (cut >= count) continue;
                block.samples.erase(block.samples.begin(), block.samples.begin() + cut * channels);
                block.time += static_cast<LONGLONG>(cut * block.frameDuration);
                count -= cut;
            }
            pcmFrames += count;
            pcm.push_back(std::move(block));
        }
    }
}

// The decoder's sound changed its rate or channels: the converter follows,
// into the same device format.
HRESULT PlaybackEngine::followAudioType() {
    UINT32 rate = 0, channels = 0;
    audioReader->outputType()->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    audioReader->outputType()->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    auto converter = PcmConverter::create(static_cast<int>(rate), static_cast<int>(channels), deviceRate, deviceChannels);
    if (!converter) return MF_E_INVALIDMEDIATYPE;
    std::lock_guard guard(lock);  // the other threads ask whether there is one
    pcmConverter = std::move(converter);
    return S_OK;
}

// ---- audio device ---------------------------------------------------------------

void PlaybackEngine::audioCallback(void* engine, uint8_t* stream, int length) {
    auto* self = static_cast<PlaybackEngine*>(engine);
    int frames = length / static_cast<int>(sizeof(int16_t)) / std::max(self->deviceChannels, 1);
    std::memset(stream, 0, static_cast<size_t>(length));
    self->fillAudio(reinterpret_cast<int16_t*>(stream), frames);
}

void PlaybackEngine::fillAudio(int16_t* out, int wanted) {
    bool wake = false;
    {
        std::lock_guard guard(lock);
        if (mode != Mode::Playing) return;  // silence; the clock stands
        size_t channels = static_cast<size_t>(deviceChannels);
        int gain = muted ? 0 : static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * 32768));
        LONGLONG start = audioNext;
        int made = 0;
        while (made < wanted && !pcm.empty()) {
            PcmBlock& block = pcm.front();
            size_t count = block.samples.size() / channels;
            LONGLONG blockAt = block.time + static_cast<LONGLONG>(pcmOffset * block.frameDuration);
            double gap = (blockAt - audioNext) / block.frameDuration;
            if (blockAt - audioNext > kSmallestHole) {
                // A hole in the sound: silence keeps the time. Smaller
                // steps are the container's rounding (sound frames stamped
                // at times that do not add up to their length): the sound
                // plays on without a break.
                int silent = std::min(wanted - made, static_cast<int>(gap));
                made += silent;
                audioNext += static_cast<LONGLONG>(silent * block.frameDuration);
                continue;
            }
            size_t take = std::min(count - pcmOffset, static_cast<size_t>(wanted - made));
            const int16_t* from = block.samples.data() + pcmOffset * channels;
            int16_t* to = out + static_cast<size_t>(made) * channels;
            for (size_t i = 0; i < take * channels; ++i) to[i] = static_cast<int16_t>((from[i] * gain) >> 15);
            made += static_cast<int>(take);
            pcmOffset += take;
            pcmFrames -= take;
            audioNext = blockAt + static_cast<LONGLONG>(take * block.frameDuration);
            if (pcmOffset >= count) {
                pcm.pop_front();
                pcmOffset = 0;
            }
            wake = true;
        }
        if (made > 0) {
            auto heardLater = static_cast<LONGLONG>(deviceLatency * rate * 1e7);
            clock.deviceTook(start - heardLater, static_cast<double>(made) / deviceRate);
        } else if (audioEnded && !audioDrained) {
            // The sound is over: the pictures go on by the system clock.
            audioDrained = true;
            drainedAt = std::chrono::steady_clock::now();
            clock.followDevice(false);
            wake = true;
        }
    }
    if (wake) changed.notify_all();
}

// ---- presenter ------------------------------------------------------------------

bool PlaybackEngine::audioIdleLocked() const { return audioDrained; }

bool PlaybackEngine::endReachedLocked(LONGLONG now) const {
    bool videoDone = videoEnded && frames.empty() && (now >= shownUntil || !videoReader);
    if (!videoReader && !pcmConverter) videoDone = now >= duration;
    return videoDone && audioIdleLocked();
}

void PlaybackEngine::presentLoop() {
    std::unique_ptr<VideoOutput> output;
    if (window) output = VideoOutput::open(window);
    std::unique_lock guard(lock);
    while (!quitting) {
        bool redraw = redrawWanted;
        redrawWanted = false;
        if (output) {
            guard.unlock();
            redraw = output->pollRedraw() || redraw;
            guard.lock();
            if (quitting) break;
        }
        VideoFrame toShow;
        bool stepped = false, ended = false;
        auto wait = kIdleWait;
        if (stepsWanted > 0) {
            if (!frames.empty()) {
                toShow = std::move(frames.front());
                frames.pop_front();
                --stepsWanted;
                stepped = true;
                stoppedPosition = toShow.time;
                clock.set(toShow.time);
                repositionAudioLocked(toShow.time);
            } else if (videoEnded) {
                stepsWanted = 0;
                stepped = true;  // nothing further to show: the step is done
            }
        } else if (previewWanted && !frames.empty()) {
            toShow = std::move(frames.front());
            frames.pop_front();
            previewWanted = false;
        } else if (mode == Mode::Playing) {
            LONGLONG now = clock.now();
            while (!frames.empty() && frames.front().time <= now) {
                toShow = std::move(frames.front());
                frames.pop_front();
            }
            if (toShow.sample) changed.notify_all();  // room for the decoder
            if (!frames.empty()) {
                double ahead = (frames.front().time - now) / 1e4 / std::max(rate, 0.1);
                wait = std::clamp(std::chrono::milliseconds(static_cast<long>(ahead)), std::chrono::milliseconds(1),
                                  kLongestWait);
            } else {
                wait = std::chrono::milliseconds(5);
            }
            if (endReachedLocked(now) && !failed) ended = true;
            if (failed && videoEnded && audioEnded) {
                mode = Mode::Stopped;
                clock.setRunning(false);
            }
        }
        // Packets come in decode order: the video ends with the latest one.
        if (toShow.sample) shownUntil = std::max(shownUntil, toShow.time + std::max<LONGLONG>(toShow.duration, 0));
        if (ended) {
            mode = Mode::Stopped;
            clock.setRunning(false);
            repositionLocked(0, false);
        }
        // A sound card still plays the buffers it took when the sound ran out.
        bool heardToTheEnd = audioDrained && std::chrono::steady_clock::now() - drainedAt >=
                                                 std::chrono::duration<double>(deviceLatency);
        bool wantDevice = pcmConverter && !heardToTheEnd &&
                          (mode == Mode::Playing || (mode == Mode::Paused && audioDevice != 0));
        guard.unlock();
        keepDevice(wantDevice);
        if (output && toShow.sample) output->show(toShow);
        else if (output && redraw) output->redraw();
        bool windowGone = output && output->lost();
        if (windowGone) output.reset();
        if (stepped) notify(MFP_EVENT_TYPE_FRAME_STEP, S_OK);
        if (ended) notify(MFP_EVENT_TYPE_PLAYBACK_ENDED, S_OK);
        guard.lock();
        if (windowGone) {
            // Nothing is drawn any more; playback stops where it is, as on
            // any error, and the host hears why.
            stoppedPosition = std::max<LONGLONG>(clock.now(), 0);
            mode = Mode::Stopped;
            clock.setRunning(false);
            guard.unlock();
            notify(MFP_EVENT_TYPE_ERROR, kWindowLost);
            guard.lock();
        }
        if (toShow.sample || stepped || ended) changed.notify_all();
        changed.wait_for(guard, wait);
    }
    guard.unlock();
    closeDevice();
    output.reset();
}

}  // namespace mfcompat::mfplay

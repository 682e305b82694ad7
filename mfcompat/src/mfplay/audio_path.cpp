#include "mfplay/audio_path.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mfplay/audio_mixer.h"
#include "mfplay/sdl_host.h"

namespace mfcompat::mfplay {

namespace {

constexpr double kQueuedSoundSeconds = 0.35;  // decoded sound ahead of the device
// A device that would not open is asked again after this.
constexpr auto kDeviceRetry = std::chrono::milliseconds(20);
// Sound stamped this much after the end of the sound before it follows a
// hole in the stream (100-ns units).
constexpr LONGLONG kSmallestHole = 1000000;

}  // namespace

AudioPath::AudioPath(PlaybackClock& clock, FailureLatch& latch, Wake wake, Fail fail)
    : clock(clock), latch(latch), wake(std::move(wake)), fail(std::move(fail)) {}

HRESULT AudioPath::open(LPCWSTR url, PlaybackClock& clock, FailureLatch& latch, Wake wake, Fail fail,
                        std::unique_ptr<AudioPath>& path) {
    std::unique_ptr<AudioPath> made(new AudioPath(clock, latch, std::move(wake), std::move(fail)));
    if (HRESULT hr = StreamReader::open(url, MFMediaType_Audio, StreamReader::Output::Decoded, made->reader);
        FAILED(hr))
        return hr;
    UINT32 rate = 0, channels = 0;
    made->reader->outputType()->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    made->reader->outputType()->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    if (rate == 0 || channels == 0) return MF_E_INVALIDMEDIATYPE;
    // No audio at all on this machine: the pictures run on the system clock.
    if (!acquireSdlAudio()) return S_OK;
    made->holdsSdlAudio = true;
    if (FAILED(made->learnDevice(rate, channels))) return S_OK;
    clock.followDevice(true);
    path = std::move(made);
    return S_OK;
}

// Learns the output's format (the first path's wish sets it for the
// process), and makes the converter into it.
HRESULT AudioPath::learnDevice(UINT32 sampleRate, UINT32 channels) {
    MixerFormat wanted;
    wanted.rate = static_cast<int>(sampleRate);
    wanted.channels = static_cast<int>(std::clamp<UINT32>(channels, 1, 2));
    // About 20 ms a buffer (a power of two, as SDL wants): the clock moves
    // in steps this small, and the sound ends at most this much late.
    wanted.samples = 128;
    while (wanted.samples * 2 <= wanted.rate / 40) wanted.samples *= 2;
    MixerFormat got;
    if (!mixerFormat(wanted, got)) return E_FAIL;
    converter = PcmConverter::create(static_cast<int>(sampleRate), static_cast<int>(channels), got.rate, got.channels);
    if (!converter) return E_FAIL;
    deviceSamples = got.samples;
    deviceRate = got.rate;
    deviceChannels = got.channels;
    // A sound card plays what it takes after the buffers it already holds
    // (SDL double-buffers); the disk and dummy drivers consume it at once.
    const char* driver = SDL_GetCurrentAudioDriver();
    bool immediate = driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
    deviceLatency = immediate ? 0.0 : 2.0 * got.samples / got.rate;
    stretch = std::make_unique<TempoStretch>(deviceChannels, deviceRate);
    return S_OK;
}

AudioPath::~AudioPath() {
    {
        std::lock_guard guard(lock);
        quitting = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
    closeDevice();  // the thread has ended: its device is this thread's now
    if (holdsSdlAudio) releaseSdlAudio();
}

void AudioPath::start() { thread = std::thread(&AudioPath::decodeLoop, this); }

// ---- control (under the engine's lock) ------------------------------------------

void AudioPath::reposition(LONGLONG target, double value) {
    {
        std::lock_guard guard(lock);
        ++epoch;
        request = Request{true, target, epoch, value};
        rate = value;
        pcm.clear();
        pcmOffset = 0;
        pcmFrames = 0;
        soundEnded = false;
        soundDrained = false;
        next = target;
        clock.followDevice(true);
        clock.set(target);
    }
    changed.notify_all();
}

void AudioPath::setPlayback(Playback state) {
    {
        std::lock_guard guard(lock);
        playback = state;
    }
    changed.notify_all();  // the decoding thread opens or closes the device
}

void AudioPath::setVolume(float value) {
    std::lock_guard guard(lock);
    volume = value;
}

void AudioPath::setMute(bool on) {
    std::lock_guard guard(lock);
    muted = on;
}

bool AudioPath::ended() const {
    std::lock_guard guard(lock);
    return soundEnded;
}

bool AudioPath::drained() const {
    std::lock_guard guard(lock);
    return soundDrained;
}

bool AudioPath::heardToTheEnd() const {
    std::lock_guard guard(lock);
    return heardToTheEndLocked();
}

// A sound card still plays the buffers it took when the sound ran out.
bool AudioPath::heardToTheEndLocked() const {
    return soundDrained &&
           std::chrono::steady_clock::now() - drainedAt >= std::chrono::duration<double>(deviceLatency);
}

// ---- the device (the decoding thread) --------------------------------------------

// The device is open while there is sound to play: from the first sound
// queued after play (so it starts with sound, not with the wait for it) to
// the end of the sound or a stop. A pause keeps an open device. (An open
// device consumes silence while nothing plays, which SDL's disk driver
// writes as sound.)
bool AudioPath::deviceWantedLocked() const {
    if (heardToTheEndLocked()) return false;
    switch (playback) {
    case Playback::Playing: return device != 0 || pcmFrames > 0 || soundEnded;
    case Playback::Paused: return device != 0;
    case Playback::Stopped: break;
    }
    return false;
}

void AudioPath::openDevice() {
    if (device) return;
    device = attachToMixer(this) ? 1 : 0;
}

void AudioPath::closeDevice() {
    if (!device) return;
    detachFromMixer(this);
    device = 0;
}

// ---- decoding thread ---------------------------------------------------------------

void AudioPath::decodeLoop() {
    uint64_t current = 0;
    LONGLONG dropBefore = 0;
    bool stretching = false;
    std::vector<PcmBlock> decoded, stretched;
    const size_t limit = static_cast<size_t>(kQueuedSoundSeconds * deviceRate);
    auto retryDeviceAt = std::chrono::steady_clock::time_point::min();
    std::unique_lock guard(lock);
    for (;;) {
        auto deviceChange = [&] {
            return deviceWantedLocked() != (device != 0) && std::chrono::steady_clock::now() >= retryDeviceAt;
        };
        auto work = [&] { return quitting || request.pending || deviceChange() || decoderHasWorkLocked(limit); };
        // Without work the thread still wakes when the sound has been heard
        // out (its last buffer played), or to ask a refusing device again.
        while (!work()) {
            auto until = retryDeviceAt;
            if (soundDrained && device)
                until = std::max(until, drainedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(deviceLatency)));
            if (until > std::chrono::steady_clock::now()) changed.wait_until(guard, until);
            else changed.wait(guard);
        }
        if (quitting) return;
        if (deviceChange()) {
            bool wanted = deviceWantedLocked();
            guard.unlock();
            if (wanted) openDevice();
            else closeDevice();
            guard.lock();
            if (wanted && !device) retryDeviceAt = std::chrono::steady_clock::now() + kDeviceRetry;
            continue;
        }
        if (request.pending) {
            Request taken = request;
            request.pending = false;
            guard.unlock();
            reader->seek(taken.target);
            converter->flush();
            stretch->reset();
            stretch->setRate(taken.rate);
            stretching = taken.rate != 1.0;
            guard.lock();
            current = taken.epoch;
            dropBefore = taken.target;
            continue;
        }
        guard.unlock();
        ComPtr<IMFSample> sample;
        bool typeChanged = false;
        HRESULT hr = reader->read(sample, typeChanged);
        if (typeChanged) hr = followType();
        decoded.clear();
        if (hr == S_OK) hr = converter->convert(sample.get(), decoded);
        if (stretching) {
            // Faster or slower at the same pitch.
            stretched.clear();
            for (const PcmBlock& block : decoded) stretch->push(block, stretched);
            decoded.swap(stretched);
        }
        guard.lock();
        if (current != epoch || request.pending) continue;
        if (FAILED(hr) || !sample) {
            soundEnded = true;
            if (FAILED(hr) && latch.raise()) {
                guard.unlock();
                fail(hr);
                guard.lock();
            }
            guard.unlock();
            wake();
            guard.lock();
            continue;
        }
        queue(decoded, dropBefore);
    }
}

bool AudioPath::decoderHasWorkLocked(size_t limit) const { return pcmFrames < limit && !soundEnded; }

// Under the lock: the decoded blocks join the queue, sound before the
// target of a seek cut off to the sample.
void AudioPath::queue(std::vector<PcmBlock>& blocks, LONGLONG dropBefore) {
    size_t channels = static_cast<size_t>(deviceChannels);
    for (PcmBlock& block : blocks) {
        size_t count = block.samples.size() / channels;
        if (block.time == AV_NOPTS_VALUE) block.time = next;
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

// The decoder's sound changed its rate or channels: the converter follows,
// into the same device format.
HRESULT AudioPath::followType() {
    UINT32 sampleRate = 0, channels = 0;
    reader->outputType()->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &sampleRate);
    reader->outputType()->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    auto made =
        PcmConverter::create(static_cast<int>(sampleRate), static_cast<int>(channels), deviceRate, deviceChannels);
    if (!made) return MF_E_INVALIDMEDIATYPE;
    converter = std::move(made);
    return S_OK;
}

// ---- SDL's audio thread ------------------------------------------------------------

void AudioPath::play(int16_t* out, int frames) {
    if (fill(out, frames)) {
        changed.notify_all();  // room for the decoder, or the device to close
        wake();
    }
}

// True when the queue or the clock changed.
bool AudioPath::fill(int16_t* out, int wanted) {
    std::lock_guard guard(lock);
    if (playback != Playback::Playing) return false;  // silence; the clock stands
    size_t channels = static_cast<size_t>(deviceChannels);
    int gain = muted ? 0 : static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * 32768));
    LONGLONG start = next;
    int made = 0;
    bool changedQueue = false;
    while (made < wanted && !pcm.empty()) {
        PcmBlock& block = pcm.front();
        size_t count = block.samples.size() / channels;
        LONGLONG blockAt = block.time + static_cast<LONGLONG>(pcmOffset * block.frameDuration);
        double gap = (blockAt - next) / block.frameDuration;
        if (blockAt - next > kSmallestHole) {
            // A hole in the sound: silence keeps the time. Smaller steps are
            // the container's rounding (sound frames stamped at times that
            // do not add up to their length): the sound plays on without a
            // break.
            int silent = std::min(wanted - made, static_cast<int>(gap));
            made += silent;
            next += static_cast<LONGLONG>(silent * block.frameDuration);
            continue;
        }
        size_t take = std::min(count - pcmOffset, static_cast<size_t>(wanted - made));
        const int16_t* from = block.samples.data() + pcmOffset * channels;
        int16_t* to = out + static_cast<size_t>(made) * channels;
        for (size_t i = 0; i < take * channels; ++i) to[i] = static_cast<int16_t>((from[i] * gain) >> 15);
        made += static_cast<int>(take);
        pcmOffset += take;
        pcmFrames -= take;
        next = blockAt + static_cast<LONGLONG>(take * block.frameDuration);
        if (pcmOffset >= count) {
            pcm.pop_front();
            pcmOffset = 0;
        }
        changedQueue = true;
    }
    if (made > 0) {
        auto heardLater = static_cast<LONGLONG>(deviceLatency * rate * 1e7);
        clock.deviceTook(start - heardLater, static_cast<double>(made) / deviceRate);
    } else if (soundEnded && !soundDrained) {
        // The sound is over: the pictures go on by the system clock.
        soundDrained = true;
        drainedAt = std::chrono::steady_clock::now();
        clock.followDevice(false);
        changedQueue = true;
    }
    return changedQueue;
}

}  // namespace mfcompat::mfplay

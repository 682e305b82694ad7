/*
 * Pulls 16-bit sound from the attached inputs on SDL's audio thread, adds it up and hands SDL the
 * result. The free functions at the end forward to one shared Mixer. A format has to be learnt
 * through mixerFormat before an attach can succeed; the first attach then opens the device in that
 * format, and the detach that empties the list closes it.
 */
#include "mfplay/audio_mixer.h"

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "mfplay/sdl_host.h"

namespace mfcompat::mfplay {

namespace {

class Mixer {
public:
    bool format(const MixerFormat& wanted, MixerFormat& got) {
        std::lock_guard sdl(sdlAudioLock());
        // The wish counts only while no format is learnt; afterwards a caller gets the learnt one,
        // whatever it asked for.
        if (learnt.rate == 0 && !learn(wanted)) return false;
        got = learnt;
        return true;
    }

    bool attach(MixerInput* input) {
        std::lock_guard sdl(sdlAudioLock());
        if (learnt.rate == 0) return false;
        if (!device && !openDevice()) return false;
        std::lock_guard listing(listLock);
        // An input attached twice is listed once, or each buffer would pull it twice and run its
        // sound ahead.
        if (std::find(inputs.begin(), inputs.end(), input) == inputs.end()) inputs.push_back(input);
        return true;
    }

    void detach(MixerInput* input) {
        std::lock_guard sdl(sdlAudioLock());
        bool none = false;
        {
            // This lock must be released before the device closes: SDL_CloseAudioDevice waits for
            // a running callback, and the callback takes listLock, so holding it there would
            // deadlock.
            std::lock_guard listing(listLock);
            inputs.erase(std::remove(inputs.begin(), inputs.end(), input), inputs.end());
            none = inputs.empty();
        }
        // An open device plays silence while nothing plays, which the disk
        // driver writes as sound.
        if (none && device) {
            SDL_CloseAudioDevice(device);
            device = 0;
        }
    }

    // Under sdlAudioLock.
    void forget() {
        if (device) return;  // still in use: keeps its format
        learnt = {};
    }

private:
    // Opens the device once to learn the format SDL gives for the wish.
    bool learn(const MixerFormat& wanted) {
        SDL_AudioSpec asked = specOf(wanted), got{};
        // SDL may change the rate and channels but not the sample format, so the 16-bit samples
        // that mix writes stay right.
        SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &asked, &got,
                                                      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (!probe) return false;
        SDL_CloseAudioDevice(probe);
        if (got.freq <= 0 || got.channels < 1) return false;
        learnt = {got.freq, got.channels, got.samples};
        return true;
    }

    bool openDevice() {
        SDL_AudioSpec asked = specOf(learnt), got{};
        asked.callback = &Mixer::callback;
        asked.userdata = this;
        // The learnt format: SDL converts when the device changed since.
        device = SDL_OpenAudioDevice(nullptr, 0, &asked, &got, 0);
        // SDL opens a device paused; the callback runs only after this.
        if (device) SDL_PauseAudioDevice(device, 0);
        return device != 0;
    }

    static SDL_AudioSpec specOf(const MixerFormat& format) {
        SDL_AudioSpec spec{};
        spec.freq = format.rate;
        spec.format = AUDIO_S16SYS;
        spec.channels = static_cast<Uint8>(format.channels);
        spec.samples = static_cast<Uint16>(format.samples);
        return spec;
    }

    static void callback(void* mixer, uint8_t* stream, int length) {
        // SDL counts bytes: 4096 of them are 2048 values, or 1024 stereo frames.
        static_cast<Mixer*>(mixer)->mix(reinterpret_cast<int16_t*>(stream), length / int(sizeof(int16_t)));
    }

    void mix(int16_t* out, int values) {
        std::fill(out, out + values, int16_t(0));
        const int frames = values / std::max(learnt.channels, 1);
        std::lock_guard listing(listLock);
        // A lone input writes straight into the device's buffer, with no sum to clamp.
        if (inputs.size() == 1) {
            inputs.front()->play(out, frames);
            return;
        }
        sum.assign(static_cast<size_t>(values), 0);
        one.resize(static_cast<size_t>(values));
        for (MixerInput* input : inputs) {
            // An input may leave part of its buffer unwritten; without this, the previous input's
            // sound would be added again there.
            std::fill(one.begin(), one.end(), int16_t(0));
            input->play(one.data(), frames);
            for (int i = 0; i < values; ++i) sum[size_t(i)] += one[size_t(i)];
        }
        // Sums are clamped, not wrapped: 30000 + 10000 gives 32767, where a plain cast would give
        // -25536.
        for (int i = 0; i < values; ++i) out[i] = static_cast<int16_t>(std::clamp(sum[size_t(i)], -32768, 32767));
    }

    // Both under sdlAudioLock, which also orders opening and closing.
    MixerFormat learnt;  // fixed while the device is open
    SDL_AudioDeviceID device = 0;
    std::mutex listLock;
    std::vector<MixerInput*> inputs;  // under listLock
    std::vector<int> sum;             // SDL's audio thread's own
    std::vector<int16_t> one;
};

Mixer& mixer() {
    static Mixer* shared = new Mixer;  // outlives every player, even at exit
    return *shared;
}

}  // namespace

bool mixerFormat(const MixerFormat& wanted, MixerFormat& format) { return mixer().format(wanted, format); }
bool attachToMixer(MixerInput* input) { return mixer().attach(input); }
void detachFromMixer(MixerInput* input) { mixer().detach(input); }
void forgetMixerFormat() { mixer().forget(); }

}  // namespace mfcompat::mfplay

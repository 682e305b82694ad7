#include "mfplay/sdl_host.h"

#include <SDL.h>

#include <unordered_map>

#include "mfplay/audio_mixer.h"

namespace mfcompat::mfplay {

namespace {

int videoUsers = 0;
int audioUsers = 0;
std::unordered_map<uint32_t, std::atomic<bool>*> watchedWindows;  // under sdlVideoLock

// A library must not take the host's signals (SDL turns SIGINT into an
// event nobody reads here).
void prepareHints() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // The window's pixels go to the X server as shared-memory images; SDL
    // would otherwise go through OpenGL, which on a machine without a GPU
    // is Mesa's software rasteriser: more threads, more CPU, same picture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
}

bool audioDeviceOpens() {
    SDL_AudioSpec wanted{};
    wanted.freq = 48000;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    SDL_AudioSpec got{};
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (device == 0) return false;
    SDL_CloseAudioDevice(device);
    return true;
}

}  // namespace

std::mutex& sdlVideoLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& sdlAudioLock() {
    static std::mutex lock;
    return lock;
}

bool acquireSdlVideo() {
    static bool started = false;
    if (!started) {
        prepareHints();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        started = true;
    }
    ++videoUsers;
    return true;
}

// The video subsystem stays up once started: stopping it unloads the X
// libraries SDL opened, with the caches they keep, and starting it again
// for the next player costs a new connection to the display.
void releaseSdlVideo() {
    if (videoUsers > 0) --videoUsers;
}

bool acquireSdlAudio() {
    std::lock_guard guard(sdlAudioLock());
    if (audioUsers == 0) {
        prepareHints();
        bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && audioDeviceOpens();
        if (!started) {
            // No sound card, no sound server: the dummy driver consumes the
            // sound in real time, so the clock runs as it would.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
            started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
            SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        }
        if (!started) return false;
    }
    ++audioUsers;
    return true;
}

void releaseSdlAudio() {
    std::lock_guard guard(sdlAudioLock());
    if (audioUsers > 0 && --audioUsers == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        forgetMixerFormat();
    }
}

void watchWindow(uint32_t windowId, std::atomic<bool>* redraw) { watchedWindows[windowId] = redraw; }
void unwatchWindow(uint32_t windowId) { watchedWindows.erase(windowId); }

void pumpWindowEvents() {
    SDL_PumpEvents();
    SDL_Event events[32];
    int got;
    while ((got = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT)) > 0) {
        for (int i = 0; i < got; ++i) {
            const SDL_WindowEvent& e = events[i].window;
            bool redraws = e.event == SDL_WINDOWEVENT_EXPOSED || e.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                           e.event == SDL_WINDOWEVENT_RESIZED || e.event == SDL_WINDOWEVENT_SHOWN;
            auto it = watchedWindows.find(e.windowID);
            if (redraws && it != watchedWindows.end()) it->second->store(true);
        }
    }
    // Keys and pointer moves on the host's window belong to the host, which
    // reads them on its own connection.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

}  // namespace mfcompat::mfplay

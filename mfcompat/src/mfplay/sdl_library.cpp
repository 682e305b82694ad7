// SDL2, loaded on the player's first call instead of at process start.
//
// SDL2 and what it links (PulseAudio, ALSA, Wayland, D-Bus, systemd, the X
// input extensions) cost every process that loads libmfcompat a dozen
// milliseconds and a few MiB before main, although only the player uses
// them. So libmfcompat does not link SDL2: this file defines the SDL entry
// points the player calls, hidden inside the library, and each forwards to
// the real function, looked up on its first call in SDL2 loaded by soname
// from the system's library paths (never from the current directory).
//
// Without SDL2 on the machine every entry point fails the way SDL itself
// fails to start (negative result, null handle), so the player reports that
// video or audio cannot start and the rest of the library is untouched.
//
// Threading: the library is loaded once (a function-local static); each
// entry point's lookup is a function-local static too, so any thread may
// make the first call.

// The header's entry points would be declared with default visibility;
// these definitions stay inside libmfcompat, so a host's own SDL is never
// interposed.
#define DECLSPEC
#pragma GCC visibility push(hidden)
#include <SDL.h>
#include <SDL_syswm.h>
#pragma GCC visibility pop

#include <dlfcn.h>

namespace {

void* sdlLibrary() {
    static void* const library = [] {
        void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr ? handle : dlopen("libSDL2.so", RTLD_NOW | RTLD_LOCAL);
    }();
    return library;
}

template <typename Function>
Function* lookUp(const char* name) {
    void* library = sdlLibrary();
    return library != nullptr ? reinterpret_cast<Function*>(dlsym(library, name)) : nullptr;
}

}  // namespace

// FORWARD(result, name, (parameters), (arguments), result when SDL2 is missing)
#define FORWARD(Result, Name, Parameters, Arguments, Missing)           \
    extern "C" __attribute__((visibility("hidden"))) Result Name Parameters { \
        static auto* const real = lookUp<decltype(Name)>(#Name);           \
        if (real == nullptr) return Missing;                               \
        return real Arguments;                                             \
    }
#define FORWARD_VOID(Name, Parameters, Arguments)                          \
    extern "C" __attribute__((visibility("hidden"))) void Name Parameters {   \
        static auto* const real = lookUp<decltype(Name)>(#Name);           \
        if (real != nullptr) real Arguments;                               \
    }

FORWARD(int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)
FORWARD_VOID(SDL_QuitSubSystem, (Uint32 flags), (flags))
FORWARD(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value), SDL_FALSE)
FORWARD(SDL_bool, SDL_SetHintWithPriority, (const char* name, const char* value, SDL_HintPriority priority),
        (name, value, priority), SDL_FALSE)
FORWARD(SDL_bool, SDL_ResetHint, (const char* name), (name), SDL_FALSE)

FORWARD(SDL_AudioDeviceID, SDL_OpenAudioDevice,
        (const char* device, int isCapture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained, int allowedChanges),
        (device, isCapture, desired, obtained, allowedChanges), 0)
FORWARD_VOID(SDL_CloseAudioDevice, (SDL_AudioDeviceID device), (device))
FORWARD_VOID(SDL_PauseAudioDevice, (SDL_AudioDeviceID device, int pauseOn), (device, pauseOn))
FORWARD(const char*, SDL_GetCurrentAudioDriver, (void), (), nullptr)

FORWARD_VOID(SDL_PumpEvents, (void), ())
FORWARD(int, SDL_PeepEvents, (SDL_Event * events, int count, SDL_eventaction action, Uint32 minType, Uint32 maxType),
        (events, count, action, minType, maxType), -1)
FORWARD_VOID(SDL_FlushEvents, (Uint32 minType, Uint32 maxType), (minType, maxType))

FORWARD(SDL_Window*, SDL_CreateWindowFrom, (const void* data), (data), nullptr)
FORWARD_VOID(SDL_DestroyWindow, (SDL_Window * window), (window))
FORWARD(Uint32, SDL_GetWindowID, (SDL_Window * window), (window), 0)
FORWARD(SDL_bool, SDL_GetWindowWMInfo, (SDL_Window * window, SDL_SysWMinfo* info), (window, info), SDL_FALSE)

FORWARD(SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * window), (window), nullptr)
FORWARD(int, SDL_UpdateWindowSurface, (SDL_Window * window), (window), -1)
FORWARD(Uint32, SDL_MapRGB, (const SDL_PixelFormat* format, Uint8 r, Uint8 g, Uint8 b), (format, r, g, b), 0)
FORWARD(int, SDL_FillRect, (SDL_Surface * surface, const SDL_Rect* rect, Uint32 colour), (surface, rect, colour), -1)
FORWARD(int, SDL_ConvertPixels, (int width, int height, Uint32 sourceFormat, const void* source, int sourcePitch,
                                 Uint32 targetFormat, void* target, int targetPitch),
        (width, height, sourceFormat, source, sourcePitch, targetFormat, target, targetPitch), -1)

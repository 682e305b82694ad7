// What a host of the player does in these tests, done for real: a private
// Xvfb server, an X11 window made with Xlib, a message loop pumped as a
// Windows host pumps it, SDL's disk audio driver writing the sound to a
// file, and a listener that records what it hears.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/corvane.h"

namespace playertest {

using Clock = std::chrono::steady_clock;

// Starts Xvfb once per test program on a display number of its own and
// points DISPLAY at it; SDL records sound into `audioFile`.
void startDisplayServer();
void useDiskAudio(const std::string& audioFile);

class Window {
public:
    // At (x, y) on the screen; windows that overlap hide each other's pixels.
    Window(int width, int height, int x = 0, int y = 0);
    ~Window();
    HWND handle() const { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
    // The window's pixels as packed RGB24.
    std::vector<uint8_t> capture(int x = 0, int y = 0, int width = -1, int height = -1) const;
    // Mean brightness (0..255) of a small square at the centre.
    double centreBrightness() const;
    void resize(int width, int height);
    // Destroys the X window now, as a host closing it would (the object
    // stays, without a window).
    void destroy();
    int width() const { return w; }
    int height() const { return h; }
    bool writePpm(const std::string& path) const;

private:
    Display* display = nullptr;
    ::Window window = 0;
    int w, h;
};

struct Heard {
    int32_t type;  // event type, or -1000 for an error
    int32_t hr;
    Clock::time_point at;
};

class Listener : public corvane_impl::MFPListener {
public:
    void onPlayerEvent(int32_t eventType) override;
    void onPlayerError(int32_t hr) override;
    std::vector<Heard> heard() const;
    std::vector<int32_t> types() const;
    bool has(int32_t type) const;
    size_t count() const;

private:
    mutable std::mutex lock;
    std::vector<Heard> events;
};

// Dispatches the thread's messages until `done` is true or `timeoutMs`
// passed; `each` runs between pumps. Returns `done()`.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& each = {});
void pumpFor(int milliseconds);

}  // namespace playertest

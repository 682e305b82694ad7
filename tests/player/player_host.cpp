/*
 * Gives the player tests a real host environment: an Xvfb child process, SDL's disk sound output,
 * X11 windows whose pixels can be read back, and a message pump. The server has to run before a
 * window is made, because the window's connection finds it through DISPLAY. From then on the pump
 * dispatches the calling thread's messages while the listener records timed events under a mutex,
 * and the tests poll those records as their condition for going on.
 */
#include "player_host.h"

#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace playertest {

namespace {

pid_t serverPid = 0;

void stopServer() {
    if (serverPid > 0) {
        kill(serverPid, SIGTERM);
        // Reaps the child so that no zombie stays; the zero afterwards marks that no server runs.
        waitpid(serverPid, nullptr, 0);
        serverPid = 0;
    }
}

}  // namespace

void startDisplayServer() {
    if (serverPid > 0) return;
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers inherited from the test program,
        // and its closing of the pipe ends the parent's read.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or the read below would wait forever on a
    // child that died without writing a number.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // With -displayfd, Xvfb picks a free display and writes its number and a newline once it is
    // ready, so "99" becomes ":99". No digits means it never got that far.
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    serverPid = child;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::atexit(stopServer);
}

void useDiskAudio(const std::string& audioFile) {
    // SDL reads these variables when its audio starts, so they must be set before that.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audioFile.c_str(), 1);
}

// ---- window -----------------------------------------------------------------------

Window::Window(int width, int height, int x, int y) : w(width), h(height) {
    display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no X display");
    int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                                 BlackPixel(display, screen), BlackPixel(display, screen));
    // A host's usual choice; button presses are left to the player's SDL.
    XSelectInput(display, window, ExposureMask | StructureNotifyMask | KeyPressMask);
    // StructureNotifyMask is selected before mapping; otherwise MapNotify would never arrive and
    // the loop below would not end.
    XMapWindow(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    XSync(display, False);
}

Window::~Window() {
    destroy();
    XCloseDisplay(display);
}

void Window::destroy() {
    if (!window) return;
    XDestroyWindow(display, window);
    XSync(display, False);
    window = 0;
}

void Window::resize(int width, int height) {
    XResizeWindow(display, window, width, height);
    XSync(display, False);
    // The size asked for, not read back; capture and writePpm rely on it.
    w = width;
    h = height;
}

// A negative width or height means the window's full one. The rectangle must lie within the
// window, and a failed read gives an empty vector.
std::vector<uint8_t> Window::capture(int x, int y, int width, int height) const {
    if (width < 0) width = w;
    if (height < 0) height = h;
    XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    std::vector<uint8_t> rgb;
    if (!image) return rgb;
    rgb.reserve(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            unsigned long pixel = XGetPixel(image, col, row);
            // Splits a 24-bit pixel, red highest: 0x336699 gives 0x33, 0x66, 0x99.
            rgb.push_back(static_cast<uint8_t>((pixel >> 16) & 0xFF));
            rgb.push_back(static_cast<uint8_t>((pixel >> 8) & 0xFF));
            rgb.push_back(static_cast<uint8_t>(pixel & 0xFF));
        }
    }
    XDestroyImage(image);
    return rgb;
}

double Window::centreBrightness() const {
    constexpr int side = 8;
    // In a 640x360 window the square starts at (316, 176) and gives 192 bytes to average.
    std::vector<uint8_t> rgb = capture(w / 2 - side / 2, h / 2 - side / 2, side, side);
    double sum = 0;
    for (uint8_t v : rgb) sum += v;
    return rgb.empty() ? 0 : sum / static_cast<double>(rgb.size());
}

bool Window::writePpm(const std::string& path) const {
    std::vector<uint8_t> rgb = capture();
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return static_cast<bool>(out) && !rgb.empty();
}

// ---- listener and loop ---------------------------------------------------------

void Listener::onPlayerEvent(int32_t eventType) {
    std::lock_guard guard(lock);
    events.push_back({eventType, 0, Clock::now()});
}

void Listener::onPlayerError(int32_t hr) {
    std::lock_guard guard(lock);
    events.push_back({-1000, hr, Clock::now()});
}

// Returns a copy, so callers walk it without the lock. types and has must not hold the lock
// themselves, as it is not recursive.
std::vector<Heard> Listener::heard() const {
    std::lock_guard guard(lock);
    return events;
}

std::vector<int32_t> Listener::types() const {
    std::vector<int32_t> out;
    for (const Heard& h : heard()) out.push_back(h.type);
    return out;
}

bool Listener::has(int32_t type) const {
    for (const Heard& h : heard())
        if (h.type == type) return true;
    return false;
}

size_t Listener::count() const {
    std::lock_guard guard(lock);
    return events.size();
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& each) {
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= end) return false;
        MSG msg;
        // Empties the whole queue before the condition and the deadline are looked at again, so a
        // slow handler can overrun the timeout.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (each) each();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void pumpFor(int milliseconds) {
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    // The extra second keeps the condition, not the timeout, as what ends the wait: 200 ms is done
    // at 200, with the limit at 1200.
    pumpUntil([&] { return Clock::now() >= end; }, milliseconds + 1000);
}

}  // namespace playertest

// Plays a media file with its sound into an X11 window of its own until
// the end (or until the window is closed). The player posts its events to
// this thread's message queue; the loop pumps them (as a Windows host does)
// between the window's X events.
//
//   play_x11 FILE
#include <X11/Xlib.h>
#include <corvane/corvane.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

static std::wstring widen(const char* text) {
    std::wstring wide(std::mbstowcs(nullptr, text, 0) + 1, L'\0');
    wide.resize(std::mbstowcs(wide.data(), text, wide.size()));
    return wide;
}

// Called on this thread, from DispatchMessageW.
struct PlayerListener : corvane_impl::MFPListener {
    bool ended = false;
    int32_t error = 0;
    void onPlayerEvent(int32_t type) override {
        if (type == 11) ended = true;  // playback ended
    }
    void onPlayerError(int32_t hr) override { error = hr; }
};

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc != 2 || std::mbstowcs(nullptr, argv[1], 0) == size_t(-1)) {
        std::fprintf(stderr, "usage: play_x11 FILE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "play_x11: no X display (DISPLAY)\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 640, 360, 0,
                                        BlackPixel(display, screen), BlackPixel(display, screen));
    Atom closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &closeAtom, 1);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event; XNextEvent(display, &event) == 0 && event.type != MapNotify;) {
    }

    PlayerListener listener;
    corvane_impl::MFPInterface* player = CreateInstance();
    int result = 0;
    if (player->init(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), &listener) != CORVANE_MFP_OK) {
        std::fprintf(stderr, "play_x11: the player could not start\n");
        result = 1;
    } else if (player->open(widen(argv[1]).c_str()) != CORVANE_MFP_OK) {  // plays by itself (auto-play)
        std::fprintf(stderr, "play_x11: cannot play %s\n", argv[1]);
        result = 1;
    } else {
        bool windowOpen = true;
        while (windowOpen && !listener.ended && listener.error == 0) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == closeAtom)
                    windowOpen = false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (listener.error != 0) {
            std::fprintf(stderr, "play_x11: playback failed (0x%08X)\n", unsigned(listener.error));
            result = 1;
        }
    }
    player->release();  // closes the player before its window goes
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return result;
}

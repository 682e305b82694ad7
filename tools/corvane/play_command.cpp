// corvane play FILE: the player into a window of this host's own, with
// sound, keyboard controls and the position on the terminal. It is also
// the smallest complete host of the player: make a window, init, open,
// and pump the thread's messages.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "corvane/corvane.h"

namespace {

// The common vocabulary of both key sources, the window and the terminal, so that apply handles
// each action once. Nothing stands for no key as well as for a key without an action.
enum class Key { Nothing, Pause, Back, Forward, BackMore, ForwardMore, Step, Faster, Slower, Mute, Quit };

// Reduces the player's callbacks to three flags. The loop in runPlay polls ended and failed to
// know when to stop, and apply reads playing to choose between pause and play. Event types not
// listed leave the flags unchanged.
class PlayListener : public corvane_impl::MFPListener {
public:
    void onPlayerEvent(int32_t eventType) override {
        if (eventType == 11) ended = true;
        if (eventType == 0) playing = true;
        if (eventType == 1 || eventType == 2 || eventType == 7) playing = false;
    }
    void onPlayerError(int32_t hr) override {
        // The leading newline moves off the status line, which on a terminal is redrawn in place
        // and left unfinished.
        std::fprintf(stderr, "\ncorvane play: playback failed (0x%08x)\n", static_cast<unsigned>(hr));
        failed = true;
    }
    bool ended = false;
    bool failed = false;
    bool playing = false;
};

// Keys typed on the terminal, when it is one: raw mode for the run.
class TerminalKeys {
public:
    TerminalKeys() {
        // When standard input is a pipe or a file, active stays false: next then reads nothing
        // from it and the destructor restores nothing.
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
        termios raw = saved;
        // Without ICANON a key arrives without Enter, and without ECHO it does not print over the
        // status line. ISIG is left as it was, so Ctrl-C keeps its usual effect.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // With both values 0, read returns at once even when no key is waiting. The loop in
        // runPlay depends on this, since a blocking read would hold up the player's messages.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~TerminalKeys() {
        if (active) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    // Takes at most one key per call and never waits for one.
    Key next() {
        if (!active) return Key::Nothing;
        char c;
        if (read(STDIN_FILENO, &c, 1) != 1) return Key::Nothing;
        if (c == 27) {  // ESC [ A..D: the arrows
            char seq[2];
            // The two bytes after ESC must already be there, because read does not wait. A lone
            // Esc therefore gives Nothing, whereas in the window Escape quits.
            if (read(STDIN_FILENO, seq, 2) != 2 || seq[0] != '[') return Key::Nothing;
            switch (seq[1]) {
            case 'C': return Key::Forward;
            case 'D': return Key::Back;
            case 'A': return Key::ForwardMore;
            case 'B': return Key::BackMore;
            default: return Key::Nothing;
            }
        }
        return fromChar(c);
    }
    // Static because keyOf uses the same table for keys typed in the window.
    static Key fromChar(char c) {
        switch (c) {
        case ' ': return Key::Pause;
        case 'f': return Key::Step;
        case '+': case '=': return Key::Faster;
        case '-': return Key::Slower;
        case 'm': return Key::Mute;
        case 'q': case 'Q': return Key::Quit;
        default: return Key::Nothing;
        }
    }

private:
    termios saved{};
    bool active = false;
};

Key keyOf(XKeyEvent& event) {
    // Index 0 is the keysym without Shift. Where plus is typed as Shift and equals, the key
    // arrives as XK_equal, which is why that case also means Faster.
    KeySym sym = XLookupKeysym(&event, 0);
    switch (sym) {
    case XK_Left: return Key::Back;
    case XK_Right: return Key::Forward;
    case XK_Down: return Key::BackMore;
    case XK_Up: return Key::ForwardMore;
    case XK_plus: case XK_KP_Add: case XK_equal: return Key::Faster;
    case XK_minus: case XK_KP_Subtract: return Key::Slower;
    case XK_space: return Key::Pause;
    case XK_Escape: return Key::Quit;
    default: break;
    }
    char text[8] = {};
    // Keys not matched by keysym are tried as text, which does take Shift into account, so both q
    // and Q quit. A key that yields no single character, such as Shift alone, gives Nothing.
    return XLookupString(&event, text, sizeof text, nullptr, nullptr) == 1 ? TerminalKeys::fromChar(text[0])
                                                                           : Key::Nothing;
}

// Carries out one key and returns whether playback should go on; only Quit returns false. The
// duration is in units of 100 ns, hence the division by 1e7 to get seconds.
bool apply(Key key, corvane_impl::MFPInterface& player, PlayListener& listener, int64_t duration) {
    double position = 0, rate = 1;
    bool muted = false;
    auto seekBy = [&](double seconds) {
        player.getPosition(&position);
        double total = duration / 1e7;
        // The player's position is a fraction of the whole, so seconds are divided by the total: 5
        // s forward in a 200 s file moves 0.5 to 0.525. The clamp stops a jump at either end, and
        // an unknown length of 0 skips the seek instead of dividing by zero.
        if (total > 0) player.seek(std::clamp(position + seconds / total, 0.0, 1.0));
    };
    switch (key) {
    case Key::Pause:
        if (listener.playing) player.pause();
        else player.play();
        break;
    case Key::Back: seekBy(-5); break;
    case Key::Forward: seekBy(5); break;
    case Key::BackMore: seekBy(-30); break;
    case Key::ForwardMore: seekBy(30); break;
    case Key::Step: player.frameStep(); break;
    case Key::Faster:
    case Key::Slower:
        player.getRate(&rate);
        // Moves in steps of 0.25 and stays within 0.5 to 2.0, so Faster at 2.0 changes nothing.
        player.setRate(std::clamp(rate + (key == Key::Faster ? 0.25 : -0.25), 0.5, 2.0));
        break;
    case Key::Mute:
        // The current state is asked of the player instead of being remembered here, so the toggle
        // starts from what the player reports.
        player.getMute(&muted);
        player.setMute(!muted);
        break;
    case Key::Quit: return false;
    case Key::Nothing: break;
    }
    return true;
}

void showStatus(corvane_impl::MFPInterface& player, int64_t duration, bool terminal) {
    double position = 0, rate = 1;
    bool muted = false;
    int32_t state = 0;
    player.getPosition(&position);
    player.getRate(&rate);
    player.getMute(&muted);
    player.getState(&state);
    static const char* const states[] = {"empty", "stopped", "playing", "paused", "closed"};
    double total = duration / 1e7;
    // On a terminal the carriage return redraws the same line. The padded fields, and seven blanks
    // in place of "  muted", overwrite what the previous, longer text left behind. The clamp keeps
    // an unexpected state inside the five names.
    std::fprintf(stdout, "%s%8.2f / %.2f s  %-7s  rate %.2f%s%s", terminal ? "\r" : "", position * total, total,
                 states[std::clamp(state, 0, 4)], rate, muted ? "  muted" : "       ", terminal ? "" : "\n");
    // The terminal form has no newline, so buffered output would otherwise not appear in time.
    std::fflush(stdout);
}

}  // namespace

int runPlay(const std::vector<std::string>& args) {
    std::string file;
    int width = 960, height = 540;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size()) {
            if (!parseSize(args[++i], width, height)) {
                std::fprintf(stderr, "corvane play: --size wants WxH\n");
                return 2;
            }
        } else if (args[i] == "--help" || args[i] == "-h") {
            std::fprintf(stderr,
                         "usage: corvane play FILE [--size WxH]\n"
                         "keys (in the window or on the terminal): space pause/play, left/right seek 5 s,\n"
                         "down/up seek 30 s, f frame step, + and - rate, m mute, q quit\n");
            return 0;
        } else if (file.empty()) {
            file = args[i];
        } else {
            std::fprintf(stderr, "corvane play: unexpected argument %s\n", args[i].c_str());
            return 2;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: corvane play FILE [--size WxH]\n");
        return 2;
    }
    // A multibyte string never converts to more wide characters than it has bytes, so the byte
    // count plus one also holds the terminator.
    std::vector<wchar_t> wide(file.size() + 1);
    if (std::mbstowcs(wide.data(), file.c_str(), wide.size()) == static_cast<size_t>(-1)) {
        std::fprintf(stderr, "corvane play: the file name is not valid in this locale\n");
        return 2;
    }

    // Without an X display the sound plays alone.
    Display* display = XOpenDisplay(nullptr);
    // Stays 0 without a display, and init then receives a null window.
    Window window = 0;
    Atom closeAtom = 0;
    if (!display) {
        std::fprintf(stderr, "corvane play: no X display (DISPLAY): playing the sound only\n");
    } else {
        int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                     BlackPixel(display, screen), BlackPixel(display, screen));
        XStoreName(display, window, ("corvane - " + file).c_str());
        closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
        // Asks the window manager to send a message when the user closes the window instead of
        // cutting the connection. The loop below recognises it by this atom.
        XSetWMProtocols(display, window, &closeAtom, 1);
        // Must come before XMapWindow: StructureNotifyMask is what delivers MapNotify, and the
        // wait below would not end without it.
        XSelectInput(display, window, KeyPressMask | StructureNotifyMask | ExposureMask);
        XMapWindow(display, window);
        // Holds back until the window is on the screen, so the player is given a mapped window.
        // Other events that arrive first are dropped.
        for (XEvent event;;) {
            XNextEvent(display, &event);
            if (event.type == MapNotify) break;
        }
    }

    PlayListener listener;
    corvane_impl::MFPInterface* player = CreateInstance();
    int result = 0;
    // The order matters: open runs only if init returned 0.
    if (player->init(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), &listener) != 0 ||
        player->open(wide.data()) != 0) {
        std::fprintf(stderr, "corvane play: cannot play %s\n", file.c_str());
        result = 1;
    } else {
        int64_t duration = 0;
        player->getDuration(&duration);
        // Lives only in this block, so the terminal gets its settings back before the player is
        // released.
        TerminalKeys terminalKeys;
        bool terminal = isatty(STDOUT_FILENO);
        // Set one second back, the longest interval used below, so the first pass prints a status
        // at once.
        auto lastStatus = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        bool running = true;
        while (running && !listener.ended && !listener.failed) {
            MSG msg;
            // Empties the queue without blocking, because the same thread also has to serve X
            // events and terminal keys.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // XPending tells whether an event is ready, so XNextEvent does not wait here.
            while (running && display && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress) running = apply(keyOf(event.xkey), *player, listener, duration);
                if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == closeAtom)
                    running = false;
            }
            if (Key key = terminalKeys.next(); key != Key::Nothing) running = apply(key, *player, listener, duration);
            auto now = std::chrono::steady_clock::now();
            if (now - lastStatus >= std::chrono::milliseconds(terminal ? 250 : 1000)) {
                showStatus(*player, duration, terminal);
                lastStatus = now;
            }
            // Keeps the polling loop from occupying a processor; a key waits roughly this long at
            // most before it is seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (terminal) std::fputc('\n', stdout);
        if (listener.failed) result = 1;
    }
    // Released while the window and the display connection still exist, since the player was given
    // that window, and while the listener is still in scope.
    player->release();
    if (display) {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    return result;
}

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
#include <cmath>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

#include "command_line.h"
#include "commands.h"
#include "corvane/corvane.h"
#include "interruption.h"
#include "messages.h"

namespace {

// The keys are mpv's (and mostly ffplay's).
enum class Key {
    // Both inputs, the window through keyOf and the terminal through TerminalKeys, end in these
    // values, so apply need not know where a key came from. Nothing stands for no input as well as
    // for a key without a use.
    Nothing, Pause, Back, Forward, BackMore, ForwardMore, Step, Faster, Slower, VolumeDown, VolumeUp, Mute,
    Fullscreen, Quit
};

// Turns the player's callbacks into flags that the loop in runPlay polls. The player gets its
// address in init, so the listener has to outlive the player's release.
class PlayListener : public corvane_impl::MFPListener {
public:
    explicit PlayListener(std::string file) : file(std::move(file)) {}
    void onPlayerEvent(int32_t eventType) override {
        // No event resets ended, so setting it once is enough to finish the loop; codes not listed
        // here leave the flags alone.
        if (eventType == 11) ended = true;
        if (eventType == 0) playing = true;
        if (eventType == 1 || eventType == 2 || eventType == 7) playing = false;
    }
    void onPlayerError(int32_t hr) override {
        // The status line on a terminal has no newline of its own; without this one the message
        // would be tacked onto it.
        std::fputc('\n', stderr);
        reportFailure("play", file + ": playback failed: " + describeHresult(hr));
        failed = true;
    }
    std::string file;
    bool ended = false;
    bool failed = false;
    bool playing = false;
};

// Keys typed on the terminal, when it is one: raw mode for the run.
class TerminalKeys {
public:
    TerminalKeys() {
        // With input from a pipe or a file, active stays false: next then gives Nothing and the
        // destructor has nothing to restore.
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
        termios raw = saved;
        // Without ICANON a key arrives before Enter is pressed, and without ECHO it does not spoil
        // the status line. ISIG stays as it was, so Ctrl-C still comes as a signal.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // Zero in both makes read return at once when nothing was typed; a read that waits would
        // stall the window and the message pump.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    // Gives the shell its echo and line editing back. In runPlay the object lives in the playback
    // block, so this happens before the interruption message is printed.
    ~TerminalKeys() {
        if (active) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    Key next() {
        if (!active) return Key::Nothing;
        char c;
        if (read(STDIN_FILENO, &c, 1) != 1) return Key::Nothing;
        // The right arrow, for example, arrives as the bytes 27, '[' and 'C'. The two bytes after
        // ESC are consumed here; left unread, '[' would come back as the key for a slower rate.
        if (c == 27) {  // ESC [ A..D: the arrows
            char seq[2];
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
    static Key fromChar(char c) {
        switch (c) {
        case ' ': case 'p': return Key::Pause;
        case '.': return Key::Step;
        case ']': return Key::Faster;
        case '[': return Key::Slower;
        case '9': case '/': return Key::VolumeDown;
        case '0': case '*': return Key::VolumeUp;
        case 'm': return Key::Mute;
        case 'f': return Key::Fullscreen;
        case 'q': case 'Q': return Key::Quit;
        default: return Key::Nothing;
        }
    }

private:
    termios saved{};
    bool active = false;
};

Key keyOf(XKeyEvent& event) {
    // Index 0 asks for the keysym without Shift, which suits keys known by their place, such as
    // the arrows.
    KeySym sym = XLookupKeysym(&event, 0);
    switch (sym) {
    case XK_Left: return Key::Back;
    case XK_Right: return Key::Forward;
    case XK_Down: return Key::BackMore;
    case XK_Up: return Key::ForwardMore;
    case XK_space: return Key::Pause;
    case XK_KP_Divide: return Key::VolumeDown;
    case XK_KP_Multiply: return Key::VolumeUp;
    case XK_Escape: return Key::Quit;
    default: break;
    }
    // XLookupString applies Shift and the layout, so '*' is found wherever the keyboard has it. A
    // result of exactly one byte goes to fromChar; a modifier key alone gives none.
    char text[8] = {};
    return XLookupString(&event, text, sizeof text, nullptr, nullptr) == 1 ? TerminalKeys::fromChar(text[0])
                                                                           : Key::Nothing;
}

// Asks the window manager to toggle the window's full-screen state.
void toggleFullscreen(Display* display, Window window) {
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // toggle
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1;  // from an application
    // The request goes to the root window with the substructure masks, where a window manager
    // listens; whether the window changes is the manager's decision.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

// A null display means there is no window, either by --no-video or for want of an X server.
// runPlay destroys the window and closes the display at its end.
struct PlayWindow {
    Display* display = nullptr;
    Window window = 0;
};

// Carries out one key and tells whether playback should go on; Quit is the one key that gives
// false.
bool apply(Key key, corvane_impl::MFPInterface& player, PlayListener& listener, int64_t duration,
           const PlayWindow& screen) {
    double position = 0, rate = 1, volume = 1;
    bool muted = false;
    // Positions are fractions of the whole, and 1e7 duration units make a second. With a duration
    // of 600000000 (60 s) and a position of 0.5, five seconds forward give 0.5 + 5/60 = 0.583;
    // sixty back give -0.5, held at 0. A length of 0 would mean dividing by zero, so no seek is
    // made.
    auto seekBy = [&](double seconds) {
        player.getPosition(&position);
        double total = duration / 1e7;
        if (total > 0) player.seek(std::clamp(position + seconds / total, 0.0, 1.0));
    };
    switch (key) {
    case Key::Pause:
        if (listener.playing) player.pause();
        else player.play();
        break;
    case Key::Back: seekBy(-5); break;
    case Key::Forward: seekBy(5); break;
    case Key::BackMore: seekBy(-60); break;
    case Key::ForwardMore: seekBy(60); break;
    case Key::Step: player.frameStep(); break;
    case Key::Faster:
    case Key::Slower:
        player.getRate(&rate);
        // The steps multiply, so one up and one down cancel out: 1 to 1.1 and back to 1. The clamp
        // cuts in at the ends: 1.9 becomes 2.0, not 2.09.
        player.setRate(std::clamp(rate * (key == Key::Faster ? 1.1 : 1 / 1.1), 0.5, 2.0));
        break;
    case Key::VolumeDown:
    case Key::VolumeUp:
        player.getVolume(&volume);
        player.setVolume(std::clamp(volume + (key == Key::VolumeUp ? 0.05 : -0.05), 0.0, 1.0));
        break;
    case Key::Fullscreen: toggleFullscreen(screen.display, screen.window); break;
    case Key::Mute:
        player.getMute(&muted);
        player.setMute(!muted);
        break;
    case Key::Quit: return false;
    case Key::Nothing: break;
    }
    return true;
}

void showStatus(corvane_impl::MFPInterface& player, int64_t duration, bool terminal) {
    double position = 0, rate = 1, volume = 1;
    bool muted = false;
    int32_t state = 0;
    player.getPosition(&position);
    player.getRate(&rate);
    player.getMute(&muted);
    player.getVolume(&volume);
    player.getState(&state);
    static const char* const states[] = {"empty", "stopped", "playing", "paused", "closed"};
    double total = duration / 1e7;
    // On a terminal the carriage return draws each status over the last, so the unmuted case
    // prints seven spaces to wipe an old "  muted". The clamp keeps the index inside the five
    // names. lround is needed because 0.29 * 100 falls just below 29 and a bare cast would show
    // 28.
    std::fprintf(stdout, "%s%8.2f / %.2f s  %-7s  rate %.2f  volume %3d%%%s%s", terminal ? "\r" : "",
                 position * total, total, states[std::clamp(state, 0, 4)], rate,
                 static_cast<int>(std::lround(volume * 100)), muted ? "  muted" : "       ", terminal ? "" : "\n");
    // Without a newline, or into a pipe, the text would otherwise wait in the buffer.
    std::fflush(stdout);
}

const char* kHelp =
    "usage: corvane play FILE [options]\n"
    "Plays a media file with sound into a window of its own (sound alone without\n"
    "an X display); the position goes to standard output.\n"
    "  --size WxH        the window's size (default 960x540; 1 to 16384 a side)\n"
    "  --volume N        the volume from 0 to 100 (default 100)\n"
    "  --mute            start muted\n"
    "  --no-video        no window: play the sound only\n"
    "  -q, --quiet       no position line\n"
    "  -h, --help        this help\n"
    "  --                the argument after it is the file, even if it starts with '-'\n"
    "keys (in the window, or on the terminal):\n"
    "  space, p          pause / play\n"
    "  left, right       seek 5 s back / forward\n"
    "  down, up          seek 60 s back / forward\n"
    "  .                 one frame forward (pauses)\n"
    "  [, ]              rate down / up by 10% (0.5 to 2)\n"
    "  9, 0              volume down / up by 5\n"
    "  m                 mute / unmute\n"
    "  f                 full screen / window\n"
    "  q, Esc            quit\n"
    "exit codes: 0 played or quit, 1 the file cannot be played, 2 wrong usage,\n"
    "  130 or 143 stopped by SIGINT or SIGTERM\n";

struct PlayOptions {
    std::string file;
    int width = 960, height = 540;
    int volume = 100;
    bool mute = false;
    bool video = true;
    bool quiet = false;
    bool help = false;
};

// The largest window X servers take comfortably.
constexpr int64_t kMaxWindowSide = 16384;

// What is wrong with the arguments, or an empty string.
std::string parseOptions(const std::vector<std::string>& args, PlayOptions& o) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        // A lone "-" counts as a file name, and so does an empty argument, which leaves o.file
        // empty and, with no other file, ends in the request for one.
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            if (!o.file.empty()) return "one file only ('" + a + "' is a second)";
            o.file = a;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--size") {
            // hasValue is tested before ++i, so the index stays inside args; the increment also
            // keeps the value from being read as the next argument.
            if (!hasValue || !parseSize(args[++i], o.width, o.height, kMaxWindowSide) || o.width < 1 || o.height < 1)
                return "--size must be WxH with two whole numbers from 1 to 16384";
        } else if (a == "--volume") {
            const std::string value = hasValue ? args[++i] : std::string();
            // Length and digits are checked before stoi, which could otherwise throw: "1000" fails
            // on its length, "-5" on its sign and "101" on the comparison.
            if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) > 100)
                return "--volume must be a whole number from 0 to 100";
            o.volume = std::stoi(value);
        } else if (a == "--mute") {
            o.mute = true;
        } else if (a == "--no-video") {
            o.video = false;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else {
            return "unknown option '" + a + "'";
        }
    }
    // Help needs no file, but the scan does not stop at it: an unknown option beside --help is
    // still a usage error.
    if (o.help) return {};
    if (o.file.empty()) return "give the file to play";
    return {};
}

// Why the player took neither the window nor the file, in words.
std::string openFailure(const PlayOptions& o, int32_t initCode, int32_t openCode) {
    // open is not called after a failed init, so the init code is judged first and the file is
    // examined only when init succeeded.
    if (initCode == CORVANE_MFP_INIT_E_NO_EVENT_SINK) return "the player's events cannot be delivered on this thread";
    if (initCode == CORVANE_MFP_INIT_E_NO_PLAYER) return "the media player could not be created";
    if (initCode != 0) return "the player could not start (" + std::to_string(initCode) + ")";
    if (o.file.find("://") == std::string::npos)
        if (std::string problem = inputFileProblem(o.file); !problem.empty()) return o.file + ": " + problem;
    (void)openCode;
    return o.file + ": not a media file that can be played (its format or codecs are unknown, or it is damaged)";
}

PlayWindow openWindow(const PlayOptions& o, Atom& closeAtom) {
    PlayWindow screen;
    if (!o.video) return screen;
    // Without an X display the sound plays alone.
    screen.display = XOpenDisplay(nullptr);
    if (!screen.display) {
        std::fprintf(stderr, "corvane play: no X display (DISPLAY): playing the sound only\n");
        return screen;
    }
    Display* display = screen.display;
    int number = DefaultScreen(display);
    screen.window = XCreateSimpleWindow(display, RootWindow(display, number), 0, 0, o.width, o.height, 0,
                                        BlackPixel(display, number), BlackPixel(display, number));
    XStoreName(display, screen.window, ("corvane - " + o.file).c_str());
    // With this protocol registered, closing the window arrives as a ClientMessage that the loop
    // can answer with an orderly end, instead of the window manager cutting the connection.
    closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, screen.window, &closeAtom, 1);
    // Selected before the window is mapped, or the MapNotify awaited below could be missed and the
    // wait would not end.
    XSelectInput(display, screen.window, KeyPressMask | StructureNotifyMask | ExposureMask);
    XMapWindow(display, screen.window);
    // The player gets the window only after it has been mapped; other events read on the way are
    // dropped.
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    return screen;
}

}  // namespace

int runPlay(const std::vector<std::string>& args) {
    PlayOptions o;
    std::string usageProblem = parseOptions(args, o);
    if (!usageProblem.empty()) return reportUsageError("play", usageProblem);
    if (o.help) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    std::wstring wide;
    if (!widenPath(o.file, wide))
        return reportFailure("play", o.file + ": the file name cannot be converted in this locale");

    // Atomic because the action sets it on the watcher thread while the loop reads it. A signal
    // that came earlier runs the action at registration, and the loop is then not entered.
    std::atomic<bool> interrupted{false};
    onInterruption([&interrupted] { interrupted = true; });
    Atom closeAtom = 0;
    PlayWindow screen = openWindow(o, closeAtom);
    Display* display = screen.display;

    PlayListener listener(o.file);
    corvane_impl::MFPInterface* player = CreateInstance();
    int result = 0;
    // Without a window the handle passed here is null. open follows only a successful init.
    int32_t initCode = player->init(reinterpret_cast<HWND>(static_cast<uintptr_t>(screen.window)), &listener);
    int32_t openCode = initCode == 0 ? player->open(wide.data()) : 0;
    if (initCode != 0 || openCode != 0) {
        result = reportFailure("play", openFailure(o, initCode, openCode));
    } else {
        if (o.volume != 100) player->setVolume(o.volume / 100.0);
        if (o.mute) player->setMute(true);
        int64_t duration = 0;
        // Read once for the whole run; if it stays 0, seeking by key does nothing.
        player->getDuration(&duration);
        TerminalKeys terminalKeys;
        bool terminal = isatty(STDOUT_FILENO);
        // Set one second back, so the first pass prints a status whichever interval applies.
        auto lastStatus = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        bool running = true;
        while (running && !listener.ended && !listener.failed && !interrupted) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // XPending keeps XNextEvent from blocking, and testing running again leaves the events
            // behind a quit unread.
            while (running && display && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress) running = apply(keyOf(event.xkey), *player, listener, duration, screen);
                if (event.type == ConfigureNotify) player->updateVideo();
                if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == closeAtom)
                    running = false;
            }
            if (Key key = terminalKeys.next(); key != Key::Nothing)
                running = apply(key, *player, listener, duration, screen);
            auto now = std::chrono::steady_clock::now();
            // Four times a second on a terminal, where the line is redrawn; once a second
            // elsewhere, where each status adds a line.
            if (!o.quiet && now - lastStatus >= std::chrono::milliseconds(terminal ? 250 : 1000)) {
                showStatus(*player, duration, terminal);
                lastStatus = now;
            }
            // Nothing above waits for input, so this pause keeps the loop from occupying a
            // processor core, at the price of some 10 ms before a key is seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (terminal && !o.quiet) std::fputc('\n', stdout);
        if (listener.failed) result = kExitFailed;
    }
    // Has to come before interrupted goes out of scope, because the action writes to it by
    // reference.
    onInterruption({});
    // The player was handed the window and the listener, so it goes before either of them.
    player->release();
    if (display) {
        XDestroyWindow(display, screen.window);
        XCloseDisplay(display);
    }
    // An interruption outranks result: SIGINT gives 128 + 2 = 130 even if playback had failed as
    // well.
    if (interrupted) {
        std::fprintf(stderr, "corvane play: %s: stopped\n", interruptionText().c_str());
        return interruptedExitCode();
    }
    return result;
}

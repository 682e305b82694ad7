// corpus_driver: one service of the library on one file, through the public
// interface only, as a host calls it. The judge (corpus_check) runs it as a
// child process so that a crash or a hang of the library ends one row, not
// the harness. It prints what it saw as "key=value" lines on standard output.
//
//   corpus_driver thumbnail SOURCE JPEG W H     (0 0: GetThumbNail)
//   corpus_driver transcode SOURCE OUT
//   corpus_driver play SOURCE [--window] [--rate R] [--timeout SECONDS] [--capture FILE]
//
// --capture (with --window): while it plays, the window's picture every
// 40 ms with the player's position read just before and just after it, into
// FILE: per picture two doubles (seconds) and the window's packed RGB24.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/test_support.h"
#include "corvane/corvane.h"
#include "player/player_host.h"

namespace {

using testsupport::widen;

int thumbnail(const std::string& source, const std::string& jpeg, int width, int height) {
    std::wstring from = widen(source), to = widen(jpeg);
    HRESULT hr = width == 0 && height == 0 ? GetThumbNail(from.c_str(), to.c_str())
                                           : GetThumbNail2(from.c_str(), to.c_str(), width, height);
    std::printf("result=0x%08X\n", static_cast<unsigned>(hr));
    return 0;
}

int transcode(const std::string& source, const std::string& output) {
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* mediaSource = nullptr;
    HRESULT hr = transcoder->createMediaSource(widen(source).c_str(), &mediaSource);
    std::printf("createMediaSource=0x%08X\n", static_cast<unsigned>(hr));
    int32_t result = hr;
    if (SUCCEEDED(hr)) result = transcoder->transcode(mediaSource, widen(output).c_str(), nullptr);
    std::fflush(stdout);
    if (mediaSource) mediaSource->Release();
    transcoder->release();
    std::printf("result=0x%08X\n", static_cast<unsigned>(result));
    return 0;
}

struct PlayOptions {
    bool window = false;
    double rate = 1.0;
    double timeoutSeconds = 60;
    std::string captureFile;
};

// The window's pictures while it plays, each between two readings of the
// player's position.
class Capturer {
public:
    Capturer(const std::string& file, const playertest::Window* window, corvane_impl::MFPInterface* player)
        : out(file, std::ios::binary), window(window), player(player) {}
    void maybeCapture(bool playing) {
        using playertest::Clock;
        if (!playing || !window || !out || Clock::now() < next) return;
        next = Clock::now() + std::chrono::milliseconds(40);
        double before = seconds();
        std::vector<uint8_t> rgb = window->capture();
        double after = seconds();
        if (before < 0 || after < 0 || rgb.size() != static_cast<size_t>(window->width()) * window->height() * 3) return;
        out.write(reinterpret_cast<const char*>(&before), sizeof before);
        out.write(reinterpret_cast<const char*>(&after), sizeof after);
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }

private:
    double seconds() const {
        double fraction = -1;
        int64_t duration = 0;
        if (player->getPosition(&fraction) != 0 || player->getDuration(&duration) != 0 || duration <= 0) return -1;
        return fraction * static_cast<double>(duration) / 1e7;
    }
    std::ofstream out;
    const playertest::Window* window;
    corvane_impl::MFPInterface* player;
    playertest::Clock::time_point next{};
};

int play(const std::string& source, const PlayOptions& options) {
    using playertest::Clock;
    std::unique_ptr<playertest::Window> window;
    if (options.window) {
        playertest::startDisplayServer();
        window = std::make_unique<playertest::Window>(640, 360);
    }
    playertest::Listener listener;
    corvane_impl::MFPInterface* player = CreateInstance();
    int32_t init = player->init(window ? window->handle() : nullptr, &listener);
    Clock::time_point opened = Clock::now();
    int32_t open = init == 0 ? player->open(widen(source).c_str()) : -100;
    if (open == 0 && options.rate != 1.0) player->setRate(options.rate);
    auto over = [&] { return listener.has(11) || listener.has(-1000); };
    std::unique_ptr<Capturer> capturer;
    if (!options.captureFile.empty()) capturer = std::make_unique<Capturer>(options.captureFile, window.get(), player);
    auto each = [&] {
        if (capturer) capturer->maybeCapture(listener.has(0) && !listener.has(11));
    };
    bool ended = open == 0 && playertest::pumpUntil(over, static_cast<int>(options.timeoutSeconds * 1000), each);
    capturer.reset();
    Clock::time_point finished = Clock::now();
    // Playback starts with the play event; a player that never sends one
    // is measured from open.
    Clock::time_point started = opened;
    int errors = 0;
    for (const playertest::Heard& heard : listener.heard()) {
        if (heard.type == 0 && started == opened) started = heard.at;
        if (heard.type == -1000) {
            ++errors;
            std::printf("error=0x%08X\n", static_cast<unsigned>(heard.hr));
        }
        if (heard.type == 11) finished = heard.at;
    }
    double position = -1;
    int64_t duration = -1;
    player->getPosition(&position);
    player->getDuration(&duration);
    player->release();
    std::printf("init=%d\nopen=%d\nended=%d\nerrors=%d\nplayed=%.3f\nposition=%.4f\nduration=%.3f\n", init, open,
                ended && listener.has(11) ? 1 : 0, errors,
                std::chrono::duration<double>(finished - started).count(), position, duration / 1e7);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: corpus_driver thumbnail SOURCE JPEG W H | transcode SOURCE OUT | "
                 "play SOURCE [--window] [--rate R] [--timeout S] [--capture FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string mode = argv[1], source = argv[2];
    if (mode == "thumbnail" && argc == 6) return thumbnail(source, argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "transcode" && argc == 4) return transcode(source, argv[3]);
    if (mode == "play") {
        PlayOptions options;
        for (int i = 3; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--window") options.window = true;
            else if (arg == "--rate" && i + 1 < argc) options.rate = std::atof(argv[++i]);
            else if (arg == "--timeout" && i + 1 < argc) options.timeoutSeconds = std::atof(argv[++i]);
            else if (arg == "--capture" && i + 1 < argc) options.captureFile = argv[++i];
            else return usage();
        }
        return play(source, options);
    }
    return usage();
}

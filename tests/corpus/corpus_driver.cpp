// corpus_driver: one service of the library on one file, through the public
// interface only, as a host calls it. The judge (corpus_check) runs it as a
// child process so that a crash or a hang of the library ends one row, not
// the harness. It prints what it saw as "key=value" lines on standard output.
//
//   corpus_driver thumbnail SOURCE JPEG W H     (0 0: GetThumbNail)
//   corpus_driver transcode SOURCE OUT
//   corpus_driver play SOURCE [--window] [--rate R] [--timeout SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    bool ended = open == 0 && playertest::pumpUntil(over, static_cast<int>(options.timeoutSeconds * 1000));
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
                 "play SOURCE [--window] [--rate R] [--timeout S]\n");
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
            else return usage();
        }
        return play(source, options);
    }
    return usage();
}

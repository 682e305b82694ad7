// A recording host as a capture application is one: 1280x720 pictures at
// 30 frames a second and 48 kHz stereo sound in 10 ms blocks, each pushed
// when its moment comes, from one thread, until the process is killed (or
// a time limit passes, then it stops cleanly). Prints "pushed MS" after
// each frame, so that whoever kills it knows when the recording began and
// how far it had come (a loaded machine may hold it behind real time).
//
// Usage: realtime_recording_host OUT.mp4 [SECONDS [fast]]
// ("fast": each push as soon as the last returned, not when its moment comes)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corvane/corvane.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 720, kRate = 48000, kChannels = 2, kBlockSamples = 480;
constexpr double kFps = 30;

// A picture that moves, so that the encoder has work like a screen's.
void paint(std::vector<uint8_t>& frame, int32_t index) {
    uint8_t* y = frame.data();
    for (int32_t row = 0; row < kHeight; ++row)
        for (int32_t x = 0; x < kWidth; ++x)
            y[row * kWidth + x] = static_cast<uint8_t>((x + row / 4 + index * 8) & 0xFF);
    uint8_t* chroma = y + kWidth * kHeight;
    for (int32_t i = 0; i < kWidth * kHeight / 2; ++i) chroma[i] = static_cast<uint8_t>(128 + ((i / 64 + index) & 31));
}

int32_t pushFrame(sys_enc_mux_pip_interface* p, const std::vector<uint8_t>& frame, int64_t ms) {
    const uint8_t* planes[3] = {frame.data(), frame.data() + kWidth * kHeight,
                                frame.data() + kWidth * kHeight * 5 / 4};
    const int32_t widths[3] = {kWidth, kWidth / 2, kWidth / 2};
    const int32_t heights[3] = {kHeight, kHeight / 2, kHeight / 2};
    return p->pushVideoFrame(0, 0, kWidth, kHeight, 0, planes, widths, heights, widths, 0, ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.mp4 [SECONDS]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 30.0;
    const bool fast = argc > 3 && std::string(argv[3]) == "fast";
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    if (p->open(argv[1]) != 0 || p->setAudioFormat(kRate, kChannels) != 0 ||
        p->setVideoFormat(kWidth, kHeight, static_cast<float>(kFps)) != 0)
        return 1;
    std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2);
    std::vector<int16_t> block(kBlockSamples * kChannels);
    const auto start = std::chrono::steady_clock::now();
    int64_t frames = 0, blocks = 0;
    for (;;) {
        const double frameAt = frames / kFps, blockAt = blocks * double(kBlockSamples) / kRate;
        const double next = std::min(frameAt, blockAt);
        if (next >= seconds) break;
        if (!fast)
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(next)));
        const int64_t ms = std::llround(next * 1000);
        if (frameAt <= blockAt) {
            paint(frame, static_cast<int32_t>(frames));
            if (pushFrame(p, frame, ms) != 0) return 1;
            ++frames;
            std::printf("pushed %lld\n", static_cast<long long>(ms));
            std::fflush(stdout);
        } else {
            for (int32_t i = 0; i < kBlockSamples; ++i) {
                const double t = double(blocks * kBlockSamples + i) / kRate;
                block[i * 2] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
                block[i * 2 + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 660 * t));
            }
            if (p->pushAudioSamples(0, 0, block.data(), static_cast<uint32_t>(block.size() * 2), ms) != 0) return 1;
            ++blocks;
        }
    }
    const int32_t stopped = p->stop();
    p->release();
    return stopped == 0 ? 0 : 1;
}

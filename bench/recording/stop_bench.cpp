// The time stop takes after a 1280x720 recording of 30 frames a second
// with 48 kHz stereo sound, against the recording's length. The recording
// is pushed as fast as the pipeline takes it (no real-time wait); only stop
// is timed: draining the encoder, writing the full index after the
// fragments, and turning the fragments' headers into free space.
//
//   stop_bench [--benchmark_filter=...]   lengths 10, 20 and 120 s
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/corvane.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 720, kRate = 48000, kChannels = 2;
constexpr int32_t kFps = 30, kSamplesPerFrame = kRate / kFps;

// A moving picture that costs little to make.
void paint(std::vector<uint8_t>& frame, int32_t index) {
    for (int32_t row = 0; row < kHeight; ++row)
        for (int32_t x = 0; x < kWidth; ++x)
            frame[row * kWidth + x] = static_cast<uint8_t>((x + row / 4 + index * 8) & 0xFF);
}

// Records `seconds` into `path` and returns how long stop took.
double recordAndStop(const std::string& path, int32_t seconds) {
    std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2, 128);
    std::vector<int16_t> sound(kSamplesPerFrame * kChannels);
    const uint8_t* planes[3] = {frame.data(), frame.data() + kWidth * kHeight, frame.data() + kWidth * kHeight * 5 / 4};
    const int32_t widths[3] = {kWidth, kWidth / 2, kWidth / 2};
    const int32_t heights[3] = {kHeight, kHeight / 2, kHeight / 2};
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    p->open(path.c_str());
    p->setAudioFormat(kRate, kChannels);
    p->setVideoFormat(kWidth, kHeight, kFps);
    for (int32_t i = 0; i < seconds * kFps; ++i) {
        paint(frame, i);
        const int64_t ms = int64_t(i) * 1000 / kFps;
        p->pushVideoFrame(0, 0, kWidth, kHeight, 0, planes, widths, heights, widths, 0, ms);
        for (int32_t s = 0; s < kSamplesPerFrame; ++s) {
            const double t = double(i * kSamplesPerFrame + s) / kRate;
            sound[s * 2] = sound[s * 2 + 1] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t));
        }
        p->pushAudioSamples(0, 0, sound.data(), static_cast<uint32_t>(sound.size() * 2), ms);
    }
    const auto start = std::chrono::steady_clock::now();
    const int32_t stopped = p->stop();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p->release();
    if (stopped != 0) std::fprintf(stderr, "stop_bench: stop returned %d\n", stopped);
    return took;
}

void StopAfterRecording(benchmark::State& state) {
    const auto seconds = static_cast<int32_t>(state.range(0));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "corvane-stop-bench";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "recording.mp4").string();
    for (auto _ : state) state.SetIterationTime(recordAndStop(path, seconds));
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(StopAfterRecording)
    ->Arg(10)
    ->Arg(20)
    ->Arg(120)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

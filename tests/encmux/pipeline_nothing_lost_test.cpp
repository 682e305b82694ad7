// A long recording from two threads keeps every frame and every sample:
// judged by ffprobe's frame count and the audio stream's duration.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "common/test_support.h"
#include "media_fixtures.h"

using namespace testsupport;

TEST(PipelineNothingLost, TenThousandFramesAndTheirAudioFromTwoThreads) {
    constexpr int32_t kFrames = 10000, kDistinctFrames = 30, kSampleRate = 16000, kBlock = 1024;
    constexpr double kRate = 30.0;
    ScratchDir dir{"nothing-lost"};
    std::string out = dir.file("long.mp4");
    RawVideo video = makeTestVideo(dir.path().string(), 64, 48, kRate, kDistinctFrames);
    ASSERT_EQ(video.frames, kDistinctFrames);
    const double seconds = kFrames / kRate;
    std::vector<int16_t> tone = makeTone(kSampleRate, 1, seconds);

    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setAudioFormat(kSampleRate, 1), 0);
    ASSERT_EQ(p->setVideoFormat(64, 48, static_cast<float>(kRate)), 0);
    std::atomic<bool> firstFrameIn{false};
    std::thread audio([&] {
        while (!firstFrameIn) std::this_thread::yield();
        EXPECT_EQ(pushAudio(p, tone, kSampleRate, 1, kBlock), 0);
    });
    for (int32_t i = 0; i < kFrames; ++i) {
        int64_t ms = static_cast<int64_t>(std::llround(i * 1000.0 / kRate));
        ASSERT_EQ(pushFrame(p, video, i % kDistinctFrames, ms), 0) << "frame " << i;
        firstFrameIn = true;
    }
    audio.join();
    p->release();

    EXPECT_EQ(countVideoFrames(out), kFrames);
    double audioSeconds = std::strtod(probeStream(out, "a:0", "duration").c_str(), nullptr);
    double pushedSeconds = static_cast<double>(tone.size()) / kSampleRate;
    std::printf("[ lost     ] %d frames pushed, %lld counted; audio %.4f s pushed, %.4f s in the file\n", kFrames,
                static_cast<long long>(countVideoFrames(out)), pushedSeconds, audioSeconds);
    EXPECT_NEAR(audioSeconds, pushedSeconds, 1024.0 / kSampleRate);
}

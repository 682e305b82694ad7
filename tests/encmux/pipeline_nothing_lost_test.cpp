// A long recording from two threads keeps every frame and every sample:
// judged by ffprobe's frame count and the audio stream's duration.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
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

// A disk that fills during a recording: the file may not grow past a few
// tens of kilobytes (RLIMIT_FSIZE, in a child process, stands in for a full
// disk: writes fail with EFBIG as they would with ENOSPC). Every push and
// stop answers with one of its documented codes, and the failure is
// reported by a push or by stop, never lost behind a 0.
TEST(PipelineNothingLost, AFileThatCannotGrowIsReportedNotLost) {
    constexpr int32_t kFrames = 600, kSampleRate = 16000;
    ScratchDir dir{"disk-full"};
    std::string out = dir.file("full.mp4");
    RawVideo video = makeTestVideo(dir.path().string(), 64, 48, 30.0, 30);
    ASSERT_EQ(video.frames, 30);
    std::vector<int16_t> tone = makeTone(kSampleRate, 1, kFrames / 30.0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{32 * 1024, 32 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
        if (p->open(out.c_str()) != 0 || p->setAudioFormat(kSampleRate, 1) != 0 ||
            p->setVideoFormat(64, 48, 30.0f) != 0)
            _exit(3);
        int failures = 0;
        const size_t samplesPerFrame = kSampleRate / 30;
        for (int32_t i = 0; i < kFrames; ++i) {
            int32_t pushed = pushFrame(p, video, i % 30, i * 1000 / 30);
            if (pushed != 0 && pushed != CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN) _exit(2);
            int32_t audio = pushAudio(p, tone, kSampleRate, 1, static_cast<int32_t>(samplesPerFrame),
                                      i * samplesPerFrame, samplesPerFrame);
            if (audio != 0 && audio != CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN) _exit(2);
            failures += (pushed != 0) + (audio != 0);
        }
        int32_t stopped = p->stop();
        if (stopped != 0 && stopped != CORVANE_PIP_STOP_E_FAILED) _exit(2);
        std::printf("[ disk     ] %d pushes refused, stop %d\n", failures, stopped);
        std::fflush(stdout);
        p->release();
        _exit(failures > 0 || stopped == CORVANE_PIP_STOP_E_FAILED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the recording crashed (signal " << WTERMSIG(status) << ")";
    EXPECT_NE(WEXITSTATUS(status), 1) << "every push and stop returned 0 on a file that could not be written";
    EXPECT_NE(WEXITSTATUS(status), 2) << "a push or stop returned a code it does not document";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

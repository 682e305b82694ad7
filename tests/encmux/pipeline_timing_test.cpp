// Host clocks as they are: jitter, drift, repeated and backward stamps,
// jumps, lost and re-sent audio, stamps without a media time. Every file
// must keep every accepted frame and sample, with picture and sound
// together, and ffmpeg must decode it without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

#include "common/test_support.h"
#include "media_fixtures.h"

using namespace testsupport;

namespace {
constexpr int32_t kRate = 48000, kChannels = 2, kBlock = 960;  // 20 ms blocks
constexpr double kFps = 30;
constexpr double kAacFrame = 1024.0 / kRate;

struct Push {
    bool video;
    double realMs;     // when it happens, on the true clock
    int64_t stampMs;   // what the host says
    int64_t firstSample, samples;  // audio: which samples of the tone
    int32_t expected = 0;
};

std::vector<Push> steadyPushes(double seconds) {
    std::vector<Push> pushes;
    for (int32_t i = 0; i < seconds * kFps; ++i) {
        double real = i * 1000.0 / kFps;
        pushes.push_back({true, real, std::llround(real), 0, 0});
    }
    for (int64_t s = 0; s < seconds * kRate; s += kBlock) {
        double real = s * 1000.0 / kRate;
        pushes.push_back({false, real, std::llround(real), s, kBlock});
    }
    return pushes;
}

void sortByTime(std::vector<Push>& pushes) {
    std::stable_sort(pushes.begin(), pushes.end(), [](const Push& a, const Push& b) { return a.realMs < b.realMs; });
}

Push* nthVideo(std::vector<Push>& pushes, int32_t n) {
    for (Push& p : pushes)
        if (p.video && n-- == 0) return &p;
    return nullptr;
}

// A jitter of up to +-15 ms, the same every run.
int64_t jitter(int64_t sample) { return static_cast<int64_t>((sample / kBlock * 7919) % 31) - 15; }

struct ClockCase {
    const char* name;
    double seconds;
    std::function<void(std::vector<Push>&)> shape;
    double audioSeconds = 0;  // expected audio duration; 0: the same as `seconds`
};

void shiftFrom(std::vector<Push>& pushes, double fromMs, int64_t byMs) {
    for (Push& p : pushes)
        if (p.realMs >= fromMs) p.stampMs += byMs;
}

const ClockCase kClocks[] = {
    {"audio_jitter_15ms", 4,
     [](auto& pushes) {
         for (Push& p : pushes)
             if (!p.video) p.stampMs += jitter(p.firstSample);
     }},
    // Stamped 0.1% slower than the samples: 25 ms apart after 25 s.
    {"audio_drift_0_1_percent", 25,
     [](auto& pushes) {
         for (Push& p : pushes)
             if (!p.video) p.stampMs = static_cast<int64_t>(p.realMs * 0.999);
     }},
    {"video_stamp_repeated", 4, [](auto& pushes) { nthVideo(pushes, 10)->stampMs = nthVideo(pushes, 9)->stampMs; }},
    {"video_stamp_backwards", 4,
     [](auto& pushes) { nthVideo(pushes, 20)->stampMs = nthVideo(pushes, 19)->stampMs - 50; }},
    // The first two frames share a stamp, then a steady clock: every frame
    // after the first lands one frame late, and none may collide.
    {"video_first_stamp_repeated", 2,
     [](auto& pushes) {
         for (int32_t i = 1; Push* frame = nthVideo(pushes, i); ++i) frame->stampMs = std::llround((i - 1) * 1000.0 / kFps);
     }},
    {"video_stamp_200ms_back", 4,
     [](auto& pushes) { nthVideo(pushes, 20)->stampMs = nthVideo(pushes, 19)->stampMs - 200; }},
    {"video_jitter_10ms", 4,
     [](auto& pushes) {
         for (int32_t i = 1; Push* frame = nthVideo(pushes, i); ++i) frame->stampMs += (i * 7919) % 21 - 10;
     }},
    {"clock_jumps_an_hour_ahead", 4, [](auto& pushes) { shiftFrom(pushes, 2000, 3600000); }},
    {"clock_jumps_an_hour_back", 4, [](auto& pushes) { shiftFrom(pushes, 2000, -3600000); }},
    // 500 ms of audio never arrive: silence takes their place.
    {"audio_gap_500ms", 4,
     [](auto& pushes) {
         std::erase_if(pushes, [](const Push& p) { return !p.video && p.realMs >= 2000 && p.realMs < 2500; });
     }},
    // At 2 s the host re-sends from 1.7 s in one 400 ms block: the 300 ms
    // already written are trimmed off it.
    {"audio_overlap_300ms", 4,
     [](auto& pushes) {
         std::erase_if(pushes, [](const Push& p) { return !p.video && p.realMs >= 2000 && p.realMs < 2100; });
         pushes.push_back({false, 2000, 1700, 1700 * kRate / 1000, 400 * kRate / 1000});
     }},
    // A host that stamps with its wall clock: milliseconds since 1970.
    {"wall_clock_stamps", 4, [](auto& pushes) { shiftFrom(pushes, 0, 1766400000000); }},
    // No media time for these: refused on their own, the rest recorded.
    {"stamps_without_media_time", 4,
     [](auto& pushes) {
         Push* frame = nthVideo(pushes, 15);
         frame->stampMs = std::numeric_limits<int64_t>::max();
         frame->expected = CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN;
         for (Push& p : pushes)
             if (!p.video && p.realMs == 1000) {
                 p.stampMs = std::numeric_limits<int64_t>::min();
                 p.expected = CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN;
             }
     },
     4 - kBlock / double(kRate)},
};

double toDouble(const std::string& text) { return text.empty() ? -1 : std::strtod(text.c_str(), nullptr); }

class HostClocks : public ::testing::TestWithParam<ClockCase> {};
}  // namespace

TEST_P(HostClocks, RecordEveryFrameAndSampleWithPictureAndSoundTogether) {
    const ClockCase& c = GetParam();
    ScratchDir dir{"clock"};
    RawVideo video = makeTestVideo(dir.path().string(), 160, 90, kFps, 10);
    ASSERT_EQ(video.frames, 10);
    std::vector<int16_t> tone = makeTone(kRate, kChannels, c.seconds + 1, 440);
    std::vector<Push> pushes = steadyPushes(c.seconds);
    c.shape(pushes);
    sortByTime(pushes);

    std::string out = dir.file("out.mp4");
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setAudioFormat(kRate, kChannels), 0);
    ASSERT_EQ(p->setVideoFormat(160, 90, kFps), 0);
    int32_t framesAccepted = 0, index = 0;
    for (const Push& push : pushes) {
        int32_t result = push.video
                             ? pushFrame(p, video, index++ % video.frames, push.stampMs)
                             : p->pushAudioSamples(0, 0, tone.data() + push.firstSample * kChannels,
                                                   static_cast<uint32_t>(push.samples * kChannels * 2), push.stampMs);
        EXPECT_EQ(result, push.expected) << (push.video ? "frame" : "audio") << " at " << push.realMs << " ms";
        if (push.video && result == 0) ++framesAccepted;
    }
    EXPECT_EQ(p->stop(), 0);
    p->release();

    // Warnings too: a decode time out of order is only a warning.
    EXPECT_EQ(run("ffmpeg -v warning -i " + shellQuote(out) + " -f null - 2>&1").output, "");
    EXPECT_EQ(countVideoFrames(out), framesAccepted);
    double audioSeconds = c.audioSeconds > 0 ? c.audioSeconds : c.seconds;
    EXPECT_NEAR(toDouble(probeStream(out, "a:0", "duration")), audioSeconds, kAacFrame + 0.002);
    EXPECT_NEAR(toDouble(probeStream(out, "v:0", "duration")), c.seconds, 0.1);
    // Together: both start where the first samples were stamped, and the
    // file is no longer than the recording (no jump left in it).
    EXPECT_NEAR(toDouble(probeStream(out, "v:0", "start_time")), toDouble(probeStream(out, "a:0", "start_time")),
                0.05);
    EXPECT_LT(toDouble(probeFormat(out, "duration")), c.seconds + 0.2);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostClocks, ::testing::ValuesIn(kClocks),
                         [](const auto& info) { return std::string(info.param.name); });

// A minute from a host whose audio thread stamps its blocks with +-15 ms
// of jitter on a clock 0.1% slow, while its video thread repeats one stamp.
TEST(HostClocks, AMinuteWithJitterDriftAndARepeatedFrameFromTwoThreads) {
    constexpr double kSeconds = 60;
    ScratchDir dir{"minute"};
    RawVideo video = makeTestVideo(dir.path().string(), 160, 90, kFps, 30);
    ASSERT_EQ(video.frames, 30);
    std::vector<int16_t> tone = makeTone(kRate, kChannels, kSeconds, 440);
    const int64_t totalSamples = static_cast<int64_t>(tone.size() / kChannels);
    const int32_t totalFrames = static_cast<int32_t>(kSeconds * kFps);

    std::string out = dir.file("out.mp4");
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setAudioFormat(kRate, kChannels), 0);
    ASSERT_EQ(p->setVideoFormat(160, 90, kFps), 0);
    ASSERT_EQ(pushFrame(p, video, 0, 0), 0);
    std::thread audio([&] {
        for (int64_t s = 0; s < totalSamples; s += kBlock) {
            int64_t n = std::min<int64_t>(kBlock, totalSamples - s);
            int64_t ms = static_cast<int64_t>(s * 1000.0 / kRate * 0.999) + jitter(s);
            ASSERT_EQ(p->pushAudioSamples(0, 0, tone.data() + s * kChannels, static_cast<uint32_t>(n * kChannels * 2),
                                          std::max<int64_t>(ms, 0)),
                      0)
                << "block at sample " << s;
        }
    });
    int64_t previousMs = 0;
    for (int32_t i = 1; i < totalFrames; ++i) {
        int64_t ms = i == 900 ? previousMs : std::llround(i * 1000.0 / kFps);
        ASSERT_EQ(pushFrame(p, video, i % video.frames, ms), 0) << "frame " << i;
        previousMs = ms;
    }
    audio.join();
    EXPECT_EQ(p->close(), 0);
    p->release();

    EXPECT_EQ(run("ffmpeg -v error -i " + shellQuote(out) + " -f null - 2>&1").output, "");
    EXPECT_EQ(countVideoFrames(out), totalFrames);
    EXPECT_NEAR(toDouble(probeStream(out, "a:0", "duration")), static_cast<double>(totalSamples) / kRate,
                kAacFrame);
    std::fprintf(stderr, "minute: %s frames, video %s s, audio %s s (%lld samples pushed)\n",
                 probeStream(out, "v:0", "nb_frames").c_str(), probeStream(out, "v:0", "duration").c_str(),
                 probeStream(out, "a:0", "duration").c_str(), static_cast<long long>(totalSamples));
}

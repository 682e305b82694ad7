// Host clocks that start far apart, glitch once, or run at another rate
// than the one set. Each push carries the moment it shows (a flash in the
// picture, a beep in the sound, once a second); the written file is judged
// by ffmpeg's tools alone: where each stream starts and how long it runs,
// its edit lists, every frame and sample present, and each flash within
// one frame of its beep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "common/test_support.h"
#include "media_fixtures.h"

using namespace testsupport;

namespace {
constexpr int32_t kRate = 48000, kChannels = 1, kBlock = 960;  // 20 ms blocks
constexpr int32_t kWidth = 160, kHeight = 90;
constexpr double kAacFrame = 1024.0 / kRate;
constexpr double kBeepMs = 50;

struct Push {
    bool video;
    double arrivalMs;  // when the host pushes it
    double trueMs;     // the moment it holds (what it shows or sounds)
    int64_t stampMs;   // what the host says
};

struct ClockCase {
    const char* name;
    double seconds;
    double hostFps;   // the rate the host really pushes at
    float setFps;     // the rate it set
    std::function<void(std::vector<Push>&)> shape;
    double videoStart = 0;  // expected start times in the file
    double audioStart = 0;
};

// The moments of a steady host: frames at its real rate, 20 ms blocks of
// sound, each stamped with the moment it holds.
std::vector<Push> steadyHost(double seconds, double fps) {
    std::vector<Push> pushes;
    for (int32_t i = 0; i < seconds * fps; ++i) {
        double t = i * 1000.0 / fps;
        pushes.push_back({true, t, t, std::llround(t)});
    }
    for (int64_t s = 0; s < seconds * kRate; s += kBlock) {
        double t = s * 1000.0 / kRate;
        pushes.push_back({false, t, t, std::llround(t)});
    }
    return pushes;
}

void restamp(std::vector<Push>& pushes, bool video, const std::function<int64_t(const Push&)>& stamp) {
    for (Push& p : pushes)
        if (p.video == video) p.stampMs = stamp(p);
}

void offsetStamps(std::vector<Push>& pushes, bool video, int64_t byMs) {
    restamp(pushes, video, [byMs](const Push& p) { return p.stampMs + byMs; });
}

// One push of the stream, the first at or after `atMs`, stamped `byMs` off.
void glitch(std::vector<Push>& pushes, bool video, double atMs, int64_t byMs) {
    for (Push& p : pushes)
        if (p.video == video && p.arrivalMs >= atMs) {
            p.stampMs += byMs;
            return;
        }
}

// Flashes and beeps mark the half seconds: 0.5 s, 1.5 s, ...
bool isMark(double trueMs, double lengthMs) {
    // Rounded to the microsecond, so that one frame alone holds each mark.
    double intoSecond = std::round((trueMs - 1000.0 * std::floor(trueMs / 1000.0)) * 1000) / 1000;
    return intoSecond >= 500 && intoSecond < 500 + lengthMs - 0.0005;
}

const ClockCase kCases[] = {
    {"video_since_boot", 4, 30, 30, [](auto& p) { offsetStamps(p, true, 123456000); }},
    {"sound_since_boot", 4, 30, 30, [](auto& p) { offsetStamps(p, false, 123456000); }},
    {"video_clock_11s_ahead", 4, 30, 30, [](auto& p) { offsetStamps(p, true, 11000); }},
    {"video_clock_30s_ahead", 4, 30, 30, [](auto& p) { offsetStamps(p, true, 30000); }},
    {"both_clocks_from_minus_500ms", 4, 30, 30,
     [](auto& p) {
         offsetStamps(p, true, -500);
         offsetStamps(p, false, -500);
     }},
    // One clock, the sound captured 2 s before the picture starts and
    // delivered 2 s late: the sound leads, the picture follows it.
    {"sound_2s_behind", 4, 30, 30,
     [](auto& p) {
         for (Push& push : p)
             if (!push.video) {
                 push.trueMs -= 2000;
                 push.stampMs -= 2000;
             }
     },
     2.0, 0},
    {"sound_stuck_at_zero", 4, 30, 30, [](auto& p) { restamp(p, false, [](const Push&) { return 0; }); }},
    {"video_glitch_9s_ahead", 4, 30, 30, [](auto& p) { glitch(p, true, 1200, 9000); }},
    {"video_glitch_5s_back", 4, 30, 30, [](auto& p) { glitch(p, true, 1200, -5000); }},
    {"sound_glitch_9s_ahead", 4, 30, 30, [](auto& p) { glitch(p, false, 1200, 9000); }},
    {"sound_glitch_5s_back", 4, 30, 30, [](auto& p) { glitch(p, false, 1200, -5000); }},
    {"both_glitch_5s_back", 4, 30, 30,
     [](auto& p) {
         glitch(p, true, 1200, -5000);
         glitch(p, false, 1200, -5000);
     }},
    // The picture's clock alone steps 9 s ahead and stays there.
    {"video_clock_steps_9s_alone", 4, 30, 30,
     [](auto& p) {
         for (Push& push : p)
             if (push.video && push.arrivalMs >= 1200) push.stampMs += 9000;
     }},
    {"host_60fps_set_30", 4, 60, 30, [](auto&) {}},
    {"host_30fps_set_25", 4, 30, 25, [](auto&) {}},
    // 1 ms a second: more than a frame apart by the end on the set rate.
    {"host_30fps_set_29_97", 45, 30, 29.97f, [](auto&) {}},
};

struct FileTimes {
    std::vector<double> flashes, beeps;  // seconds in the file
};

// The decoded picture's flashes: frames whose mean luma is bright.
std::vector<double> flashTimes(const std::string& file) {
    std::string cmd = "ffprobe -v error -f lavfi -i " + shellQuote("movie=" + file + ",signalstats") +
                      " -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0";
    std::istringstream lines(run(cmd).output);
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        double time = 0, luma = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &time, &luma) == 2 && luma > 128) times.push_back(time);
    }
    return times;
}

// The decoded sound's beep onsets, counted from the audio's start time.
std::vector<double> beepTimes(const std::string& folder, const std::string& file) {
    std::string pcmPath = folder + "/decoded.pcm";
    run("ffmpeg -v error -y -i " + shellQuote(file) + " -map 0:a:0 -f s16le -ac 1 " + shellQuote(pcmPath));
    std::vector<uint8_t> bytes = readFile(pcmPath);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    double start = std::strtod(probeStream(file, "a:0", "start_time").c_str(), nullptr);
    std::vector<double> times;
    int64_t quietSince = -kRate;
    for (size_t i = 0; i < pcm.size(); ++i) {
        if (std::abs(pcm[i]) < 2000) continue;
        if (int64_t(i) - quietSince > kRate / 5) times.push_back(start + double(i) / kRate);
        quietSince = int64_t(i);
    }
    return times;
}

// The edit lists libavformat reads, as "duration time" pairs in the
// movie's time scale, and that scale.
struct Edits {
    int64_t timeScale = 0;
    std::vector<std::pair<int64_t, int64_t>> entries;
};

Edits editLists(const std::string& file) {
    Edits edits;
    std::istringstream lines(run("ffprobe -v trace " + shellQuote(file) + " 2>&1").output);
    for (std::string line; std::getline(lines, line);) {
        long long a = 0, b = 0;
        if (auto at = line.find("time scale = "); at != std::string::npos && line.find("mvhd") == std::string::npos &&
                                                  !edits.timeScale)
            edits.timeScale = std::atoll(line.c_str() + at + 13);
        if (auto at = line.find("duration="); at != std::string::npos &&
                                              std::sscanf(line.c_str() + at, "duration=%lld time=%lld", &a, &b) == 2)
            edits.entries.push_back({a, b});
    }
    return edits;
}

double number(const std::string& text) { return text.empty() ? -1 : std::strtod(text.c_str(), nullptr); }

class ClockStarts : public ::testing::TestWithParam<ClockCase> {};
}  // namespace

TEST_P(ClockStarts, EveryPushIsPlayedAtItsMomentFromZero) {
    const ClockCase& c = GetParam();
    ScratchDir dir{"clocks"};
    std::vector<Push> pushes = steadyHost(c.seconds, c.hostFps);
    c.shape(pushes);
    std::stable_sort(pushes.begin(), pushes.end(),
                     [](const Push& a, const Push& b) { return a.arrivalMs < b.arrivalMs; });

    RawVideo frames;
    frames.width = kWidth;
    frames.height = kHeight;
    frames.frames = 2;  // dark, then the flash
    frames.bytes.assign(frames.frameBytes() * 2, 128);
    std::fill_n(frames.bytes.begin(), kWidth * kHeight, 16);
    std::fill_n(frames.bytes.begin() + frames.frameBytes(), kWidth * kHeight, 235);

    std::string out = dir.file("out.mp4");
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setAudioFormat(kRate, kChannels), 0);
    ASSERT_EQ(p->setVideoFormat(kWidth, kHeight, c.setFps), 0);
    int32_t framesPushed = 0, flashesPushed = 0, beepsPushed = 0;
    double soundStart = 1e300, soundEnd = -1e300;
    std::vector<int16_t> block(kBlock);
    for (const Push& push : pushes) {
        if (push.video) {
            bool flash = isMark(push.trueMs, 1000.0 / c.hostFps);
            flashesPushed += flash;
            ASSERT_EQ(pushFrame(p, frames, flash ? 1 : 0, push.stampMs), 0) << "frame at " << push.arrivalMs;
            ++framesPushed;
            continue;
        }
        for (int32_t i = 0; i < kBlock; ++i) {
            double t = push.trueMs + i * 1000.0 / kRate;
            block[i] = isMark(t, kBeepMs) ? int16_t(12000 * std::sin(2 * M_PI * 1000 * t / 1000)) : 0;
        }
        beepsPushed += isMark(push.trueMs, 1000.0 * kBlock / kRate) ? 1 : 0;
        soundStart = std::min(soundStart, push.trueMs);
        soundEnd = std::max(soundEnd, push.trueMs + 1000.0 * kBlock / kRate);
        ASSERT_EQ(p->pushAudioSamples(0, 0, block.data(), kBlock * 2, push.stampMs), 0)
            << "audio at " << push.arrivalMs;
    }
    ASSERT_EQ(p->stop(), 0);
    p->release();

    const double frame = 1.0 / c.setFps, soundSeconds = (soundEnd - soundStart) / 1000;
    EXPECT_EQ(countVideoFrames(out), framesPushed);
    EXPECT_NEAR(number(probeStream(out, "v:0", "start_time")), c.videoStart, 0.002);
    EXPECT_NEAR(number(probeStream(out, "a:0", "start_time")), c.audioStart, 0.002);
    EXPECT_NEAR(number(probeStream(out, "v:0", "duration")), c.seconds, 2 * frame);
    EXPECT_NEAR(number(probeStream(out, "a:0", "duration")), soundSeconds, kAacFrame + 0.002);
    EXPECT_LT(number(probeFormat(out, "duration")), std::max(c.videoStart + c.seconds, soundSeconds) + 0.2);
    // Every edit covers part of the file: none wraps or points past a track.
    Edits edits = editLists(out);
    ASSERT_GT(edits.timeScale, 0);
    for (auto [duration, mediaTime] : edits.entries) {
        EXPECT_LE(double(duration) / edits.timeScale, c.seconds + c.videoStart + 0.2) << "edit " << duration;
        EXPECT_GE(mediaTime, -1);
    }

    // Each flash with its beep (the sound's moments that have a picture).
    std::vector<double> flashes = flashTimes(out), beeps = beepTimes(dir.path().string(), out);
    ASSERT_EQ(int32_t(flashes.size()), flashesPushed);
    ASSERT_EQ(int32_t(beeps.size()), beepsPushed);
    const double firstBeepMoment = std::ceil((soundStart - 500) / 1000) + 0.5;  // seconds
    for (size_t k = 0; k < flashes.size(); ++k) {
        double moment = k + 0.5;
        double beepIndex = moment - firstBeepMoment;
        if (beepIndex < 0 || beepIndex >= double(beeps.size())) continue;
        EXPECT_NEAR(flashes[k], beeps[size_t(beepIndex)], frame + 0.003) << "the flash of " << moment << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockStarts, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pipeline's life as hosts drive it: frame rates it cannot record,
// recordings that never recorded anything, and a stop from another thread
// while two threads push.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "common/test_support.h"
#include "media_fixtures.h"

using namespace testsupport;

namespace {
struct RateCase {
    const char* name;
    float rate;
};

class UnusableFrameRate : public ::testing::TestWithParam<RateCase> {};
}  // namespace

// Refused at once, like a bad size, instead of every frame failing later
// and the file coming out without video.
TEST_P(UnusableFrameRate, IsRefusedBySetVideoFormat) {
    ScratchDir dir{"rate"};
    RawVideo video = makeTestVideo(dir.path().string(), 160, 90, 30, 2);
    auto* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(dir.file("out.mp4").c_str()), 0);
    EXPECT_EQ(p->setVideoFormat(160, 90, GetParam().rate), CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG);
    EXPECT_EQ(pushFrame(p, video, 0, 0), CORVANE_PIP_PUSHVIDEO_E_NO_FORMAT);  // nothing was configured
    ASSERT_EQ(p->setVideoFormat(160, 90, 25), 0);
    // The good format stays.
    EXPECT_EQ(p->setVideoFormat(160, 90, GetParam().rate), CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG);
    EXPECT_EQ(pushFrame(p, video, 0, 0), 0);
    EXPECT_EQ(pushFrame(p, video, 1, 40), 0);
    p->release();
    EXPECT_EQ(countVideoFrames(dir.file("out.mp4")), 2);
    EXPECT_EQ(probeStream(dir.file("out.mp4"), "v:0", "avg_frame_rate"), "25/1");
}

INSTANTIATE_TEST_SUITE_P(Rates, UnusableFrameRate,
                         ::testing::Values(RateCase{"nan", std::numeric_limits<float>::quiet_NaN()},
                                           RateCase{"infinite", std::numeric_limits<float>::infinity()},
                                           RateCase{"minus_infinite", -std::numeric_limits<float>::infinity()},
                                           RateCase{"zero", 0.0f}, RateCase{"negative", -30.0f},
                                           RateCase{"subnormal", std::numeric_limits<float>::denorm_min()},
                                           RateCase{"above_a_million", 2.0e6f}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
struct EmptyCase {
    const char* name;
    // Drives a pipeline on an open file and ends it.
    std::function<void(sys_enc_mux_pip_interface*, const RawVideo&)> drive;
    bool fileStays;
};

const int16_t kSilence[1024] = {};

class NothingRecorded : public ::testing::TestWithParam<EmptyCase> {};
}  // namespace

// Each case twice: on a path where no file is, and over an older file,
// which only a recording may replace. Nothing else is ever left in the
// folder (no temporary file, no empty MP4).
TEST_P(NothingRecorded, LeavesNoFileOrTheOldOneAndAFinishedRecordingStays) {
    ScratchDir dir{"empty"};
    RawVideo video = makeTestVideo(dir.path().string(), 160, 90, 30, 1);
    const std::filesystem::path folder = dir.path() / "out";
    std::filesystem::create_directory(folder);
    const std::string out = (folder / "out.mp4").string();
    const std::vector<uint8_t> older{'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "over an older file" : "no file there");
        if (replacing) {
            ASSERT_TRUE(writeFile(out, older));
        }
        auto* p = CreateSysEncMuxPipInstance();
        ASSERT_EQ(p->open(out.c_str()), 0);
        GetParam().drive(p, video);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().string());
        const bool fileThere = GetParam().fileStays || replacing;
        EXPECT_EQ(left, fileThere ? std::vector<std::string>{out} : std::vector<std::string>{});
        if (GetParam().fileStays) {
            EXPECT_EQ(run("ffmpeg -v error -i " + shellQuote(out) + " -f null - 2>&1").output, "");
        } else if (replacing) {
            EXPECT_EQ(readFile(out), older);
        }
        std::filesystem::remove(out);
    }
}

// A read-only file is refused at open, as Windows refuses to open it for
// writing, also for root (whom the kernel would let write it), and stays.
TEST(NothingRecorded, AReadOnlyFileIsRefusedAndStaysAsItWas) {
    ScratchDir dir{"read-only"};
    const std::string out = dir.file("kept.mp4");
    const std::vector<uint8_t> older{'k', 'e', 'p', 't'};
    ASSERT_TRUE(writeFile(out, older));
    std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
    auto* p = CreateSysEncMuxPipInstance();
    EXPECT_EQ(p->open(out.c_str()), CORVANE_PIP_OPEN_E_NOT_CREATED);
    EXPECT_EQ(p->close(), 0);
    p->release();
    EXPECT_EQ(readFile(out), older);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingRecorded,
    ::testing::Values(
        EmptyCase{"close_at_once",
                  [](auto* p, auto&) {
                      EXPECT_EQ(p->close(), 0);
                      p->release();
                  },
                  false},
        EmptyCase{"release_at_once", [](auto* p, auto&) { p->release(); }, false},
        EmptyCase{"destroyed_without_close", [](auto* p, auto&) { delete p; }, false},
        EmptyCase{"formats_then_stop_and_close",
                  [](auto* p, auto&) {
                      EXPECT_EQ(p->setAudioFormat(48000, 2), 0);
                      EXPECT_EQ(p->setVideoFormat(160, 90, 30), 0);
                      EXPECT_EQ(p->stop(), 0);
                      EXPECT_EQ(p->close(), 0);
                      p->release();
                  },
                  false},
        EmptyCase{"only_refused_frames",
                  [](auto* p, auto& video) {
                      EXPECT_EQ(p->setVideoFormat(160, 90, 30), 0);
                      EXPECT_EQ(pushFrame(p, video, 0, 0, /*pixelFormat*/ 1), CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN);
                      EXPECT_EQ(p->stop(), 0);
                      EXPECT_EQ(p->close(), 0);
                      p->release();
                  },
                  false},
        EmptyCase{"only_refused_audio",
                  [](auto* p, auto&) {
                      EXPECT_EQ(p->setAudioFormat(48000, 2), 0);
                      EXPECT_EQ(p->pushAudioSamples(0, 0, nullptr, 4096, 0), CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN);
                      EXPECT_EQ(p->stop(), 0);
                      EXPECT_EQ(p->close(), 0);
                      p->release();
                  },
                  false},
        EmptyCase{"one_frame_finished",
                  [](auto* p, auto& video) {
                      EXPECT_EQ(p->setVideoFormat(160, 90, 30), 0);
                      EXPECT_EQ(pushFrame(p, video, 0, 0), 0);
                      EXPECT_EQ(p->stop(), 0);
                      EXPECT_EQ(p->close(), 0);
                      p->release();
                  },
                  true},
        EmptyCase{"one_audio_block_released",
                  [](auto* p, auto&) {
                      EXPECT_EQ(p->setAudioFormat(48000, 2), 0);
                      EXPECT_EQ(p->pushAudioSamples(0, 0, kSilence, sizeof kSilence, 0), 0);
                      p->release();
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
// One recording: a video thread and an audio thread push until they are
// refused (or run out), and a third thread stops or closes at `stopAfter`.
// release() only follows once the pushing threads are done: no call may
// come after it.
struct RaceOutcome {
    int32_t framesAccepted = 0;
    int64_t samplesAccepted = 0;
    int32_t stopResult = 0;
};

enum class Ending { Stop, Close, StopAndClose };

RaceOutcome raceStop(const std::string& out, const RawVideo& video, const std::vector<int16_t>& tone,
                     std::chrono::microseconds stopAfter, std::chrono::microseconds closeAfter, Ending ending) {
    const bool closes = ending != Ending::Stop;
    RaceOutcome outcome;
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    if (p->open(out.c_str()) != 0 || p->setAudioFormat(48000, 2) != 0 || p->setVideoFormat(160, 90, 30) != 0) {
        ADD_FAILURE() << "set-up failed";
        p->release();
        return outcome;
    }
    std::atomic<bool> videoBegun{false}, videoDone{false};
    std::thread pushVideo([&] {
        for (int32_t i = 0; i < 60; ++i) {
            int32_t result = pushFrame(p, video, i % video.frames, i * 33);
            if (result != 0) {
                if (closes)
                    EXPECT_TRUE(result == CORVANE_PIP_PUSHVIDEO_E_NO_FILE ||
                                result == CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN)
                        << "frame " << i << ": " << result;
                else EXPECT_EQ(result, CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN) << "frame " << i;
                break;
            }
            ++outcome.framesAccepted;
            videoBegun = true;
        }
        videoDone = true;
    });
    std::thread pushAudio([&] {
        const int64_t block = 960;
        for (int64_t s = 0; s + block <= static_cast<int64_t>(tone.size() / 2); s += block) {
            // Read before the push: the first frame may be accepted while it runs.
            const bool noFrameYet = !videoBegun && !videoDone;
            int32_t result = p->pushAudioSamples(0, 0, tone.data() + s * 2, block * 4, s / 48);
            if (result == CORVANE_PIP_PUSHAUDIO_E_BEFORE_VIDEO && noFrameYet) {
                s -= block;  // no video frame yet: try the block again
                std::this_thread::yield();
                continue;
            }
            if (result != 0) {
                if (closes)
                    EXPECT_TRUE(result == CORVANE_PIP_PUSHAUDIO_E_NO_FILE ||
                                result == CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN)
                        << "block at " << s << ": " << result;
                else EXPECT_EQ(result, CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN) << "block at " << s;
                break;
            }
            outcome.samplesAccepted += block;
        }
    });
    std::thread stopper([&] {
        std::this_thread::sleep_for(stopAfter);
        outcome.stopResult = ending == Ending::Close ? p->close() : p->stop();
    });
    std::thread closer([&] {
        if (ending != Ending::StopAndClose) return;
        std::this_thread::sleep_for(closeAfter);
        EXPECT_EQ(p->close(), 0);
    });
    stopper.join();
    closer.join();
    pushVideo.join();
    pushAudio.join();
    p->release();
    return outcome;
}

// Runs `runs` recordings, each ended by a stop (or a close) from a third
// thread at a random moment. A push either lands in the file before it is
// finished or is refused; the file is absent only when nothing was
// recorded, and otherwise complete: every accepted frame and sample is in it.
void raceMany(const char* label, int32_t runs, Ending ending) {
    ScratchDir dir{"race"};
    RawVideo video = makeTestVideo(dir.path().string(), 160, 90, 30, 10);
    ASSERT_EQ(video.frames, 10);
    std::vector<int16_t> tone = makeTone(48000, 2, 2.0, 440);
    std::mt19937 random(20261222);
    int32_t absent = 0, endedEarly = 0;
    for (int32_t run = 0; run < runs; ++run) {
        std::string out = dir.file("run" + std::to_string(run) + ".mp4");
        std::uniform_int_distribution<int> moment(0, 15000);
        auto stopAfter = std::chrono::microseconds(moment(random));
        auto closeAfter = std::chrono::microseconds(moment(random));
        RaceOutcome outcome = raceStop(out, video, tone, stopAfter, closeAfter, ending);
        EXPECT_EQ(outcome.stopResult, 0) << "run " << run;
        if (!std::filesystem::exists(out)) {
            EXPECT_EQ(outcome.framesAccepted + outcome.samplesAccepted, 0) << "run " << run;
            ++absent;
            continue;
        }
        if (outcome.framesAccepted < 60) ++endedEarly;
        EXPECT_EQ(testsupport::run("ffmpeg -v error -i " + shellQuote(out) + " -f null - 2>&1").output, "")
            << "run " << run;
        EXPECT_EQ(countVideoFrames(out), outcome.framesAccepted) << "run " << run;
        if (outcome.samplesAccepted > 0) {
            double audio = std::strtod(probeStream(out, "a:0", "duration").c_str(), nullptr);
            EXPECT_NEAR(audio, outcome.samplesAccepted / 48000.0, 1024.0 / 48000 + 0.002) << "run " << run;
        }
    }
    std::fprintf(stderr, "%s: %d runs, %d without a file, %d ended while pushing\n", label, runs, absent,
                 endedEarly);
}
}  // namespace

TEST(StopDuringPushes, FromAThirdThreadAHundredTimes) { raceMany("stop race", 100, Ending::Stop); }

// After a close the pushes are refused (no file), and a close before the
// first frame leaves no file.
TEST(StopDuringPushes, CloseFromAThirdThread) { raceMany("close race", 30, Ending::Close); }

// A stop and a close from two more threads, in either order, while the
// pushes run: neither may let a push in while the other works.
TEST(StopDuringPushes, StopAndCloseFromTwoMoreThreads) {
    raceMany("stop and close race", 30, Ending::StopAndClose);
}

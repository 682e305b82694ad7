// The transcoder's main paths: the synchronous and asynchronous transcode of
// a common file, stopping and releasing midway, the call errors, and the
// frame-rate rule of the video profile.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/geometry.h"
#include "transcode_fixtures.h"
#include "transcoder/mft_impl.h"

using namespace transcodetest;
using testsupport::probeFormat;
using testsupport::probeStream;
using testsupport::widen;

namespace {

// The tests compare this list with the whole captured output, so the order counts and one extra
// line fails them.
const std::vector<std::string> kProgressLines = {"Ready to start.", "Started encoding...", "Finished encoding.",
                                                 "Output file created."};

// An empty probe answer, as for a missing stream, becomes -1, because std::stod would throw on
// empty text and end the test before its other checks. Checked against a positive figure such as a
// duration above 0.5, the -1 then fails as an ordinary expectation.
double number(const std::string& text) { return text.empty() ? -1 : std::stod(text); }

// Waits until the session has read `seconds` of the source.
void waitUntilRead(IMFMediaSource* source, double seconds) {
    // The position is in units of 100 ns, so 1.0 second is 10,000,000. The wait gives up after
    // 6000 polls of 10 ms, about a minute, and returns without a sign of it; the caller then
    // carries on and its own checks decide.
    for (int i = 0; i < 6000 && readPosition(source) < static_cast<LONGLONG>(seconds * 1e7); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

// With a null listener, transcode does the whole job before it returns, so its result and the
// finished file can be checked straight away.
TEST(TranscodeSync, TenSecondsOf1080pBecomeTheFixedProfile) {
    std::string input = clip("hd.mp4",
                             fixtures::h264Aac("1920x1080", 30, 10) + " -b:a 128k");
    ASSERT_FALSE(input.empty());
    std::string output = scratchFile("hd out.mp4");
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
    testsupport::CapturedStdout progress;
    int32_t result = transcoder->transcode(source, widen(output).c_str(), nullptr);
    // The host's own narrow printing still works after the progress lines.
    std::printf("host line %d\n", 7);
    // Taken only after the printf above, so that the host's line is part of the captured text and
    // its place after the progress lines can be checked.
    std::string printed = progress.take();
    // A mode of 0 asks for the stream's orientation without setting it; a positive answer means
    // wide. A stream keeps its orientation once it has one, so a single wide print by the
    // transcoder would spoil the host's later narrow output.
    EXPECT_LE(std::fwide(stdout, 0), 0) << "standard output was made wide-oriented";
    transcoder->release();
    source->Release();

    EXPECT_EQ(result, 0);
    std::vector<std::string> expected = kProgressLines;
    expected.push_back("host line 7");
    EXPECT_EQ(linesOf(printed), expected);

    EXPECT_EQ(probeStream(output, "v:0", "codec_name"), "h264");
    EXPECT_EQ(probeStream(output, "v:0", "profile"), "High");
    EXPECT_EQ(probeStream(output, "v:0", "width"), "1280");
    EXPECT_EQ(probeStream(output, "v:0", "height"), "720");
    EXPECT_EQ(probeStream(output, "v:0", "r_frame_rate"), "30000/1001");
    // 10 s at 30000/1001 is 299.7 frames; the margin of two covers rounding at either end.
    EXPECT_NEAR(testsupport::countVideoFrames(output), 300, 2);
    // This is the rate FrameRateRule expects for 1280x720 at 30000/1001. The encoder only aims at
    // it, so 20% either way passes: about 1.44 to 2.16 Mbit/s.
    EXPECT_NEAR(number(probeStream(output, "v:0", "bit_rate")), 1799100, 0.2 * 1799100);
    EXPECT_EQ(probeStream(output, "a:0", "codec_name"), "aac");
    EXPECT_EQ(probeStream(output, "a:0", "sample_rate"), "44100");
    EXPECT_EQ(probeStream(output, "a:0", "channels"), "2");
    EXPECT_NEAR(number(probeFormat(output, "duration")), 10.0, 0.1);
    // The limit is just under one frame (1001/30000 s, or 0.033 s), so sound and picture may not
    // start a whole frame apart.
    EXPECT_NEAR(number(probeStream(output, "v:0", "start_time")), number(probeStream(output, "a:0", "start_time")),
                0.03);
    // The encoder settings reached x264: two B-frames, and a GOP of 450
    // leaves a single key frame in 300 frames.
    EXPECT_EQ(probeStream(output, "v:0", "has_b_frames"), "2");
    // With -skip_frame nokey the decoder drops everything but key frames, so the number of frames
    // read is the number of key frames.
    std::string keys = testsupport::run("ffprobe -v error -select_streams v:0 -skip_frame nokey -count_frames "
                                        "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                        testsupport::shellQuote(output))
                           .output;
    EXPECT_EQ(std::stoi(keys), 1);
    // Frame 150 is the source's frame 150 (5.0 s), scaled as ffmpeg scales it.
    double picture = testsupport::psnr(output, input, "select=eq(n\\,150),setpts=PTS-STARTPTS",
                                       "select=eq(n\\,150),scale=1280:720,setpts=PTS-STARTPTS");
    RecordProperty("psnr_frame150", std::to_string(picture));
    // Output frame 150 is due at 150 * 1001 / 30000 = 5.005 s. That is 150.15 source frames at 30
    // fps, so the nearest source picture is still number 150 and the two can be compared directly.
    EXPECT_GE(picture, 30.0);
    EXPECT_NEAR(toneFrequency(output, 1, 9), 440, 5);
}

// With a listener, the 0 from transcode only means that the work has started; the outcome arrives
// through the callback.
TEST(TranscodeAsync, ReturnsAtOnceAndTheListenerHearsZeroOnce) {
    std::string input = smallClip();
    ASSERT_FALSE(input.empty());
    std::string output = scratchFile("async.mp4");
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
    RecordingListener listener;
    testsupport::CapturedStdout progress;
    EXPECT_EQ(transcoder->transcode(source, widen(output).c_str(), &listener), 0);
    // Must stay directly after transcode: the check relies on encoding two seconds of video taking
    // longer than the call takes to return.
    EXPECT_EQ(listener.calls(), 0) << "the call waited for the transcode";
    ASSERT_TRUE(listener.waitForCall());
    transcoder->release();  // joins the worker
    // Read after release has joined the worker, so no progress line can still be on its way. The
    // call count below is checked after the join for the same reason: a second callback would have
    // been counted by then.
    std::string printed = progress.take();
    source->Release();
    EXPECT_EQ(listener.calls(), 1);
    EXPECT_EQ(listener.lastResult(), 0);
    EXPECT_EQ(linesOf(printed), kProgressLines);
    // 2 * 30000 / 1001 is 59.94, which gives 60 frames.
    EXPECT_EQ(testsupport::countVideoFrames(output), 60);  // 2 s at 30000/1001
    EXPECT_EQ(probeStream(output, "a:0", "codec_name"), "aac");
}

TEST(TranscodeStop, MidwayEndsWithZeroAndKeepsWhatWasWritten) {
    std::string input = longClip();
    ASSERT_FALSE(input.empty());
    for (bool async : {true, false}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous, stopped from another thread");
        std::string output = scratchFile(async ? "stopped_async.mp4" : "stopped_sync.mp4");
        corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
        IMFMediaSource* source = nullptr;
        ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
        RecordingListener listener;
        // Started before transcode, because the synchronous call holds this thread until the end.
        // It uses both source and transcoder, so it has to be joined before either is released.
        std::thread stopper([&] {
            waitUntilRead(source, 1.0);
            transcoder->stop();
        });
        testsupport::CapturedStdout progress;
        int32_t result = transcoder->transcode(source, widen(output).c_str(), async ? &listener : nullptr);
        stopper.join();
        if (async) {
            EXPECT_TRUE(listener.waitForCall());
            EXPECT_EQ(listener.calls(), 1);
            // In the asynchronous round the value returned by transcode only tells that it
            // started, so the listener's value replaces it before the shared check below.
            result = listener.lastResult();
        }
        transcoder->release();
        std::string printed = progress.take();
        source->Release();
        // A stop counts as success. What sets it apart from a full run is that the last two
        // progress lines are absent.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(printed.find("Output file created."), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Finished encoding."), std::string::npos) << printed;
        // What was read before the stop is a complete, shorter file.
        double duration = number(probeFormat(output, "duration"));
        // The stop comes once about 1.0 s has been read, so a file that keeps what was read lasts
        // longer than half a second. The upper bound is loose because reading goes on until the
        // stop takes effect.
        EXPECT_GT(duration, 0.5);
        EXPECT_LT(duration, 19.0);
    }
}

// Here release comes without a stop while the worker is busy, so release itself has to end the
// session and wait for the worker.
TEST(TranscodeAsync, ReleasingMidwayNeitherHangsNorCrashes) {
    std::string input = longClip();
    ASSERT_FALSE(input.empty());
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
    RecordingListener listener;
    testsupport::CapturedStdout progress;
    ASSERT_EQ(transcoder->transcode(source, widen(scratchFile("released.mp4")).c_str(), &listener), 0);
    waitUntilRead(source, 1.0);
    transcoder->release();
    progress.take();
    source->Release();
    // The release may come before or after the worker reports, so no call and one call are both
    // right; two never are.
    EXPECT_LE(listener.calls(), 1);
}

TEST(TranscodeAsync, TheListenerMayEndTheObject) {
    std::string input = smallClip();
    ASSERT_FALSE(input.empty());
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
    RecordingListener listener;
    // The listener ends the transcoder from its callback, so this test must not call release
    // itself: the object would be ended twice.
    listener.releaseFromInside = transcoder;
    testsupport::CapturedStdout progress;
    ASSERT_EQ(transcoder->transcode(source, widen(scratchFile("inside.mp4")).c_str(), &listener), 0);
    ASSERT_TRUE(listener.waitForCall());
    // The worker ends by itself; give it the moment it needs to leave.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    progress.take();
    source->Release();
    EXPECT_EQ(listener.calls(), 1);
    EXPECT_EQ(listener.lastResult(), 0);
}

// Ends the transcoder inside onTranscodeFinished, as the header allows, and
// only then tells the test, which may then let the listener go.
class ReleasingListener final : public corvane_impl::MFTListener {
public:
    explicit ReleasingListener(corvane_impl::MFTInterface* transcoder) : transcoder(transcoder) {}
    void onTranscodeFinished(int32_t value) override {
        // Release comes before the flag is set. Once released is true the test may leave the round
        // and destroy this listener, so nothing that can still reach it may follow.
        transcoder->release();
        std::lock_guard guard(lock);
        result = value;
        released = true;
        // Notified with the lock still held: the waiting thread cannot return, and so cannot
        // destroy the condition variable, until this call is done with it.
        done.notify_all();
    }
    bool waitForRelease() {
        std::unique_lock guard(lock);
        // The predicate also covers a callback that finished before the wait began, when the
        // notification is already past. After 120 s without one the result is false.
        return done.wait_for(guard, std::chrono::seconds(120), [&] { return released; });
    }
    // Starts at -1 so that a callback that never came cannot pass for a result of 0. Read it only
    // after waitForRelease, whose lock makes the worker's write visible.
    int32_t result = -1;

private:
    corvane_impl::MFTInterface* transcoder;
    std::mutex lock;
    std::condition_variable done;
    bool released = false;
};

TEST(TranscodeAsync, ReleasingFromTheListenerRepeatedlyRacesWithNothing) {
    // A stop before the transcode ends it at the session's first event, so
    // the worker reaches the listener while transcode may still be
    // returning; a two-picture clip ends after a real encode.
    std::string input = clip("two_pictures.mp4", fixtures::h264Aac("64x48", 25, 0.08));
    ASSERT_FALSE(input.empty());
    for (int round = 0; round < 24; ++round) {
        // Rounds 7, 15 and 23 encode the two pictures; the other 21 are stopped beforehand.
        const bool endsAtOnce = round % 8 != 7;
        SCOPED_TRACE("round " + std::to_string(round) + (endsAtOnce ? ", stopped before" : ", two pictures"));
        corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
        IMFMediaSource* source = nullptr;
        ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
        if (endsAtOnce) transcoder->stop();
        ReleasingListener listener(transcoder);
        testsupport::CapturedStdout progress;
        std::string output = scratchFile("released_inside_" + std::to_string(round) + ".mp4");
        EXPECT_EQ(transcoder->transcode(source, widen(output).c_str(), &listener), 0);
        EXPECT_TRUE(listener.waitForRelease());
        progress.take();
        source->Release();
        EXPECT_EQ(listener.result, 0);
        if (!endsAtOnce) {
            // Two pictures at 25 fps last 0.08 s, which is 2.4 frames at 30000/1001, so two come
            // out.
            EXPECT_EQ(testsupport::countVideoFrames(output), 2);
        }
    }
}

TEST(TranscodeCalls, ArgumentsAndRepeatsAreRefused) {
    std::string input = smallClip();
    ASSERT_FALSE(input.empty());
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    EXPECT_EQ(transcoder->createMediaSource(nullptr, &source), E_INVALIDARG);
    EXPECT_EQ(transcoder->createMediaSource(widen(input).c_str(), nullptr), E_POINTER);
    EXPECT_EQ(transcoder->createMediaSource(widen(scratchFile("missing.mp4")).c_str(), &source),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The failed calls above must not leave anything in the out parameter that a caller might
    // release.
    EXPECT_EQ(source, nullptr);
    // The path is null as well, but the missing source is what gets reported.
    EXPECT_EQ(transcoder->transcode(nullptr, nullptr, nullptr), CORVANE_MFT_E_NO_SOURCE);
    ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
    // This call is refused, yet it uses up the object's one transcode, as the next call shows.
    EXPECT_EQ(transcoder->transcode(source, nullptr, nullptr), E_INVALIDARG);
    // One transcode per object, whatever the first one did.
    EXPECT_EQ(transcoder->transcode(source, widen(scratchFile("second.mp4")).c_str(), nullptr), MF_E_INVALIDREQUEST);
    EXPECT_FALSE(std::filesystem::exists(scratchFile("second.mp4")));
    transcoder->release();
    source->Release();
}

TEST(TranscodeCalls, StopBeforeTranscodeEndsAtTheFirstEvent) {
    std::string input = smallClip();
    ASSERT_FALSE(input.empty());
    for (bool async : {false, true}) {
        corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
        IMFMediaSource* source = nullptr;
        ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
        // The object remembers a stop made before there is a session, and the transcode that
        // follows acts on it.
        transcoder->stop();
        RecordingListener listener;
        testsupport::CapturedStdout progress;
        int32_t result = transcoder->transcode(source, widen(scratchFile("never.mp4")).c_str(),
                                               async ? &listener : nullptr);
        if (async) {
            EXPECT_TRUE(listener.waitForCall());
        }
        transcoder->release();
        std::string printed = progress.take();
        source->Release();
        EXPECT_EQ(result, 0);
        // Not even "Ready to start." may appear.
        EXPECT_EQ(printed, "") << "the session was started";
        if (async) {
            EXPECT_EQ(listener.lastResult(), 0);
        }
    }
}

TEST(FrameRateRule, AboveThirtyBecomesThirtyBelowFifteenKeepsItsRate) {
    struct Case {
        uint32_t num, den;
        uint32_t wantNum, wantDen;
        // The values follow 1,800,000 * sqrt(rate / 30): 29.97 gives 1799100 and 30 gives 1800000.
        // For 10 fps the rate counts as 15, so 1,800,000 * sqrt(0.5) gives 1272792.
        int32_t bitrate;  // for 1280x720
    } cases[] = {
        {30000, 1001, 30000, 1001, 1799100},
        {60, 1, 30000, 1000, 1800000},
        {10, 1, 10, 1, 1272792},
    };
    for (const Case& c : cases) {
        // Copies, because the rule rewrites both numbers in place. 60/1 becomes 30000/1000, while
        // 10/1 stays as it is and only the returned rate is raised to 15.
        uint32_t num = c.num, den = c.den;
        float clamped = corvane_impl::applyFrameRateRule(num, den);
        EXPECT_EQ(num, c.wantNum) << c.num << "/" << c.den;
        EXPECT_EQ(den, c.wantDen) << c.num << "/" << c.den;
        EXPECT_EQ(computeTargetBitrate(1280, 720, clamped), c.bitrate) << c.num << "/" << c.den;
    }
}

TEST(TranscodeCalls, AThreadOfAnotherApartmentGetsMinusOneAndKeepsItsApartment) {
    std::string input = smallClip();
    ASSERT_FALSE(input.empty());
    // A new thread has no apartment yet, so it can choose the multithreaded one without touching
    // that of the test's main thread. An ASSERT in here leaves only the lambda, not the test.
    std::thread host([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
        IMFMediaSource* source = nullptr;
        // Opening a file needs none of the object's start-up.
        EXPECT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
        EXPECT_EQ(transcoder->transcode(source, widen(scratchFile("mta.mp4")).c_str(), nullptr),
                  CORVANE_MFT_E_NOT_STARTED);
        transcoder->release();
        if (source) source->Release();
        // The object ended only what it started: the thread is still in its
        // own multithreaded apartment.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        // Two calls, because S_FALSE above is also a success that has to be balanced: one for that
        // check and one for the thread's first CoInitializeEx.
        CoUninitialize();
        CoUninitialize();
    });
    host.join();
}

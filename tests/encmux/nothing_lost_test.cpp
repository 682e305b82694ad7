// Ten thousand frames and their sound pushed by a host's two capture
// threads, as fast as the pipeline takes them: every frame must be in the
// file and the sound must last exactly as long as the samples pushed.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "common/test_support.h"
#include "encmux/media_fixtures.h"

using namespace testsupport;

namespace {

constexpr int32_t kFrames = 10000;
constexpr double kFps = 30;
constexpr int32_t kRate = 48000, kChannels = 2;
constexpr double kAacFrameSeconds = 1024.0 / kRate;
// Capture periods hosts deliver: 10 ms (WASAPI's default), 441 and 512
// samples (sound cards' own periods), 21.3 ms (one AAC frame) and 20 ms.
constexpr int32_t kBlockSizes[] = {480, 480, 441, 512, 1024, 960};

double toSeconds(const std::string& text) { return text.empty() ? -1 : std::strtod(text.c_str(), nullptr); }

// Both threads follow one notional capture clock, as a real device pair
// does, but faster than real time: neither runs more than `kLeadMs` ahead
// of the other.
class CaptureClock {
public:
    static constexpr int64_t kLeadMs = 200;
    void waitForPartner(std::atomic<int64_t>& partner, int64_t myMs, const std::atomic<bool>& partnerDone) {
        while (!partnerDone.load() && myMs > partner.load() + kLeadMs) std::this_thread::yield();
    }
    std::atomic<int64_t> videoMs{0}, audioMs{0};
    std::atomic<bool> videoDone{false}, audioDone{false};
};

}  // namespace

TEST(NothingLost, TenThousandFramesAndTheirSoundFromTwoThreads) {
    ScratchDir dir{"nothing-lost"};
    RawVideo video = makeTestVideo(dir.path().string(), 160, 90, kFps, 60);
    ASSERT_EQ(video.frames, 60);
    const double seconds = kFrames / kFps;
    const int64_t totalSamples = static_cast<int64_t>(seconds * kRate);
    std::vector<int16_t> tone = makeTone(kRate, kChannels, 1.0, 440);  // one second, looped

    std::string out = dir.file("ten thousand.mp4");
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setAudioFormat(kRate, kChannels), 0);
    ASSERT_EQ(p->setVideoFormat(160, 90, kFps), 0);
    // Audio is refused until the first frame is in: the video thread's
    // first push comes before the audio thread starts.
    ASSERT_EQ(pushFrame(p, video, 0, 0), 0);

    CaptureClock clock;
    std::atomic<int32_t> videoAccepted{1}, videoFailures{0}, audioFailures{0};
    std::atomic<int64_t> samplesAccepted{0};
    std::thread audio([&] {
        std::vector<int16_t> block;
        int64_t at = 0;
        for (size_t k = 0; at < totalSamples; ++k) {
            int64_t n = std::min<int64_t>(kBlockSizes[k % std::size(kBlockSizes)], totalSamples - at);
            block.resize(n * kChannels);
            for (int64_t i = 0; i < n; ++i)
                for (int32_t c = 0; c < kChannels; ++c)
                    block[i * kChannels + c] = tone[((at + i) % kRate) * kChannels + c];
            int64_t ms = at * 1000 / kRate;
            clock.waitForPartner(clock.videoMs, ms, clock.videoDone);
            int32_t result = p->pushAudioSamples(0, 0, block.data(), static_cast<uint32_t>(n * kChannels * 2), ms);
            if (result == 0) samplesAccepted += n;
            else if (audioFailures++ == 0) ADD_FAILURE() << "audio block at sample " << at << ": " << result;
            at += n;
            clock.audioMs = at * 1000 / kRate;
        }
        clock.audioDone = true;
    });
    for (int32_t i = 1; i < kFrames; ++i) {
        int64_t ms = std::llround(i * 1000.0 / kFps);
        clock.waitForPartner(clock.audioMs, ms, clock.audioDone);
        int32_t result = pushFrame(p, video, i % video.frames, ms);
        if (result == 0) ++videoAccepted;
        else if (videoFailures++ == 0) ADD_FAILURE() << "frame " << i << ": " << result;
        clock.videoMs = ms;
    }
    clock.videoDone = true;
    audio.join();
    ASSERT_EQ(p->stop(), 0);
    p->release();

    EXPECT_EQ(videoAccepted.load(), kFrames);
    EXPECT_EQ(samplesAccepted.load(), totalSamples);
    int64_t counted = countVideoFrames(out);
    EXPECT_EQ(counted, kFrames);
    double audioSeconds = toSeconds(probeStream(out, "a:0", "duration"));
    double pushedSeconds = static_cast<double>(totalSamples) / kRate;
    EXPECT_NEAR(audioSeconds, pushedSeconds, kAacFrameSeconds);
    // The decoder's own count of samples, past the encoder's priming.
    std::string bytes = run("ffmpeg -v error -i " + shellQuote(out) + " -vn -f s16le -ac 2 - | wc -c").output;
    int64_t decodedSamples = std::strtoll(bytes.c_str(), nullptr, 10) / (2 * kChannels);
    EXPECT_NEAR(static_cast<double>(decodedSamples), static_cast<double>(totalSamples), 1024);
    EXPECT_NEAR(toSeconds(probeStream(out, "v:0", "duration")), seconds, 0.1);
    EXPECT_EQ(run("ffmpeg -v error -i " + shellQuote(out) + " -f null - 2>&1").output, "");
    std::fprintf(stderr,
                 "nothing lost: %d frames pushed, %lld counted by ffprobe; %lld samples pushed (%.4f s), audio "
                 "stream %.4f s, %lld samples decoded\n",
                 kFrames, static_cast<long long>(counted), static_cast<long long>(totalSamples), pushedSeconds,
                 audioSeconds, static_cast<long long>(decodedSamples));
}

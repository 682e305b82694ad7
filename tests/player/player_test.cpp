// The player as a host sees it: a window of its own, messages pumped on
// its thread, events heard by its listener, the picture read back from the
// X server and the sound from SDL's disk driver.
#include <cmath>
#include <fstream>

#include "player_fixture.h"

namespace playertest {
namespace {

std::vector<int16_t> readPcm(const std::string& path) {
    std::vector<uint8_t> bytes = testsupport::readFile(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// The tone's stretch of the left channel (first to last sample that is not
// silence), its length and its frequency from the zero crossings in it.
struct ToneFacts {
    double frequency = 0;
    double audibleSeconds = 0;
};

ToneFacts analyseTone(const std::vector<int16_t>& pcm) {
    ToneFacts facts;
    size_t frames = pcm.size() / kChannels;
    size_t first = frames, last = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (std::abs(pcm[i * kChannels]) > 300) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) return facts;
    size_t crossings = 0;
    for (size_t i = first + 1; i <= last; ++i)
        if ((pcm[(i - 1) * kChannels] < 0) != (pcm[i * kChannels] < 0)) ++crossings;
    facts.audibleSeconds = static_cast<double>(last - first) / kRate;
    facts.frequency = crossings / 2.0 / facts.audibleSeconds;
    return facts;
}

TEST_F(PlayerTest, AutoPlayShowsThePictureAndPlaysTheToneToTheEnd) {
    std::string clip = makeClip("tone.mp4", 5);
    Window window(640, 360);
    Listener listener;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
    int64_t duration = 0;
    player->getDuration(&duration);
    EXPECT_NEAR(duration, 50000000, 500000);

    ASSERT_TRUE(pumpUntil([&] { return listener.has(0); }, 5000)) << "no play event";
    Clock::time_point started = listener.heard().front().at;
    pumpUntil([&] { return Clock::now() - started >= std::chrono::seconds(1); }, 3000);
    double position = -1;
    ASSERT_EQ(player->getPosition(&position), 0);
    int frameIndex = static_cast<int>(std::lround(position * 5 * 25));
    double psnr = bestPsnrAround(window, clip, frameIndex, 2);
    std::cout << "position " << position * 5 << " s, frame " << frameIndex << ", PSNR " << psnr << " dB\n";
    EXPECT_GE(psnr, 25.0);
    EXPECT_NEAR(position * 5, 1.0, 0.25);

    ASSERT_TRUE(pumpUntil([&] { return listener.has(11); }, 15000)) << "no end event";
    std::vector<int32_t> expected = {0, 11};
    EXPECT_EQ(listener.types(), expected);
    int32_t state = -1;
    player->getState(&state);
    EXPECT_EQ(state, 1);
    player->close();

    ToneFacts tone = analyseTone(readPcm(audioFile()));
    std::cout << "sound: " << tone.frequency << " Hz, " << tone.audibleSeconds << " s audible\n";
    EXPECT_NEAR(tone.frequency, 440.0, 440.0 * 0.03);
    EXPECT_NEAR(tone.audibleSeconds, 5.0, 0.1);
}

}  // namespace
}  // namespace playertest

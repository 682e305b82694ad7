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

namespace playertest {
namespace {

TEST_F(PlayerTest, WithoutAutoPlayTheHostDrivesEveryControl) {
    std::string clip = makeClip("controls.mp4", 4);
    Window window(640, 360);
    Listener listener;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->setAutoPlay(false), 0);
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return listener.has(6); }, 5000)) << "no item-set event";
    pumpFor(300);
    double position = -1;
    ASSERT_EQ(player->getPosition(&position), 0);
    EXPECT_EQ(position, 0.0) << "played without play()";
    int32_t state = -1;
    player->getState(&state);
    EXPECT_EQ(state, 1);

    struct Step {
        const char* what;
        std::function<int32_t()> action;
        int32_t event;
        int32_t stateAfter;
    };
    const Step steps[] = {
        {"play", [&] { return player->play(); }, 0, 2},
        {"pause", [&] { return player->pause(); }, 1, 3},
        {"seek while paused", [&] { return player->seek(0.5); }, 3, 3},
        {"stop", [&] { return player->stop(); }, 2, 1},
    };
    for (const Step& step : steps) {
        size_t before = listener.count();
        ASSERT_EQ(step.action(), 0) << step.what;
        ASSERT_TRUE(pumpUntil([&] { return listener.count() > before; }, 3000)) << step.what;
        EXPECT_EQ(listener.types().back(), step.event) << step.what;
        player->getState(&state);
        EXPECT_EQ(state, step.stateAfter) << step.what;
        if (step.event == 3) {
            ASSERT_EQ(player->getPosition(&position), 0);
            EXPECT_NEAR(position, 0.5, 0.02);
            pumpFor(300);
            // Paused at 2 s: the frame of 2 s is on screen, not the key frame before.
            double psnr = bestPsnrAround(window, clip, 50, 0);
            std::cout << "paused seek to 2 s: PSNR " << psnr << " dB\n";
            EXPECT_GE(psnr, 25.0);
        }
        pumpFor(250);
    }

    // A seek while stopped shows its frame through one frame step.
    size_t before = listener.count();
    ASSERT_EQ(player->seek(0.33), 0);  // 1.32 s: frame 33, between key frames
    ASSERT_TRUE(pumpUntil([&] { return listener.count() >= before + 2; }, 3000));
    std::vector<int32_t> types = listener.types();
    EXPECT_EQ(std::vector<int32_t>(types.begin() + before, types.end()), (std::vector<int32_t>{3, 7}));
    pumpFor(200);
    double psnr = bestPsnrAround(window, clip, 33, 0);
    std::cout << "stopped seek to 1.32 s: PSNR " << psnr << " dB\n";
    EXPECT_GE(psnr, 25.0);
    EXPECT_LT(bestPsnrAround(window, clip, 25, 0), psnr) << "the key frame is shown, not the frame asked for";

    // The next frame step shows the next frame.
    before = listener.count();
    ASSERT_EQ(player->frameStep(), 0);
    ASSERT_TRUE(pumpUntil([&] { return listener.count() > before; }, 3000));
    EXPECT_EQ(listener.types().back(), 7);
    pumpFor(100);
    EXPECT_GE(bestPsnrAround(window, clip, 34, 0), 25.0);

    // Settings round-trip; a rate change is reported.
    before = listener.count();
    ASSERT_EQ(player->setRate(1.5), 0);
    ASSERT_TRUE(pumpUntil([&] { return listener.count() > before; }, 3000));
    EXPECT_EQ(listener.types().back(), 4);
    double rate = 0, volume = -1;
    bool mute = false;
    ASSERT_EQ(player->getRate(&rate), 0);
    EXPECT_EQ(rate, 1.5);
    ASSERT_EQ(player->setVolume(0.25), 0);
    ASSERT_EQ(player->getVolume(&volume), 0);
    EXPECT_EQ(volume, 0.25);
    ASSERT_EQ(player->setMute(true), 0);
    ASSERT_EQ(player->getMute(&mute), 0);
    EXPECT_TRUE(mute);
    EXPECT_EQ(player->setRate(8.0), CORVANE_MFP_E_FAILED) << "a rate the player cannot play";
    ASSERT_EQ(player->getRate(&rate), 0);
    EXPECT_EQ(rate, 1.5);
    EXPECT_EQ(player->updateVideo(), 0);
    for (const Heard& h : listener.heard()) EXPECT_NE(h.type, -1000) << "error " << std::hex << h.hr;
}

// Out values start at these and must stay so while no player exists.
TEST(PlayerWithoutPlayer, SlotsAnswerZeroAndChangeNothing) {
    PlayerPtr player(CreateInstance());
    bool on = false;
    int64_t duration = -5;
    ASSERT_EQ(player->getAutoPlay(&on), 0);
    EXPECT_TRUE(on);
    ASSERT_EQ(player->getDuration(&duration), 0);
    EXPECT_EQ(duration, 0);

    int32_t state = -7;
    double value = -3;
    bool flag = true;
    const std::pair<const char*, std::function<int32_t()>> slots[] = {
        {"play", [&] { return player->play(); }},
        {"stop", [&] { return player->stop(); }},
        {"pause", [&] { return player->pause(); }},
        {"getState", [&] { return player->getState(&state); }},
        {"seek", [&] { return player->seek(0.5); }},
        {"getPosition", [&] { return player->getPosition(&value); }},
        {"updateVideo", [&] { return player->updateVideo(); }},
        {"frameStep", [&] { return player->frameStep(); }},
        {"setMute", [&] { return player->setMute(true); }},
        {"getMute", [&] { return player->getMute(&flag); }},
        {"setRate", [&] { return player->setRate(2.0); }},
        {"getRate", [&] { return player->getRate(&value); }},
        {"setVolume", [&] { return player->setVolume(0.1); }},
        {"getVolume", [&] { return player->getVolume(&value); }},
        {"close", [&] { return player->close(); }},
        {"resetDuration", [&] { return player->resetDuration(); }},
    };
    for (const auto& [name, call] : slots) EXPECT_EQ(call(), 0) << name;
    EXPECT_EQ(state, -7);
    EXPECT_EQ(value, -3);
    EXPECT_TRUE(flag);
    // Opening needs a player: refused, not a crash.
    EXPECT_EQ(player->open(L"/nonexistent.mp4"), CORVANE_MFP_OPEN_E_FAILED);
}

TEST_F(PlayerTest, SecondInitReplacesTheListenerOnly) {
    std::string clip = makeClip("relisten.mp4", 1);
    Window window(320, 180);
    Listener first, second;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->setAutoPlay(false), 0);
    ASSERT_EQ(player->init(window.handle(), &first), 0);
    ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
    ASSERT_EQ(player->init(window.handle(), &second), 0);
    int64_t duration = 0;
    player->getDuration(&duration);
    EXPECT_GT(duration, 0) << "the second init made a new player";
    ASSERT_TRUE(pumpUntil([&] { return second.has(6); }, 5000));
    EXPECT_EQ(first.count(), 0u);
    // close forgets the duration; a later init makes a new player.
    ASSERT_EQ(player->close(), 0);
    player->getDuration(&duration);
    EXPECT_EQ(duration, 0);
    ASSERT_EQ(player->init(window.handle(), &second), 0);
    ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return second.types().size() >= 2; }, 5000));
}

TEST_F(PlayerTest, FilesThatCannotPlayFailWithoutHanging) {
    std::string text = scratch.file("notes.mp4");
    testsupport::writeFile(text, std::vector<uint8_t>(4000, 'x'));
    std::string clip = makeClip("whole.mp4", 2);
    std::vector<uint8_t> bytes = testsupport::readFile(clip);
    std::string cut = scratch.file("cut.mp4");
    // The header and a part of the media: the rest of the file is gone.
    testsupport::writeFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 3));

    Window window(320, 180);
    Listener listener;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    EXPECT_EQ(player->open(L"/no/such/folder/clip.mp4"), CORVANE_MFP_OPEN_E_FAILED);
    EXPECT_EQ(player->open(testsupport::widen(text).c_str()), CORVANE_MFP_OPEN_E_FAILED);
    EXPECT_EQ(listener.count(), 0u);
    // Whatever a cut file holds, its playing ends with an end or an error.
    if (player->open(testsupport::widen(cut).c_str()) == 0) {
        EXPECT_TRUE(pumpUntil([&] { return listener.has(11) || listener.has(-1000); }, 10000));
    }
}

// Ending the object with delete while it plays: the player is shut down,
// the events it had queued never reach the listener, nothing leaks.
TEST_F(PlayerTest, DeletingAnObjectThatHoldsAPlayerClosesIt) {
    std::string clip = makeClip("deleted.mp4", 2);
    Window window(320, 180);
    Listener listener;
    corvane_impl::MFPInterface* player = CreateInstance();
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return listener.has(0); }, 5000));
    player->pause();
    player->seek(0.5);  // both events wait in the queue
    delete player;
    pumpFor(300);
    EXPECT_EQ(listener.types(), std::vector<int32_t>{0});
}

}  // namespace
}  // namespace playertest

namespace playertest {
namespace {

// No window: sound only, to the end; muting silences what follows.
TEST_F(PlayerTest, WithoutAWindowTheSoundPlaysAndMuteSilencesIt) {
    std::string clip = makeClip("sound.mp4", 2);
    Listener listener;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->init(nullptr, &listener), 0);
    ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return listener.has(0); }, 5000));
    Clock::time_point started = listener.heard().front().at;
    pumpUntil([&] { return Clock::now() - started >= std::chrono::seconds(1); }, 3000);
    ASSERT_EQ(player->setMute(true), 0);
    ASSERT_TRUE(pumpUntil([&] { return listener.has(11); }, 10000)) << "no end";
    double took = std::chrono::duration<double>(listener.heard().back().at - started).count();
    EXPECT_NEAR(took, 2.0, 0.3);
    player->close();
    ToneFacts tone = analyseTone(readPcm(audioFile()));
    std::cout << "sound before mute: " << tone.frequency << " Hz, " << tone.audibleSeconds << " s\n";
    EXPECT_NEAR(tone.frequency, 440.0, 440.0 * 0.03);
    EXPECT_NEAR(tone.audibleSeconds, 1.0, 0.15);
}

}  // namespace
}  // namespace playertest

namespace playertest {
namespace {

// Items with one kind of stream, and a window id that names no window:
// each plays to its end (the clock is the system's without sound).
TEST_F(PlayerTest, OneStreamItemsAndAMissingWindowPlayToTheEnd) {
    std::string silent = makeClip("silent.mp4", 1, "320x180", "-an");
    std::string sound = scratch.file("sound.m4a");
    ASSERT_TRUE(fixtures::make(sound, fixtures::aacTone()));
    Window window(320, 180);
    const std::pair<std::string, HWND> cases[] = {
        {silent, window.handle()},
        {sound, window.handle()},
        {silent, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x3fffff1))},
    };
    for (const auto& [clip, handle] : cases) {
        Listener listener;
        PlayerPtr player(CreateInstance());
        ASSERT_EQ(player->init(handle, &listener), 0);
        ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0) << clip;
        EXPECT_TRUE(pumpUntil([&] { return listener.has(11); }, 8000)) << clip;
        EXPECT_EQ(listener.types(), (std::vector<int32_t>{0, 11})) << clip;
    }
}

}  // namespace
}  // namespace playertest

namespace playertest {
namespace {

// Faster and slower: the sound lasts that much shorter or longer and keeps
// its pitch.
TEST_F(PlayerTest, RatesChangeTheSoundsLengthButNotItsPitch) {
    std::string clip = makeClip("rates.mp4", 2);
    for (double rate : {2.0, 0.5}) {
        Listener listener;
        PlayerPtr player(CreateInstance());
        player->setAutoPlay(false);
        ASSERT_EQ(player->init(nullptr, &listener), 0);
        ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
        ASSERT_TRUE(pumpUntil([&] { return listener.has(6); }, 5000));
        ASSERT_EQ(player->setRate(rate), 0);
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(pumpUntil([&] { return listener.has(11); }, 10000)) << "rate " << rate;
        player->close();
        ToneFacts tone = analyseTone(readPcm(audioFile()));
        std::cout << "rate " << rate << ": " << tone.frequency << " Hz, " << tone.audibleSeconds << " s\n";
        EXPECT_NEAR(tone.frequency, 440.0, 440.0 * 0.03) << "rate " << rate;
        EXPECT_NEAR(tone.audibleSeconds, 2.0 / rate, 0.1) << "rate " << rate;
    }
}

}  // namespace
}  // namespace playertest

namespace playertest {
namespace {

// Two players of one host at the same time, each in its own window: both
// show their picture and end.
TEST_F(PlayerTest, TwoPlayersAtOnceEachDrawIntoTheirWindowAndEnd) {
    std::string clip = makeClip("twice.mp4", 2, "320x180");
    Window left(320, 180), right(320, 180, 400, 0);
    Listener first, second;
    PlayerPtr a(CreateInstance()), b(CreateInstance());
    ASSERT_EQ(a->init(left.handle(), &first), 0);
    ASSERT_EQ(b->init(right.handle(), &second), 0);
    ASSERT_EQ(a->open(testsupport::widen(clip).c_str()), 0);
    ASSERT_EQ(b->open(testsupport::widen(clip).c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return first.has(0) && second.has(0); }, 5000));
    pumpFor(1000);
    a->pause();
    b->pause();
    pumpFor(200);
    double at = 0;
    a->getPosition(&at);
    EXPECT_GE(bestPsnrAround(left, clip, static_cast<int>(std::lround(at * 50)), 1), 25.0);
    b->getPosition(&at);
    EXPECT_GE(bestPsnrAround(right, clip, static_cast<int>(std::lround(at * 50)), 1), 25.0);
    a->play();
    b->play();
    EXPECT_TRUE(pumpUntil([&] { return first.has(11) && second.has(11); }, 8000));
    EXPECT_EQ(first.types(), (std::vector<int32_t>{0, 1, 0, 11}));
    EXPECT_EQ(second.types(), (std::vector<int32_t>{0, 1, 0, 11}));
}

}  // namespace
}  // namespace playertest

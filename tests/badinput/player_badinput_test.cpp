// The player's bad input, one row per class: urls that name no media file,
// controls given values outside their range, calls in an order the life
// cycle does not have, and windows and listeners that are not there. Into
// a private Xvfb server with SDL's disk audio, as the player suite runs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>

#include "bad_paths.h"
#include "player_fixture.h"

using namespace playertest;
using namespace badinput;
using testsupport::widen;
namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class PlayerBadInput : public PlayerTest {
protected:
    // A player without auto-play whose 2 s item is set.
    void openClip(PlayerPtr& player, playertest::Window& window, Listener& listener) {
        player.reset(CreateInstance());
        ASSERT_EQ(player->setAutoPlay(false), 0);
        ASSERT_EQ(player->init(window.handle(), &listener), 0);
        ASSERT_EQ(player->open(widen(clip).c_str()), 0);
        ASSERT_TRUE(pumpUntil([&] { return listener.has(6); }, 5000)) << "no item-set event";
    }
    void SetUp() override {
        PlayerTest::SetUp();
        clip = makeClip("clip.mp4", 2, "320x180");
    }
    std::string clip;
};

}  // namespace

TEST_F(PlayerBadInput, UrlsThatNameNoMediaFileAreRefused) {
    const std::string d = scratch.path().string(), fifo = scratch.file("live.mp4");
    fs::create_directory(d + "/folder.mp4");
    bool fifoMade = ::mkfifo(fifo.c_str(), 0666) == 0;
    fs::copy_file(clip, d + "/locked.mp4");
    ::chmod((d + "/locked.mp4").c_str(), 0);
    struct Case {
        const char* name;
        std::wstring url;
        bool isNull, made;
    };
    const Case cases[] = {
        {"a null url", L"", true, true},
        {"an empty url", L"", false, true},
        {"a folder", widen(d + "/folder.mp4"), false, true},
        {"a FIFO", widen(fifo), false, fifoMade},
        {"/dev/zero", L"/dev/zero", false, true},
        {"an unreadable file", widen(d + "/locked.mp4"), false, ::geteuid() != 0},  // root reads it anyway
        {"a path beyond PATH_MAX", widen(pathBeyondPathMax(d)), false, true},
        {"a lone surrogate", loneSurrogatePath(d), false, true},
    };
    playertest::Window window(320, 180);
    Listener listener;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.made) {
            std::cout << "[ SKIPPED  ] row '" << c.name << "': cannot be made here\n";
            continue;
        }
        FifoRescue rescue(fifo);
        EXPECT_EQ(player->open(c.isNull ? nullptr : c.url.c_str()), CORVANE_MFP_OPEN_E_FAILED);
        EXPECT_FALSE(rescue.rescued()) << "open waited on the FIFO until it was rescued";
    }
    pumpFor(200);
    EXPECT_EQ(listener.count(), 0u);
    // Nothing is left half-open: the next good item plays to its end.
    ASSERT_EQ(player->open(widen(clip).c_str()), 0);
    EXPECT_TRUE(pumpUntil([&] { return listener.has(11); }, 15000));
}

// Out-of-range values: each call either is taken or fails with -1, what the
// player reports afterwards stays in range, and the item still plays to
// its end.
TEST_F(PlayerBadInput, ValuesOutsideTheirRangeLeaveThePlayerSound) {
    struct Case {
        const char* name;
        std::function<int32_t(corvane_impl::MFPInterface*)> call;
        int32_t expected;
    };
    using P = corvane_impl::MFPInterface*;
    const Case cases[] = {
        {"seek NaN", [](P p) { return p->seek(kNaN); }, CORVANE_MFP_E_FAILED},
        {"seek +inf", [](P p) { return p->seek(kInf); }, CORVANE_MFP_E_FAILED},
        {"seek -inf", [](P p) { return p->seek(-kInf); }, CORVANE_MFP_E_FAILED},
        {"seek negative", [](P p) { return p->seek(-0.25); }, CORVANE_MFP_E_FAILED},
        {"seek past the end", [](P p) { return p->seek(1.5); }, 0},
        {"seek 1e300", [](P p) { return p->seek(1e300); }, 0},
        {"rate 0", [](P p) { return p->setRate(0); }, CORVANE_MFP_E_FAILED},
        {"rate negative", [](P p) { return p->setRate(-1); }, CORVANE_MFP_E_FAILED},
        {"rate NaN", [](P p) { return p->setRate(kNaN); }, CORVANE_MFP_E_FAILED},
        {"rate +inf", [](P p) { return p->setRate(kInf); }, CORVANE_MFP_E_FAILED},
        {"rate huge", [](P p) { return p->setRate(1e300); }, CORVANE_MFP_E_FAILED},
        {"rate tiny", [](P p) { return p->setRate(1e-300); }, CORVANE_MFP_E_FAILED},
        // Just outside the range: each rounds to 0.5 or 2 as a float.
        {"rate 0.4999999999", [](P p) { return p->setRate(0.4999999999); }, CORVANE_MFP_E_FAILED},
        {"rate below 0.5 by an ulp", [](P p) { return p->setRate(0.49999999999999994); }, CORVANE_MFP_E_FAILED},
        {"rate 2.0000000001", [](P p) { return p->setRate(2.0000000001); }, CORVANE_MFP_E_FAILED},
        {"rate 2.0000001", [](P p) { return p->setRate(2.0000001); }, CORVANE_MFP_E_FAILED},
        {"volume NaN", [](P p) { return p->setVolume(kNaN); }, CORVANE_MFP_E_FAILED},
        {"volume negative", [](P p) { return p->setVolume(-0.1); }, CORVANE_MFP_E_FAILED},
        {"volume above 1", [](P p) { return p->setVolume(1.5); }, CORVANE_MFP_E_FAILED},
        {"volume huge", [](P p) { return p->setVolume(1e300); }, CORVANE_MFP_E_FAILED},
        {"volume 1.0000000001", [](P p) { return p->setVolume(1.0000000001); }, CORVANE_MFP_E_FAILED},
        {"volume -1e-300", [](P p) { return p->setVolume(-1e-300); }, CORVANE_MFP_E_FAILED},
    };
    playertest::Window window(320, 180);
    Listener listener;
    PlayerPtr player;
    openClip(player, window, listener);
    ASSERT_EQ(player->setRate(1.0), 0);
    ASSERT_EQ(player->setVolume(0.5), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(player.get()), c.expected);
        pumpFor(50);
        double rate = -1, volume = -1, position = -1;
        ASSERT_EQ(player->getRate(&rate), 0);
        ASSERT_EQ(player->getVolume(&volume), 0);
        ASSERT_EQ(player->getPosition(&position), 0);
        EXPECT_EQ(rate, 1.0);
        EXPECT_EQ(volume, 0.5);
        EXPECT_TRUE(position >= 0.0 && position <= 1.0) << position;
    }
    ASSERT_EQ(player->seek(0.0), 0);
    ASSERT_EQ(player->play(), 0);
    EXPECT_TRUE(pumpUntil([&] { return listener.has(11); }, 15000)) << "the item no longer plays to its end";
}

// Calls the life cycle does not have in that order: with a player but no
// item the controls fail with -1 and report nothing; after close they do
// nothing and answer 0; a second close is harmless; init after close makes
// a player that plays.
TEST_F(PlayerBadInput, CallsInTheWrongOrderNeitherCrashNorPretend) {
    playertest::Window window(320, 180);
    Listener listener;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    double fraction = -3;
    int32_t state = -7;
    using P = corvane_impl::MFPInterface*;
    const std::pair<const char*, std::function<int32_t(P)>> beforeOpen[] = {
        {"play", [](P p) { return p->play(); }},       {"pause", [](P p) { return p->pause(); }},
        {"stop", [](P p) { return p->stop(); }},       {"seek", [](P p) { return p->seek(0.5); }},
        {"frameStep", [](P p) { return p->frameStep(); }},
        {"getPosition", [&](P p) { return p->getPosition(&fraction); }},
    };
    for (const auto& [name, call] : beforeOpen) EXPECT_EQ(call(player.get()),
                                                          CORVANE_MFP_E_FAILED) << name << " before open";
    EXPECT_EQ(fraction, -3);
    ASSERT_EQ(player->getState(&state), 0);
    EXPECT_EQ(state, 0) << "empty";
    pumpFor(200);
    EXPECT_EQ(listener.count(), 0u);

    ASSERT_EQ(player->close(), 0);
    EXPECT_EQ(player->close(), 0) << "double close";
    EXPECT_EQ(player->play(), 0) << "play after close";
    EXPECT_EQ(player->seek(0.5), 0) << "seek after close";
    EXPECT_EQ(player->open(widen(clip).c_str()), CORVANE_MFP_OPEN_E_FAILED) << "open after close";
    pumpFor(200);
    EXPECT_EQ(listener.count(), 0u);

    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    ASSERT_EQ(player->open(widen(clip).c_str()), 0);
    EXPECT_TRUE(pumpUntil([&] { return listener.has(11); }, 15000));
}

// No listener, and a window value beyond any X11 id: the item plays to its
// end without anyone to tell, and without a picture.
TEST_F(PlayerBadInput, AMissingListenerOrAGarbageWindowStillPlays) {
    struct Case {
        const char* name;
        HWND window;
        bool withListener;
    };
    playertest::Window window(320, 180);
    const Case cases[] = {
        {"no listener", window.handle(), false},
        {"a window value beyond 32 bits", reinterpret_cast<HWND>(uintptr_t(0xDEADBEEFCAFEull)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        PlayerPtr player(CreateInstance());
        int32_t made = player->init(c.window, c.withListener ? &listener : nullptr);
        ASSERT_TRUE(made == 0 || made == CORVANE_MFP_INIT_E_NO_PLAYER) << made;
        if (made != 0) continue;
        ASSERT_EQ(player->open(widen(clip).c_str()), 0);
        int32_t state = 0;
        EXPECT_TRUE(pumpUntil([&] { return player->getState(&state) == 0 && state == 1 && (!c.withListener || listener.has(11)); },
                              15000))
            << "state " << state;
    }
}

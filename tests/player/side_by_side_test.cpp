// Players side by side in one process, each with its own sound: on one
// thread and on a thread each, on SDL's dummy output (what a machine
// without a sound device gets) and its disk output. Each plays its clip in
// about the clip's time, however many play beside it; none waits in
// "playing" at position 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "player_host.h"

namespace playertest {
namespace {

constexpr double kClipSeconds = 1.0;
constexpr int kPlayed = 0, kEnded = 11;

struct PlayerDeleter {
    void operator()(corvane_impl::MFPInterface* p) const { p->release(); }
};
using PlayerPtr = std::unique_ptr<corvane_impl::MFPInterface, PlayerDeleter>;

// One player and what it heard.
struct Seat {
    Listener listener;
    PlayerPtr player{CreateInstance()};
};

bool heardItsEnd(const Seat& seat) { return seat.listener.has(kEnded) || seat.listener.has(-1000); }

// Seconds from the player's play event to its end event; -1 when either is
// missing.
double playedFor(const Seat& seat) {
    Clock::time_point started{}, ended{};
    for (const Heard& h : seat.listener.heard()) {
        if (h.type == kPlayed && started == Clock::time_point{}) started = h.at;
        if (h.type == kEnded) ended = h.at;
    }
    if (started == Clock::time_point{} || ended == Clock::time_point{}) return -1;
    return std::chrono::duration<double>(ended - started).count();
}

// What a player that did not end well is doing.
std::string describe(const Seat& seat) {
    std::ostringstream out;
    int32_t state = -1;
    double position = -1;
    seat.player->getState(&state);
    seat.player->getPosition(&position);
    out << "state " << state << ", position " << position << ", events";
    for (const Heard& h : seat.listener.heard()) out << ' ' << h.type;
    return out.str();
}

// Opens (and so, with auto-play, plays) the clip on every seat, then pumps
// this thread's messages until all ended.
void playAll(std::vector<std::unique_ptr<Seat>>& seats, const std::string& clip) {
    for (auto& seat : seats) {
        ASSERT_EQ(seat->player->init(nullptr, &seat->listener), 0);
        ASSERT_EQ(seat->player->open(testsupport::widen(clip).c_str()), 0);
    }
    pumpUntil(
        [&] {
            for (const auto& seat : seats)
                if (!heardItsEnd(*seat)) return false;
            return true;
        },
        int(kClipSeconds * 1000) * 4 + 10000);
}

void expectEachPlayedInTime(const std::vector<std::unique_ptr<Seat>>& seats) {
    for (size_t i = 0; i < seats.size(); ++i) {
        SCOPED_TRACE("player " + std::to_string(i));
        const Seat& seat = *seats[i];
        EXPECT_FALSE(seat.listener.has(-1000)) << describe(seat);
        double seconds = playedFor(seat);
        EXPECT_GT(seconds, 0.0) << "did not play to its end: " << describe(seat);
        EXPECT_LE(seconds, 1.5 * kClipSeconds) << describe(seat);
    }
}

class PlayersSideBySide : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // SDL takes its driver when its sound starts, which is when the
        // first player of a test opens its sound.
        setenv("SDL_AUDIODRIVER", GetParam(), 1);
        setenv("SDL_DISKAUDIOFILE", scratch.file("sound.raw").c_str(), 1);
        clip = scratch.file("clip.mp4");
        std::string arguments = fixtures::pictures("64x48", 25, kClipSeconds) + " " +
                                fixtures::tone(kClipSeconds, 48000) +
                                " -ac 2 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k";
        ASSERT_TRUE(fixtures::make(clip, arguments)) << arguments;
    }
    testsupport::ScratchDir scratch{"side-by-side"};
    std::string clip;
};

TEST_P(PlayersSideBySide, SixteenOnOneThreadEachPlayInTheClipsTime) {
    std::vector<std::unique_ptr<Seat>> seats;
    for (int i = 0; i < 16; ++i) seats.push_back(std::make_unique<Seat>());
    playAll(seats, clip);
    if (HasFatalFailure()) return;
    expectEachPlayedInTime(seats);
}

TEST_P(PlayersSideBySide, FourOnFourThreadsEachPlayInTheClipsTime) {
    std::vector<std::vector<std::unique_ptr<Seat>>> groups(4);
    std::vector<std::thread> hosts;
    for (auto& group : groups)
        hosts.emplace_back([&] {
            group.push_back(std::make_unique<Seat>());
            playAll(group, clip);
            expectEachPlayedInTime(group);
            group.clear();  // released on the thread that made it
        });
    for (std::thread& host : hosts) host.join();
}

INSTANTIATE_TEST_SUITE_P(Outputs, PlayersSideBySide, ::testing::Values("dummy", "disk"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace playertest

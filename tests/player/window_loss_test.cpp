// A host destroys its window while the player draws into it. Xlib's default
// error handler would end the process on the errors that follow; the
// player takes those about its window, reports an error and stops drawing,
// and leaves every other X error to the handler the host installed.
//
// A program of its own: the host's handler must be in place before the
// first player of the process installs the player's, and the run with
// Xlib's default handler gets a fresh process.
#include <atomic>

#include "player_fixture.h"  // gtest before Xlib, whose macros clash with it

namespace playertest {
namespace {

std::atomic<int> hostHandlerCalls{0};
std::atomic<unsigned long> hostHandlerResource{0};

int hostHandler(Display*, XErrorEvent* error) {
    hostHandlerResource = error->resourceid;
    ++hostHandlerCalls;
    return 0;
}

constexpr int32_t kWindowLost = static_cast<int32_t>(0x80070578);  // ERROR_INVALID_WINDOW_HANDLE

// Plays a clip into a window, destroys the window half a second in and
// waits for what the listener hears.
class WindowLoss : public PlayerTest {
protected:
    void playThenDestroyWindow() {
        std::string clip = makeClip("drawn.mp4", 4, "320x240");
        Window window(320, 240);
        PlayerPtr player(CreateInstance());
        ASSERT_EQ(player->init(window.handle(), &listener), 0);
        ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
        ASSERT_TRUE(pumpUntil([&] { return listener.has(0); }, 5000)) << "no play event";
        pumpFor(500);
        window.destroy();
        ASSERT_TRUE(pumpUntil([&] { return listener.has(-1000); }, 5000)) << "the lost window was not reported";
        EXPECT_EQ(listener.heard().back().hr, kWindowLost);
        pumpFor(300);
        int32_t state = -1;
        ASSERT_EQ(player->getState(&state), 0);
        EXPECT_EQ(state, 1) << "playback goes on without its window";
        EXPECT_EQ(player->close(), 0);
    }
    Listener listener;
};

// With Xlib's default handler, which exits on the first error: in a fresh
// process of its own, which must live on.
TEST_F(WindowLoss, WithXlibsDefaultHandlerTheHostLivesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            playThenDestroyWindow();
            std::exit(::testing::Test::HasFailure() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// With a handler of the host's: errors about the player's window stay with
// the player, the host's own errors still reach the host.
TEST_F(WindowLoss, TheHostsOwnHandlerStillHearsTheHostsErrors) {
    XSetErrorHandler(&hostHandler);
    playThenDestroyWindow();
    EXPECT_EQ(hostHandlerCalls.load(), 0) << "errors about the player's window reached the host";

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    constexpr unsigned long kNoSuchWindow = 0x3fffff1;
    XMapWindow(display, kNoSuchWindow);
    XSync(display, False);
    XCloseDisplay(display);
    EXPECT_EQ(hostHandlerCalls.load(), 1);
    EXPECT_EQ(hostHandlerResource.load(), kNoSuchWindow);
}

}  // namespace
}  // namespace playertest

// The picture fitted into the window as a user sees it: display aspect
// kept (pixel aspect and rotation applied), black bars, never stretched,
// drawn again when the window changes size.
#include <cmath>

#include "player_fixture.h"

namespace playertest {
namespace {

struct Fit {
    int width, height, x, y;
};

// The largest rectangle of the display aspect that fits, centred.
Fit fitInto(double displayWidth, double displayHeight, int windowWidth, int windowHeight) {
    double scale = std::min(windowWidth / displayWidth, windowHeight / displayHeight);
    int w = std::min(windowWidth, static_cast<int>(displayWidth * scale + 0.5));
    int h = std::min(windowHeight, static_cast<int>(displayHeight * scale + 0.5));
    return {w, h, (windowWidth - w) / 2, (windowHeight - h) / 2};
}

struct GeometryCase {
    const char* name;
    const char* size;        // stored picture
    const char* extra;       // ffmpeg options of the encoding
    const char* tags;        // written by a stream copy
    double displayWidth;     // upright, with the pixel aspect applied
    double displayHeight;
    int windowWidth, windowHeight;
};

class Geometry : public PlayerTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(Geometry, PictureFillsTheWindowWithItsAspectAndBlackBars) {
    const GeometryCase& c = GetParam();
    std::string clip = makeClip("geometry.mp4", 1, c.size, c.extra, c.tags);
    Window window(c.windowWidth, c.windowHeight);
    Listener listener;
    PlayerPtr player(CreateInstance());
    player->setAutoPlay(false);
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return listener.has(6); }, 5000));
    ASSERT_EQ(player->seek(0.4), 0);  // stopped: shows frame 10 through a frame step
    ASSERT_TRUE(pumpUntil([&] { return listener.has(7); }, 5000));
    pumpFor(200);

    // ffmpeg turns the picture upright itself (its display matrix), then
    // the reference is scaled and padded as the window should show it.
    auto reference = [&](int ww, int wh) {
        Fit f = fitInto(c.displayWidth, c.displayHeight, ww, wh);
        return "scale=" + std::to_string(f.width) + ":" + std::to_string(f.height) + ",setsar=1,pad=" +
               std::to_string(ww) + ":" + std::to_string(wh) + ":" + std::to_string(f.x) + ":" +
               std::to_string(f.y) + ":black";
    };
    double psnr = bestPsnrAround(window, clip, 10, 0, reference(c.windowWidth, c.windowHeight));
    std::cout << c.name << ": PSNR " << psnr << " dB\n";
    EXPECT_GE(psnr, 25.0);

    // A larger window of another shape: drawn again, fitted again.
    window.resize(c.windowWidth + 160, c.windowHeight + 120);
    pumpFor(400);
    double resized = bestPsnrAround(window, clip, 10, 0, reference(window.width(), window.height()));
    std::cout << c.name << " resized: PSNR " << resized << " dB\n";
    EXPECT_GE(resized, 25.0);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Geometry,
    ::testing::Values(
        GeometryCase{"wide picture, taller window", "640x360", "", "", 640, 360, 640, 480},
        GeometryCase{"pixels twice as wide", "320x360", "-vf setsar=2/1", "", 640, 360, 640, 360},
        GeometryCase{"turned a quarter", "640x360", "", "-metadata:s:v:0 rotate=90", 360, 640, 640, 360},
        GeometryCase{"turned half", "640x360", "", "-metadata:s:v:0 rotate=180", 640, 360, 480, 360},
        GeometryCase{"turned three quarters", "480x270", "", "-metadata:s:v:0 rotate=270", 270, 480, 400, 400},
        GeometryCase{"odd size, narrow window", "318x238", "", "", 318, 238, 200, 400}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace playertest

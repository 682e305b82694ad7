// The player's window shows HDR (HLG, PQ) and wide-gamut sources with the
// colours of the SDR pictures they were made from; SDR sources keep theirs.
#include <iostream>

#include "common/colour_judge.h"
#include "player_fixture.h"

namespace playertest {
namespace {

TEST_F(PlayerTest, EverySourceIsShownWithTheOriginalsColours) {
    constexpr int kWidth = 640, kHeight = 360;
    const std::string originalClip = scratch.file("original.mp4");
    ASSERT_TRUE(colourjudge::makeBars(originalClip, colourjudge::encodings().front(), "1280x720", 1));
    const std::vector<uint8_t> original = colourjudge::decodeRgb(originalClip, kWidth, kHeight);
    ASSERT_FALSE(original.empty());
    Window window(kWidth, kHeight);
    for (const colourjudge::Encoding& encoding : colourjudge::encodings()) {
        SCOPED_TRACE(encoding.name);
        const std::string clip = scratch.file(std::string(encoding.name) + ".mp4");
        ASSERT_TRUE(colourjudge::makeBars(clip, encoding, "1280x720", 1));
        Listener listener;
        PlayerPtr player(CreateInstance());
        player->setAutoPlay(false);
        ASSERT_EQ(player->init(window.handle(), &listener), 0);
        ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
        ASSERT_TRUE(pumpUntil([&] { return listener.has(6); }, 5000));
        ASSERT_EQ(player->seek(0.4), 0);  // stopped: the picture comes through a frame step
        ASSERT_TRUE(pumpUntil([&] { return listener.has(7); }, 5000));
        pumpFor(200);
        const colourjudge::Figures figures = colourjudge::compare(original, window.capture());
        std::cout << encoding.name << ": " << figures << "\n";
        EXPECT_TRUE(colourjudge::keepsColours(figures)) << figures;
        player->close();
    }
}

}  // namespace
}  // namespace playertest

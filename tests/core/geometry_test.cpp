/*
 * Checks the size and bit rate calculations against tables of exact results, where a row holds the
 * inputs and the values expected from them. The rows have no names, so a failure message prints
 * the inputs instead. Rounding is pinned along with the rules, and a separate test covers refused
 * input.
 */
#include <gtest/gtest.h>

#include "core/geometry.h"

struct AlignCase {
    VideoSize in, out;
};
TEST(AlignSizeTo16, RoundsEachSideUpToSixteen) {
    // Multiples of 16 stay as they are, 0 included, while 17 becomes 32 and 33 becomes 48.
    const AlignCase cases[] = {
        {{1920, 1080}, {1920, 1088}}, {{16, 0}, {16, 0}},   {{17, 33}, {32, 48}},
        {{1, 16}, {16, 16}},          {{360, 0}, {368, 0}}, {{320, 180}, {320, 192}},
    };
    for (const auto& c : cases) {
        VideoSize got = alignSizeTo16(c.in);
        EXPECT_EQ(got.width, c.out.width) << c.in.width << "x" << c.in.height;
        EXPECT_EQ(got.height, c.out.height) << c.in.width << "x" << c.in.height;
    }
}

struct FitCase {
    int32_t rotation, sw, sh, bw, bh, ow, oh;
};
TEST(FitSizeToBox, KeepsAspectNeverEnlargesAndHonoursQuarterTurns) {
    // A zero box side sets no limit. In the first 90 row the source counts as 1080x1920; 1920/720
    // exceeds 1080/1280, so the height decides and the width is 1080 * 720 / 1920 = 405.
    const FitCase cases[] = {
        {0, 1920, 1080, 1280, 720, 1280, 720},    // equal ratios take the height branch
        {0, 1280, 1024, 1280, 720, 900, 720},
        {90, 1920, 1080, 1280, 720, 405, 720},
        {270, 1080, 1920, 1280, 1280, 1280, 720},
        {0, 640, 480, 0, 0, 640, 480},
        {0, 1000, 563, 1280, 720, 1000, 563},     // no enlargement, odd height kept
        {0, 1920, 1080, 1280, 1280, 1280, 720},
        {0, 1080, 1920, 1280, 1280, 720, 1280},
        {0, 1920, 1200, 1280, 720, 1152, 720},
        {180, 1920, 1080, 1280, 720, 1280, 720},  // only 90 and 270 swap
        {45, 1080, 1920, 1280, 720, 405, 720},
        {0, 1440, 810, 320, 180, 320, 180},
        {0, 1920, 1080, 200, 200, 200, 112},
        {90, 1920, 1080, 0, 0, 1080, 1920},
    };
    for (const auto& c : cases) {
        // No row expects -1, so a call that returns 0 without writing the size still fails.
        VideoSize got{-1, -1};
        EXPECT_EQ(fitSizeToBox(c.rotation, c.sw, c.sh, c.bw, c.bh, &got), 0);
        EXPECT_EQ(got.width, c.ow) << c.rotation << " " << c.sw << "x" << c.sh << " in " << c.bw << "x" << c.bh;
        EXPECT_EQ(got.height, c.oh) << c.rotation << " " << c.sw << "x" << c.sh << " in " << c.bw << "x" << c.bh;
    }
}

TEST(FitSizeToBox, RefusesEmptySources) {
    // Starts at 7 so that the zero width below proves the refused call wrote it.
    VideoSize got{7, 7};
    EXPECT_NE(fitSizeToBox(0, 0, 720, 1280, 720, &got), 0);
    EXPECT_EQ(got.width, 0);
    EXPECT_NE(fitSizeToBox(90, 1280, -4, 1280, 720, &got), 0);
}

struct BitrateCase {
    int32_t w, h;
    float rate;
    int32_t bitrate;
};
TEST(ComputeTargetBitrate, MatchesTheRuleExactly) {
    // At 1280x720 the results follow the square root of the rate: 1800000 * sqrt(25 / 30) is
    // 1643167.67, and the fraction is dropped.
    const BitrateCase cases[] = {
        {1280, 720, 30.0f, 1800000}, {1280, 720, 15.0f, 1272792}, {1280, 720, 25.0f, 1643167},
        {640, 480, 30.0f, 780694},   {640, 360, 30.0f, 636396},   {1920, 1080, 30.0f, 3526299},
        {1280, 720, 30000.0f / 1001.0f, 1799100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(computeTargetBitrate(c.w, c.h, c.rate), c.bitrate) << c.w << "x" << c.h << "@" << c.rate;
}

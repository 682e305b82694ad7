// The corpus test's measure of whether an output follows its source, on
// made-up picture sequences: it must tell a frozen or reversed picture from
// one that follows, and must not punish a still scene or a coder's noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "pictures.h"

namespace {

using corpus::Picture;

constexpr size_t kBytes = static_cast<size_t>(corpus::kSmallWidth) * corpus::kSmallHeight;

// A bright square moving across a grey picture, one step a frame.
Picture movingSquare(int frame) {
    Picture picture(kBytes, 100);
    int left = (frame * 3) % (corpus::kSmallWidth - 20);
    for (int y = 30; y < 60; ++y)
        for (int x = left; x < left + 20; ++x) picture[static_cast<size_t>(y) * corpus::kSmallWidth + x] = 230;
    return picture;
}

Picture withNoise(Picture picture, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (uint8_t& sample : picture) sample = static_cast<uint8_t>(std::clamp(sample + noise(random), 0, 255));
    return picture;
}

std::vector<Picture> sequence(int count, const std::function<Picture(int)>& make) {
    std::vector<Picture> pictures;
    for (int i = 0; i < count; ++i) pictures.push_back(make(i));
    return pictures;
}

struct FollowCase {
    const char* name;
    std::function<Picture(int)> output;
    bool follows;
};

TEST(FollowMeasure, TellsAPictureThatFollowsFromOneThatDoesNot) {
    const std::vector<Picture> source = sequence(60, movingSquare);
    const std::vector<FollowCase> cases = {
        {"the same pictures with a coder's noise", [](int i) { return withNoise(movingSquare(i), i); }, true},
        {"one frame late", [](int i) { return movingSquare(std::max(0, i - 1)); }, true},
        {"frozen after the first second", [](int i) { return movingSquare(std::min(i, 29) % 2); }, false},
        {"the first picture throughout", [](int) { return movingSquare(0); }, false},
        {"played backwards", [](int i) { return movingSquare(59 - i); }, false},
        {"another picture altogether", [](int) { return Picture(kBytes, 20); }, false},
    };
    for (const FollowCase& c : cases) {
        corpus::FollowResult result = corpus::followSource(source, sequence(60, c.output));
        EXPECT_EQ(result.fraction() >= 0.9, c.follows)
            << c.name << ": " << result.appeared << " of " << result.sourcePictures << " shown";
    }
}

TEST(FollowMeasure, AStillSceneIsShownInFullAndRepeatsCountOnce) {
    // 15 pictures a second brought to 30: each picture twice in the source.
    const std::vector<Picture> source = sequence(60, [](int i) { return movingSquare(i / 2); });
    corpus::FollowResult moving = corpus::followSource(source, source);
    EXPECT_EQ(moving.sourcePictures, 30u);
    EXPECT_EQ(moving.appeared, 30u);

    const std::vector<Picture> still = sequence(60, [](int i) { return withNoise(Picture(kBytes, 16), i); });
    EXPECT_GE(corpus::followSource(still, sequence(60, [](int) { return Picture(kBytes, 16); })).fraction(), 0.9);
}

}  // namespace

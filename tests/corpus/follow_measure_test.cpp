// The corpus test's measure of which source picture each output frame
// shows, on made-up picture sequences: it must find a picture shown a frame
// early or late, frozen or reversed, and must not punish a coder's noise,
// a still scene or a slot on the midpoint between two source pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "pictures.h"

namespace {

using corpus::Picture;

constexpr size_t kBytes = static_cast<size_t>(corpus::kSmallWidth) * corpus::kSmallHeight;
constexpr double kSlot = 1001.0 / 30000;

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

// `count` pictures, picture k at k * `step` seconds.
corpus::TimedPictures timed(int count, double step, const std::function<Picture(int)>& make) {
    corpus::TimedPictures pictures;
    for (int k = 0; k < count; ++k) {
        pictures.pictures.push_back(make(k));
        pictures.seconds.push_back(k * step);
    }
    return pictures;
}

bool follows(const corpus::FrameChoice& choice) { return choice.mismatched == 0 && choice.unmatched * 10 <= choice.outputs; }

struct ChoiceCase {
    const char* name;
    double sourceStep;  // seconds between source pictures
    std::function<Picture(int)> output;  // output frame i (at i slots)
    bool follows;
};

TEST(FrameChoiceMeasure, TellsThePictureOfEachTimeFromAnyOther) {
    const double sixtieth = 1.0 / 60, slot = kSlot;
    const std::vector<ChoiceCase> cases = {
        {"the same pictures with a coder's noise", slot, [](int i) { return withNoise(movingSquare(i), i); }, true},
        {"one frame late", slot, [](int i) { return movingSquare(std::max(0, i - 1)); }, false},
        {"one frame early", slot, [](int i) { return movingSquare(i + 1); }, false},
        {"frozen after the first second", slot, [](int i) { return movingSquare(std::min(i, 29)); }, false},
        {"the first picture throughout", slot, [](int) { return movingSquare(0); }, false},
        {"played backwards", slot, [](int i) { return movingSquare(59 - i); }, false},
        {"another picture altogether", slot, [](int) { return Picture(kBytes, 20); }, false},
        // Twice the rate: the picture at each slot's time, not the later one
        // of each pair that ffmpeg's fps filter shows, 17 ms late.
        {"sixty a second, the picture of each time", sixtieth, [](int i) { return movingSquare(2 * i); }, true},
        {"sixty a second, the later of each pair", sixtieth, [](int i) { return movingSquare(2 * i + 1); }, false},
        {"sixty a second, three pictures behind", sixtieth, [](int i) { return movingSquare(std::max(0, 2 * i - 2)); },
         false},
    };
    for (const ChoiceCase& c : cases) {
        const corpus::TimedPictures source = timed(c.sourceStep == slot ? 61 : 122, c.sourceStep, movingSquare);
        const corpus::FrameChoice choice = corpus::judgeFrameChoice(source, timed(60, slot, c.output));
        EXPECT_EQ(follows(choice), c.follows) << c.name << ": " << choice.agreeing << " agree, " << choice.mismatched
                                              << " mismatched, " << choice.unmatched << " unmatched";
    }
}

TEST(FrameChoiceMeasure, NamesTheFirstMismatchAndTheChoiceByTime) {
    const corpus::TimedPictures source = timed(61, kSlot, movingSquare);
    const corpus::FrameChoice late =
        corpus::judgeFrameChoice(source, timed(60, kSlot, [](int i) { return movingSquare(std::max(0, i - 1)); }));
    ASSERT_FALSE(late.firstMismatches.empty());
    EXPECT_EQ(late.firstMismatches[0].output, 1u);
    EXPECT_EQ(late.firstMismatches[0].shown, 0u);
    EXPECT_EQ(late.firstMismatches[0].expectedFirst, 1u);
}

TEST(FrameChoiceMeasure, BoundaryTimesAndStillScenesGoEitherWay) {
    // A source at exactly half the output rate puts every other slot on the
    // midpoint between two pictures: either neighbour is its picture.
    const double slot = 1.0 / 30;
    const corpus::TimedPictures source = timed(32, 2 * slot, movingSquare);
    for (int offset : {0, 1})
        EXPECT_TRUE(follows(corpus::judgeFrameChoice(source, timed(60, slot, [&](int i) { return movingSquare((i + offset) / 2); }))))
            << "picture (i+" << offset << ")/2";

    const corpus::TimedPictures still = timed(61, kSlot, [](int i) { return withNoise(Picture(kBytes, 16), i); });
    const corpus::FrameChoice choice =
        corpus::judgeFrameChoice(still, timed(60, kSlot, [](int) { return Picture(kBytes, 16); }));
    EXPECT_TRUE(follows(choice));
    EXPECT_EQ(choice.agreeing + choice.ambiguous, 60u);
}

TEST(FrameChoiceMeasure, NothingIsJudgedBeforeTheFirstPictureIsDue) {
    // Pictures from 0.3 s on; a window seen before then shows nothing yet.
    corpus::TimedPictures source = timed(30, kSlot, movingSquare);
    for (double& time : source.seconds) time += 0.3;
    std::vector<Picture> seen;
    std::vector<corpus::ShownAt> when;
    for (int i = 0; i < 20; ++i) {
        double moment = i * kSlot;
        int due = moment < 0.3 ? -1 : static_cast<int>((moment - 0.3) / kSlot + 1e-9);
        seen.push_back(due < 0 ? Picture(kBytes, 0) : movingSquare(due));
        when.push_back({moment, moment - 0.001, moment + 0.001});
    }
    const corpus::FrameChoice choice = corpus::judgeShown(source, seen, when);
    EXPECT_EQ(choice.beforeFirst, 9u);
    EXPECT_EQ(choice.agreeing, 11u);
    EXPECT_EQ(choice.mismatched + choice.unmatched, 0u);
}

}  // namespace

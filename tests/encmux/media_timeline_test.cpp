// The timeline's rules at their edges: the audio resynchronisation
// threshold, trimming, video frames on their grid, and clock jumps that must move
// both streams alike.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "encmux/media_timeline.h"

namespace {
constexpr int64_t kMs = 10000;          // 100-ns units per millisecond
constexpr int64_t kFrame = 333333;      // 30 frames per second
constexpr int64_t kBlock = 960;         // samples: 20 ms at 48 kHz

// One push: a video frame, or an audio block of `samples`, stamped `ms`,
// and where it must land (for audio: silence before it, samples trimmed
// off it, the time of its first kept sample).
struct Step {
    bool video;
    int64_t ms;
    int64_t expectedTime;
    int64_t silence = 0, trim = 0, samples = kBlock;
};

struct TimelineCase {
    const char* name;
    std::vector<Step> steps;
};

const TimelineCase kCases[] = {
    {"audio_within_threshold_follows_samples",
     {{false, 0, 0}, {false, 20 + 100, 20 * kMs}, {false, 40 - 100, 40 * kMs}}},
    {"audio_gap_past_threshold_is_silence", {{false, 0, 0}, {false, 20 + 101, 121 * kMs, 101 * 48}}},
    {"audio_overlap_past_threshold_is_trimmed",
     {{false, 0, 0}, {false, 20 - 150, 20 * kMs, 0, 150 * 48, 200 * 48}, {false, 70, 70 * kMs}}},
    {"audio_block_inside_overlap_is_dropped",
     {{false, 0, 0}, {false, 500, 500 * kMs, 480 * 48}, {false, 100, 0, 0, kBlock}, {false, 540, 520 * kMs}}},
    // Video frames take the slot of a steady clock nearest their stamp.
    {"video_jitter_stays_on_the_grid",
     {{true, 0, 0}, {true, 43, kFrame}, {true, 57, 2 * kFrame}, {true, 110, 3 * kFrame}, {true, 124, 4 * kFrame}}},
    {"video_repeat_takes_the_next_slot", {{true, 0, 0}, {true, 33, kFrame}, {true, 33, 2 * kFrame}}},
    {"video_backwards_takes_the_next_slot", {{true, 0, 0}, {true, 300, 9 * kFrame}, {true, 250, 10 * kFrame}}},
    {"video_first_stamp_repeated_stays_a_frame_late",
     {{true, 0, 0}, {true, 0, kFrame}, {true, 33, 2 * kFrame}, {true, 67, 3 * kFrame}, {true, 100, 4 * kFrame}}},
    // A clock that stands still: slots until the picture would be 100 ms
    // behind it, then a millisecond apart.
    {"video_frozen_clock_steps_a_millisecond",
     {{true, 0, 0}, {true, 0, kFrame}, {true, 0, 2 * kFrame}, {true, 0, 3 * kFrame}, {true, 0, 3 * kFrame + kMs},
      {true, 0, 3 * kFrame + 2 * kMs}}},
    // The same hour-long jump on both clocks: both continue where they were.
    {"clock_jump_ahead_moves_both_streams",
     {{true, 0, 0},
      {false, 0, 0},
      {true, 3600033, kFrame},  // one frame on
      {false, 3600020, 20 * kMs},
      {true, 3600066, 2 * kFrame}}},
    {"clock_jump_back_moves_both_streams",
     {{false, 5000, 5000 * kMs},
      {true, 5000, 5000 * kMs},
      {false, 20, 5020 * kMs},
      {true, 33, 5000 * kMs + kFrame},
      {false, 40, 5040 * kMs}}},
    // A clock counting since boot: the file starts at zero, both streams
    // alike; a start a few seconds in is kept.
    {"first_stamp_an_hour_in_starts_at_zero", {{true, 3600000, 0}, {false, 3600020, 20 * kMs}}},
    {"first_stamp_seconds_in_is_kept", {{false, 5000, 5000 * kMs}, {true, 5040, 5040 * kMs}}},
    // Ahead by less than the jump limit: a pause, kept as a gap.
    {"nine_second_pause_is_a_gap", {{true, 0, 0}, {true, 9000, 270 * kFrame}}},
};

class TimelineRules : public ::testing::TestWithParam<TimelineCase> {};
}  // namespace

TEST_P(TimelineRules, PlaceEachPush) {
    MediaTimeline timeline;
    timeline.setFrameDuration(kFrame);
    timeline.setSampleRate(48000);
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(index++);
        if (step.video) {
            int64_t time = -1;
            ASSERT_TRUE(timeline.placeVideoFrame(step.ms, time));
            EXPECT_EQ(time, step.expectedTime);
            continue;
        }
        MediaTimeline::AudioPlacement placement;
        ASSERT_TRUE(timeline.placeAudioBlock(step.ms, step.samples, placement));
        EXPECT_EQ(placement.silence, step.silence);
        EXPECT_EQ(placement.trim, step.trim);
        if (placement.trim < step.samples) {
            EXPECT_EQ(placement.blockTime, step.expectedTime);
        }
        timeline.commitAudioBlock(placement, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimelineRules, StampsWithoutAMediaTimeAreRefusedAndChangeNothing) {
    MediaTimeline timeline;
    timeline.setFrameDuration(kFrame);
    timeline.setSampleRate(48000);
    int64_t time = 0;
    MediaTimeline::AudioPlacement placement;
    ASSERT_TRUE(timeline.placeVideoFrame(0, time));
    for (int64_t ms : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        EXPECT_FALSE(timeline.placeVideoFrame(ms, time));
        EXPECT_FALSE(timeline.placeAudioBlock(ms, kBlock, placement));
    }
    ASSERT_TRUE(timeline.placeVideoFrame(33, time));
    EXPECT_EQ(time, kFrame);
}

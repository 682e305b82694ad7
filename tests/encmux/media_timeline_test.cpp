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
    bool held = false;
};

struct TimelineCase {
    const char* name;
    std::vector<Step> steps;
};

// A step marked `held` is placed only when the next audio step (or the
// end) says whether its stamp was a glitch; its expectations hold then.
const TimelineCase kCases[] = {
    {"audio_within_threshold_follows_samples",
     {{false, 0, 0}, {false, 20 + 100, 20 * kMs}, {false, 40 - 100, 40 * kMs}}},
    {"audio_gap_past_threshold_is_silence_once_the_next_block_follows",
     {{false, 0, 0}, {false, 20 + 101, 121 * kMs, 101 * 48, 0, kBlock, true}, {false, 141, 141 * kMs}}},
    {"audio_overlap_past_threshold_is_trimmed_once_the_next_block_follows",
     {{false, 0, 0}, {false, 20 - 150, 20 * kMs, 0, 150 * 48, 200 * 48, true}, {false, 70, 70 * kMs}}},
    {"audio_block_inside_overlap_is_dropped",
     {{false, 0, 0, 0, 0, 10 * kBlock}, {false, 200, 200 * kMs}, {false, 100, 0, 0, kBlock, kBlock, true},
      {false, 120, 220 * kMs}}},
    // One stamp far off, forward or back, then the clock as before: on the
    // sample clock, as is a held block at the end.
    {"audio_glitch_stays_on_the_sample_clock",
     {{false, 0, 0}, {false, 9020, 20 * kMs, 0, 0, kBlock, true}, {false, 40, 40 * kMs},
      {false, -4940, 60 * kMs, 0, 0, kBlock, true}, {false, 80, 80 * kMs}, {false, 9100, 100 * kMs, 0, 0, kBlock, true}}},
    // Stamps that stand still: no block follows on from another.
    {"audio_stuck_stamps_stay_on_the_sample_clock",
     {{false, 0, 0}, {false, 0, 20 * kMs}, {false, 0, 40 * kMs}, {false, 0, 60 * kMs}, {false, 0, 80 * kMs},
      {false, 0, 100 * kMs}, {false, 0, 120 * kMs, 0, 0, kBlock, true}, {false, 0, 140 * kMs, 0, 0, kBlock, true},
      {false, 0, 160 * kMs, 0, 0, kBlock, true}}},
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
    {"video_glitch_takes_the_next_slot",
     {{true, 0, 0}, {true, 33, kFrame}, {true, 9067, 2 * kFrame}, {true, 100, 3 * kFrame}, {true, -4867, 4 * kFrame},
      {true, 167, 5 * kFrame}}},
    // The same hour-long jump on both clocks: both continue where they were.
    {"clock_jump_ahead_moves_both_streams",
     {{true, 0, 0},
      {false, 0, 0},
      {true, 3600033, kFrame},  // one frame on
      {false, 3600020, 20 * kMs, 0, 0, kBlock, true},
      {true, 3600066, 2 * kFrame},
      {false, 3600040, 40 * kMs},
      {true, 3600100, 3 * kFrame}}},
    {"clock_jump_back_moves_both_streams",
     {{false, 5000, 0},
      {true, 5000, 0},
      {false, 20, 20 * kMs, 0, 0, kBlock, true},
      {true, 33, kFrame},
      {false, 40, 40 * kMs},
      {true, 66, 2 * kFrame},
      {false, 60, 60 * kMs}}},
    // A step of one stream's clock alone, the other's going on: removed.
    {"picture_clock_step_alone_is_removed",
     {{true, 0, 0}, {false, 0, 0}, {true, 33, kFrame}, {false, 20, 20 * kMs}, {true, 9067, 2 * kFrame},
      {false, 40, 40 * kMs}, {true, 9100, 3 * kFrame}}},
    {"sound_clock_step_alone_is_removed",
     {{true, 0, 0}, {true, 33, kFrame}, {false, 0, 0}, {false, 5020, 20 * kMs, 0, 0, kBlock, true},
      {false, 5040, 40 * kMs}}},
    // Whatever the first stamp, the file starts at zero.
    {"first_stamp_an_hour_in_starts_at_zero", {{true, 3600000, 0}, {false, 3600020, 20 * kMs}}},
    {"first_stamp_seconds_in_starts_at_zero", {{false, 5000, 0}, {true, 5040, 40 * kMs}}},
    // Sound on a clock of its own (since boot against zero) starts with the picture.
    {"sound_on_another_clock_starts_with_the_picture",
     {{true, 123456000, 0}, {true, 123456033, kFrame}, {false, 20, 0}, {false, 40, 20 * kMs}}},
    // Ahead by less than the jump limit, and the next frame follows: a
    // pause, kept as a gap.
    {"nine_second_pause_is_a_gap", {{true, 0, 0}, {true, 9000, kFrame}, {true, 9033, 9033 * kMs}}},
};

class TimelineRules : public ::testing::TestWithParam<TimelineCase> {};
}  // namespace

void expectPlacement(MediaTimeline& timeline, const Step& step, const MediaTimeline::AudioPlacement& placement) {
    EXPECT_EQ(placement.silence, step.silence);
    EXPECT_EQ(placement.trim, step.trim);
    if (placement.trim < step.samples) {
        EXPECT_EQ(placement.blockTime, step.expectedTime);
    }
    timeline.commitAudioBlock(placement, true);
}

TEST_P(TimelineRules, PlaceEachPush) {
    MediaTimeline timeline;
    timeline.setFrameDuration(kFrame);
    timeline.setSampleRate(48000);
    const Step* held = nullptr;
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
        if (timeline.placeHeldAudioBlock(&step.ms, placement)) {
            ASSERT_NE(held, nullptr);
            expectPlacement(timeline, *held, placement);
        }
        ASSERT_TRUE(timeline.placeAudioBlock(step.ms, step.samples, placement));
        EXPECT_EQ(placement.hold, step.held);
        held = placement.hold ? &step : nullptr;
        if (!placement.hold) expectPlacement(timeline, step, placement);
    }
    MediaTimeline::AudioPlacement last;
    if (timeline.placeHeldAudioBlock(nullptr, last)) {
        ASSERT_NE(held, nullptr);
        expectPlacement(timeline, *held, last);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sound that starts before the picture on its clock starts the file; the
// picture waits for it, as it waits with no sound yet.
TEST(TimelineRules, SoundBeforeThePictureMovesThePictureAfterIt) {
    MediaTimeline timeline;
    timeline.setFrameDuration(kFrame);
    timeline.setSampleRate(48000);
    int64_t time = 0, offset = -1;
    ASSERT_TRUE(timeline.placeVideoFrame(10000, time));
    EXPECT_EQ(time, 0);
    EXPECT_FALSE(timeline.fileOffset(offset));
    MediaTimeline::AudioPlacement placement;
    ASSERT_TRUE(timeline.placeAudioBlock(8000, kBlock, placement));
    EXPECT_EQ(placement.blockTime, 0);
    timeline.commitAudioBlock(placement, true);
    ASSERT_TRUE(timeline.fileOffset(offset));
    EXPECT_EQ(offset, 2000 * kMs);
    ASSERT_TRUE(timeline.placeAudioBlock(8020, kBlock, placement));
    EXPECT_EQ(placement.blockTime, 20 * kMs);
}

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

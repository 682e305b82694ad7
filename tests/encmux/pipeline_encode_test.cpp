// Whole files through the pipeline, judged by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "common/test_support.h"
#include "media_fixtures.h"

using namespace testsupport;

namespace {
// Records generated pictures and a tone through the pipeline into an MP4, then checks the file
// with outside tools. Each case sets up only the streams it has, pushes frame 0, then sends the
// remaining frames from the test thread while a second thread sends the audio. After the join and
// release, the checks go from a full decode to the box layout, the stream properties, and last the
// likeness of picture and sound to what was pushed.
struct EncodeCase {
    const char* name;
    int32_t width, height;
    float rate;
    int32_t frames;       // 0: no video
    int32_t sampleRate;   // 0: no audio
    int32_t channels;
    double seconds;
};

// An empty probe answer becomes -1, which lies outside the tolerance of each check here, so a
// missing value fails instead of passing as a number.
double toDouble(const std::string& text) { return text.empty() ? -1 : std::strtod(text.c_str(), nullptr); }

class PipelineEncode : public ::testing::TestWithParam<EncodeCase> {};
}  // namespace

TEST_P(PipelineEncode, MakesAnMp4ThatIndependentToolsAccept) {
    const EncodeCase& c = GetParam();
    ScratchDir dir{"encode"};
    std::string out = dir.file("out.mp4");
    RawVideo video;
    if (c.frames) {
        video = makeTestVideo(dir.path().string(), c.width, c.height, c.rate, c.frames);
        ASSERT_EQ(video.frames, c.frames);
    }
    std::vector<int16_t> tone;
    if (c.sampleRate) tone = makeTone(c.sampleRate, c.channels, c.seconds);

    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    if (c.sampleRate) {
        ASSERT_EQ(p->setAudioFormat(c.sampleRate, c.channels), 0);
    }
    if (c.frames) {
        ASSERT_EQ(p->setVideoFormat(c.width, c.height, c.rate), 0);
        // Frame 0 goes in before the audio thread starts, because audio pushed ahead of the first
        // video frame can be refused when a video format is set.
        ASSERT_EQ(pushFrame(p, video, 0, 0), 0);
    }
    // Video and audio pushed from two threads at once, as hosts do.
    std::thread audio([&] {
        if (c.sampleRate) {
            EXPECT_EQ(pushAudio(p, tone, c.sampleRate, c.channels, 1000), 0);
        }
    });
    // Starts at 1 as frame 0 is already in; an audio-only case has 0 frames and skips the loop.
    for (int32_t i = 1; i < c.frames; ++i) {
        // Rounds each time from the frame index, so errors do not add up: at 30 fps frames 1, 2
        // and 3 get 33, 67 and 100 ms.
        int64_t ms = static_cast<int64_t>(std::llround(i * 1000.0 / c.rate));
        ASSERT_EQ(pushFrame(p, video, i, ms), 0) << "frame " << i;
    }
    // The join must precede release(), after which no call on the pipeline may come.
    audio.join();
    p->release();

    // ffmpeg decodes the whole file and prints only errors, so empty output means none were
    // reported.
    EXPECT_EQ(run("ffmpeg -v error -i " + shellQuote(out) + " -f null - 2>&1").output, "");
    // An ordinary MP4, as players and editors expect: the sample data and
    // free space (the fragments' headers, written while it recorded), then
    // one moov with every sample.
    std::vector<std::string> boxes = topLevelBoxes(out);
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes.front(), "ftyp");
    EXPECT_EQ(boxes.back(), "moov");
    for (size_t i = 1; i + 1 < boxes.size(); ++i)
        EXPECT_TRUE(boxes[i] == "mdat" || boxes[i] == "free") << "box " << i << ": " << boxes[i];
    if (c.frames) {
        EXPECT_EQ(probeStream(out, "v:0", "codec_name"), "h264");
        EXPECT_EQ(probeStream(out, "v:0", "profile"), "High");
        EXPECT_EQ(probeStream(out, "v:0", "width"), std::to_string(c.width));
        EXPECT_EQ(probeStream(out, "v:0", "height"), std::to_string(c.height));
        EXPECT_EQ(countVideoFrames(out), c.frames);
        EXPECT_NEAR(toDouble(probeStream(out, "v:0", "duration")), c.frames / c.rate, 0.05);
        // Only the 1280-wide case has its bitrate checked, within 1.44 to 2.16 Mbit/s; 0 skips the
        // check.
        double expectedBitrate = c.width == 1280 ? 1800000.0 : 0;
        if (expectedBitrate > 0) {
            EXPECT_NEAR(toDouble(probeStream(out, "v:0", "bit_rate")), expectedBitrate, expectedBitrate * 0.2);
        }
        std::string raw = "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(c.width) + "x" +
                          std::to_string(c.height) + " -r " + std::to_string(c.rate);
        // Frames paired by their order, not by millisecond-rounded times.
        EXPECT_GE(psnr(out, dir.file("video.yuv"), "settb=1/1000,setpts=N", "settb=1/1000,setpts=N", "", raw), 35.0);
    }
    if (c.sampleRate) {
        EXPECT_EQ(probeStream(out, "a:0", "codec_name"), "aac");
        EXPECT_EQ(probeStream(out, "a:0", "sample_rate"), std::to_string(c.sampleRate));
        EXPECT_EQ(probeStream(out, "a:0", "channels"), std::to_string(c.channels));
        EXPECT_NEAR(toDouble(probeStream(out, "a:0", "bit_rate")), 128000, 128000 * 0.15);
        // Allows one AAC frame of 1024 samples plus 1 ms: about 22.3 ms at 48000 Hz.
        EXPECT_NEAR(toDouble(probeStream(out, "a:0", "duration")), c.seconds, 1024.0 / c.sampleRate + 1e-3);
        EXPECT_GE(audioSnr(dir.path().string(), out, tone, c.sampleRate, c.channels), 15.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PipelineEncode,
                         ::testing::Values(EncodeCase{"hd_stereo", 1280, 720, 30, 300, 48000, 2, 10.0},
                                           EncodeCase{"sd_mono", 640, 480, 25, 250, 44100, 1, 10.0},
                                           EncodeCase{"video_only", 640, 480, 25, 100, 0, 0, 0},
                                           EncodeCase{"audio_only", 0, 0, 0, 0, 48000, 2, 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

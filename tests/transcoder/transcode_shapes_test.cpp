// What the output looks like for sources of other shapes, rates, stream sets
// and containers: always 1280x720 at 30000/1001, the picture upright and
// undistorted inside black bars.
#include <gtest/gtest.h>

#include "transcode_fixtures.h"

using namespace transcodetest;
using testsupport::probeStream;

TEST(TranscodeShapes, ThePictureKeepsItsDisplayShape) {
    struct Case {
        const char* name;
        const char* source;     // ffmpeg arguments
        const char* reference;  // ffmpeg filters that make the expected 1280x720 picture
    } cases[] = {
        {"four_by_three.mp4", "-f lavfi -i testsrc2=s=640x480:r=30:d=1 -c:v libx264 -pix_fmt yuv420p",
         "scale=960:720:in_color_matrix=bt601:out_color_matrix=bt709,pad=1280:720:160:0:black"},
        // A phone clip stored landscape with a 90-degree display matrix
        // (this ffmpeg writes the matrix when it copies the stream).
        {"portrait.mp4", "-i LANDSCAPE -c copy -metadata:s:v rotate=90", "scale=404:720,pad=1280:720:438:0:black"},
        // PAL 16:9 anamorphic: 720x576 pixels shown as 1024x576.
        {"anamorphic.mp4",
         "-f lavfi -i testsrc2=s=720x576:r=25:d=1 -vf setsar=64/45 -c:v libx264 -pix_fmt yuv420p",
         "scale=1280:720:in_color_matrix=bt601:out_color_matrix=bt709,setsar=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string arguments = c.source;
        if (size_t at = arguments.find("LANDSCAPE"); at != std::string::npos)
            arguments.replace(at, 9, clip("landscape.mp4", "-f lavfi -i testsrc2=s=1280x720:r=30:d=1 -c:v libx264 "
                                                           "-pix_fmt yuv420p"));
        std::string input = clip(c.name, arguments);
        ASSERT_FALSE(input.empty());
        std::string output = scratchFile(std::string("out_") + c.name);
        ASSERT_EQ(transcodeSync(input, output).result, 0);
        EXPECT_EQ(probeStream(output, "v:0", "width"), "1280");
        EXPECT_EQ(probeStream(output, "v:0", "height"), "720");
        EXPECT_EQ(probeStream(output, "v:0", "sample_aspect_ratio"), "1:1");
        // The first pictures match whatever the source's rate; ffmpeg turns
        // the reference upright by the display matrix itself.
        double picture = testsupport::psnr(output, input, "select=eq(n\\,0),setpts=PTS-STARTPTS",
                                           std::string("select=eq(n\\,0),") + c.reference + ",setpts=PTS-STARTPTS");
        RecordProperty(std::string("psnr_") + c.name, std::to_string(picture));
        EXPECT_GE(picture, 30.0);
    }
}

TEST(TranscodeShapes, RatesStreamSetsAndContainers) {
    struct Case {
        const char* name;
        const char* source;
        bool video, audio;
        int frames;  // at 30000/1001 for the clip's length
    } cases[] = {
        {"sixty.mp4", "-f lavfi -i testsrc2=s=640x360:r=60:d=2 -c:v libx264 -pix_fmt yuv420p", true, false, 60},
        {"fifteen.mp4", "-f lavfi -i testsrc2=s=320x240:r=15:d=2 -c:v libx264 -pix_fmt yuv420p", true, false, 60},
        // Variable frame rate: timestamps that wander around 30 fps.
        {"jitter.mkv",
         "-f lavfi -i testsrc2=s=320x240:r=30:d=2 -vf setpts='(N/30+0.008*sin(N*1.7))/TB' -fps_mode passthrough "
         "-c:v libx264 -pix_fmt yuv420p",
         true, false, 60},
        {"audio_only.m4a", "-f lavfi -i sine=f=440:r=48000:d=2 -c:a aac", false, true, 0},
        {"vp9_opus.webm",
         "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 -c:v libvpx-vp9 "
         "-deadline realtime -c:a libopus",
         true, true, 60},
        {"mpeg4_mp3.avi",
         "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=f=440:r=44100:d=2 -c:v mpeg4 -c:a libmp3lame",
         true, true, 60},
        // Broadcast: MPEG-2 video with MPEG-1 Layer II sound in a transport stream.
        {"mpeg2_mp2.ts",
         "-f lavfi -i testsrc2=s=720x576:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 -c:v mpeg2video -c:a mp2",
         true, true, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = clip(c.name, c.source);
        ASSERT_FALSE(input.empty());
        std::string output = scratchFile(std::string("out_") + c.name + ".mp4");
        ASSERT_EQ(transcodeSync(input, output).result, 0);
        EXPECT_EQ(probeStream(output, "v:0", "codec_name"), c.video ? "h264" : "");
        EXPECT_EQ(probeStream(output, "a:0", "codec_name"), c.audio ? "aac" : "");
        if (c.video) {
            EXPECT_EQ(probeStream(output, "v:0", "r_frame_rate"), "30000/1001");
            EXPECT_NEAR(testsupport::countVideoFrames(output), c.frames, 2);
        }
        if (c.audio) {
            EXPECT_EQ(probeStream(output, "a:0", "sample_rate"), "44100");
            EXPECT_NEAR(toneFrequency(output, 0.3, 1.7), 440, 8);
        }
    }
}

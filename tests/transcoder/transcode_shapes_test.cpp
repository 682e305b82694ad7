// What the output looks like for sources of other shapes, rates, stream sets
// and containers: always 1280x720 at 30000/1001, the picture upright and
// undistorted inside black bars.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/display_matrix.h"
#include "transcode_fixtures.h"

using namespace transcodetest;
using testsupport::DisplayMatrix;
using testsupport::probeStream;
using testsupport::setDisplayMatrix;

namespace {

// ffmpeg's own conversion of `input` through `filters` at 30000/1001, each
// frame the source picture nearest its time as the transcoder shows it,
// lossless.
std::string ffmpegConversion(const std::string& input, const std::string& filters) {
    const std::string chain = filters + "," + fixtures::nearestAt30000_1001();
    const std::string name = std::filesystem::path(input).filename().string() + "_" +
                             std::to_string(std::hash<std::string>{}(chain)) + ".mkv";
    return clip("reference_" + name, "-i " + testsupport::shellQuote(input) + " -an -vf " +
                                         testsupport::shellQuote(chain) + " -fps_mode passthrough -c:v ffv1");
}

// Three moments of the output against ffmpeg's own conversion.
double psnrAtThreeMoments(const std::string& output, const std::string& reference) {
    const std::string moments = "select='eq(n\\,3)+eq(n\\,12)+eq(n\\,24)',settb=1/30,setpts=N";
    return testsupport::psnr(output, reference, moments, moments);
}

}  // namespace

TEST(TranscodeShapes, ThePictureKeepsItsDisplayShape) {
    // SD sources are untagged BT.601; the output is BT.709.
    const std::string sd = "in_color_matrix=bt601:out_color_matrix=bt709";
    const std::string stored = fixtures::pictures("320x240", 30, 1) + " -c:v libx264 -pix_fmt yuv420p";
    const std::string portrait = "scale=540:720:" + sd + ",pad=1280:720:370:0:black";
    const std::string landscape = "scale=960:720:" + sd + ",pad=1280:720:160:0:black";
    struct Case {
        std::string name;
        std::string source;     // ffmpeg arguments; BASE is the clip made by `base`
        std::string reference;  // ffmpeg filters that make the expected 1280x720 picture
        std::string base = "";
        DisplayMatrix matrix = {};  // written into the clip's track header
    } cases[] = {
        {"four_by_three.mp4", fixtures::pictures("640x480", 30, 1) + " -c:v libx264 -pix_fmt yuv420p",
         "scale=960:720:" + sd + ",pad=1280:720:160:0:black"},
        // A phone clip stored landscape with a 90-degree display matrix
        // (this ffmpeg writes the matrix when it copies the stream).
        {"portrait.mp4", "-i BASE -c copy -metadata:s:v rotate=90", "scale=404:720,pad=1280:720:438:0:black",
         fixtures::pictures("1280x720", 30, 1) + " -c:v libx264 -pix_fmt yuv420p"},
        // PAL 16:9 anamorphic: 720x576 pixels shown as 1024x576.
        {"anamorphic.mp4", fixtures::pictures("720x576", 25, 1) + " -vf setsar=64/45 -c:v libx264 -pix_fmt yuv420p",
         "scale=1280:720:" + sd + ",setsar=1"},
        // Matrices that mirror as well as turn, as phones and editors write them.
        {"transposed.mp4", "-i BASE -c copy", portrait, stored, {0, 1, 1, 0}},
        {"antitransposed.mp4", "-i BASE -c copy", portrait, stored, {0, -1, -1, 0}},
        {"mirrored.mp4", "-i BASE -c copy", landscape, stored, {-1, 0, 0, 1}},
        {"upside_mirrored.mp4", "-i BASE -c copy", landscape, stored, {1, 0, 0, -1}},
        // The container says square pixels; the codec's own header says
        // otherwise. Readers of the file show the container's (so does the
        // thumbnail).
        {"codec_aspect.mp4", "-i BASE -c copy -bsf:v h264_metadata=sample_aspect_ratio=27/64", landscape,
         fixtures::pictures("320x240", 30, 1) + " -vf setsar=1 -c:v libx264 -pix_fmt yuv420p"},
        // H.263 in 3GP: QCIF with the codec's 12:11 pixels, square in the
        // container; its tag names another codec in AVI's table.
        {"h263.3gp", fixtures::pictures("176x144", 15, 1) + " -c:v h263",
         "scale=880:720:" + sd + ",pad=1280:720:200:0:black"},
        // Small P-frames: NAL units of 256 to 511 bytes, whose length field
        // (00 00 01 xx) looks like a start code.
        // A fast source: each moment shows the picture ffmpeg's conversion
        // shows there.
        {"sixty_fps.mp4", fixtures::pictures("640x360", 60, 1) + " -c:v libx264 -pix_fmt yuv420p",
         "scale=1280:720:" + sd},
        {"small_frames.mp4", fixtures::pictures("320x240", 30, 1) + " -c:v libx264 -b:v 120k -pix_fmt yuv420p",
         landscape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string arguments = c.source;
        if (size_t at = arguments.find("BASE"); at != std::string::npos)
            arguments.replace(at, 4, clip("base_" + c.name, c.base));
        std::string input = clip(c.name, arguments);
        ASSERT_FALSE(input.empty());
        const DisplayMatrix identity;
        if (c.matrix.a != identity.a || c.matrix.b != identity.b || c.matrix.c != identity.c || c.matrix.d != identity.d) {
            ASSERT_TRUE(setDisplayMatrix(input, c.matrix));
        }
        std::string output = scratchFile("out_" + c.name + ".mp4");
        ASSERT_EQ(transcodeSync(input, output).result, 0);
        EXPECT_EQ(probeStream(output, "v:0", "width"), "1280");
        EXPECT_EQ(probeStream(output, "v:0", "height"), "720");
        EXPECT_EQ(probeStream(output, "v:0", "sample_aspect_ratio"), "1:1");
        // ffmpeg turns the reference upright by the display matrix itself.
        double picture = psnrAtThreeMoments(output, ffmpegConversion(input, c.reference));
        RecordProperty("psnr_" + c.name, std::to_string(picture));
        EXPECT_GE(picture, 30.0);
    }
}

// Broadcast and camcorder video: each picture holds two fields taken 1/50 s
// apart, here of a picture that moves sideways fast. Scaled as if
// progressive, every edge combs; deinterlaced first, the output looks as
// ffmpeg's yadif makes it (two good deinterlacers differ by about 31 dB on
// this clip, yadif and bwdif for one).
TEST(TranscodeShapes, InterlacedPicturesAreDeinterlacedBeforeScaling) {
    const std::string fields =
        "-f lavfi -i testsrc2=s=720x576:r=50:d=1,scroll=h=0.01 -vf tinterlace=interleave_top,fieldorder=tff ";
    struct Case {
        const char* name;
        std::string source;
    } cases[] = {
        {"interlaced_mpeg2.ts", fields + "-c:v mpeg2video -b:v 12M -flags +ildct+ilme -top 1"},
        {"interlaced_h264.mp4", fields + "-c:v libx264 -x264opts interlaced=1:tff=1 -flags +ildct+ilme -pix_fmt yuv420p"},
    };
    const std::string fitted = "scale=900:720:in_color_matrix=bt601:out_color_matrix=bt709,pad=1280:720:190:0:black";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = clip(c.name, c.source);
        ASSERT_FALSE(input.empty());
        std::string output = scratchFile(std::string("out_") + c.name + ".mp4");
        ASSERT_EQ(transcodeSync(input, output).result, 0);
        double deinterlaced = psnrAtThreeMoments(output, ffmpegConversion(input, "yadif=0:-1:0," + fitted));
        double woven = psnrAtThreeMoments(output, ffmpegConversion(input, fitted));
        RecordProperty(std::string("psnr_yadif_") + c.name, std::to_string(deinterlaced));
        EXPECT_GE(deinterlaced, 28.0);
        EXPECT_GE(deinterlaced, woven + 2.0) << "closer to the fields woven and scaled than to a deinterlaced picture";
    }
}

TEST(TranscodeShapes, RatesStreamSetsAndContainers) {
    struct Case {
        const char* name;
        std::string source;
        bool video, audio;
        int frames;  // at 30000/1001 for the clip's length
    } cases[] = {
        {"sixty.mp4", fixtures::pictures("640x360", 60, 2) + " -c:v libx264 -pix_fmt yuv420p", true, false, 60},
        {"fifteen.mp4", fixtures::pictures("320x240", 15, 2) + " -c:v libx264 -pix_fmt yuv420p", true, false, 60},
        // Variable frame rate: timestamps that wander around 30 fps.
        {"jitter.mkv",
         fixtures::pictures("320x240", 30, 2) + " -vf setpts='(N/30+0.008*sin(N*1.7))/TB' -fps_mode passthrough "
         "-c:v libx264 -pix_fmt yuv420p",
         true, false, 60},
        {"audio_only.m4a", fixtures::tone(2, 48000) + " -c:a aac", false, true, 0},
        {"vp9_opus.webm",
         fixtures::pictures("320x240", 25, 2) + " " + fixtures::tone(2, 48000) + " -c:v libvpx-vp9 "
         "-deadline realtime -c:a libopus",
         true, true, 60},
        {"mpeg4_mp3.avi",
         fixtures::pictures("320x240", 25, 2) + " " + fixtures::tone(2) + " -c:v mpeg4 -c:a libmp3lame",
         true, true, 60},
        // Broadcast: MPEG-2 video with MPEG-1 Layer II sound in a transport stream.
        {"mpeg2_mp2.ts",
         fixtures::pictures("720x576", 25, 2) + " " + fixtures::tone(2, 48000) + " -c:v mpeg2video -c:a mp2",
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

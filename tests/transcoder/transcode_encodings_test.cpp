// Sources encoded the way real encoders encode them (x264's defaults with
// B-pyramids, high bit depth, 4:4:4, variable frame timing, HEVC with
// B-frames): the transcode follows the source picture by picture instead of
// holding an early one. Small pictures matter here: their NAL units are
// short enough for a length field to look like a start code.
#include <gtest/gtest.h>

#include "transcode_fixtures.h"

using namespace transcodetest;

namespace {

bool haveEncoder(const std::string& name) {
    return testsupport::run("ffmpeg -hide_banner -encoders 2>/dev/null | grep -qw " + name + " && echo yes").output ==
           "yes\n";
}

// Output picture `index` against the source's picture at the same moment,
// made the way the output is made (30000/1001, 4:3 inside 1280x720).
double pictureScore(const std::string& output, const std::string& input, int index, int sourceIndex) {
    const std::string pick = "select=eq(n\\," + std::to_string(index) + "),setpts=PTS-STARTPTS";
    const std::string shape = fixtures::nearestAt30000_1001() + ",select=eq(n\\," + std::to_string(sourceIndex) +
                              "),scale=960:720:in_color_matrix=bt601:out_color_matrix=bt709,"
                              "pad=1280:720:160:0,format=yuv420p,setpts=PTS-STARTPTS";
    return testsupport::psnr(output, input, pick, shape);
}

}  // namespace

TEST(TranscodeEncodings, EveryPictureOfARealEncoderReachesTheOutput) {
    struct Case {
        const char* name;
        const char* encoder;
        const char* arguments;  // after the 2 s 320x240 test picture
    } cases[] = {
        {"x264_defaults.mp4", "libx264", "-c:v libx264 -pix_fmt yuv420p"},
        {"x264_10bit.mp4", "libx264", "-c:v libx264 -pix_fmt yuv420p10le"},
        {"x264_444.mp4", "libx264", "-c:v libx264 -pix_fmt yuv444p"},
        {"x264_vfr.mkv", "libx264",
         "-vf setpts='(N/30+0.01*sin(N*1.7))/TB' -fps_mode passthrough -c:v libx264 -pix_fmt yuv420p"},
        {"x265_bframes.mp4", "libx265", "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=none:bframes=4"},
        // Uncompressed BGR in AVI, as screen recorders store it.
        {"raw_bgr.avi", "rawvideo", "-c:v rawvideo -pix_fmt bgr24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!haveEncoder(c.encoder)) continue;
        std::string input = clip(c.name, std::string("-f lavfi -i testsrc=s=320x240:r=30:d=2 ") + c.arguments);
        ASSERT_FALSE(input.empty());
        std::string output = scratchFile(std::string("out_") + c.name);
        ASSERT_EQ(transcodeSync(input, output).result, 0);
        EXPECT_NEAR(testsupport::countVideoFrames(output), 60, 2);
        // Late pictures match their own moment and not the first second's.
        for (int index : {15, 45, 58}) {
            double own = pictureScore(output, input, index, index);
            double early = pictureScore(output, input, index, 0);
            RecordProperty(std::string("psnr_") + c.name + "_" + std::to_string(index), std::to_string(own));
            EXPECT_GE(own, 30.0) << "picture " << index;
            EXPECT_GT(own, early + 6.0) << "picture " << index;
        }
    }
}

TEST(TranscodeEncodings, FragmentsAndDeclaredStreamsWithoutPacketsReadAsAnyFile) {
    struct Case {
        const char* name;
        const char* arguments;
        bool sound;  // whether the output has sound
    } cases[] = {
        // A transport stream whose table lists an AAC stream that never
        // sends a packet (a video-only segment of a stream with sound).
        {"empty_aac.ts",
         "-f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 -map 0:v -map 1:a -c:v libx264 -c:a aac "
         "-frames:a 0",
         false},
        // Fragmented MP4, as DASH and recorders write it: an empty index and
        // the samples in movie fragments.
        {"fragmented.mp4",
         "-f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 -c:v libx264 -c:a aac "
         "-movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 500000",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = clip(c.name, c.arguments);
        ASSERT_FALSE(input.empty());
        std::string output = scratchFile(std::string("out_") + c.name);
        ASSERT_EQ(transcodeSync(input, output).result, 0);
        EXPECT_NEAR(testsupport::countVideoFrames(output), 60, 2);
        EXPECT_EQ(testsupport::probeStream(output, "a:0", "codec_name"), c.sound ? "aac" : "");
    }
}

TEST(TranscodeEncodings, AnEditListStartsThePresentationWhereItSays) {
    // A stream copy cut just after the first picture of an open-GOP clip:
    // the copy starts at that key frame, which its edit list keeps only as
    // a reference for the two B-pictures that open the presentation. The
    // next key frame is decoded before the presentation starts too, so a
    // seek to the start lands after the reference.
    std::string whole = clip("open_gop.mp4",
                             fixtures::pictures("320x240", 10, 4) + " -c:v libx264 -g 3 -bf 2 "
                             "-x264-params open_gop=1:b_pyramid=0:scenecut=0:b_adapt=0 -pix_fmt yuv420p");
    ASSERT_FALSE(whole.empty());
    std::string input = clip("edit_list.mp4", "-ss 0.05 -i " + testsupport::shellQuote(whole) + " -c copy");
    ASSERT_FALSE(input.empty());
    std::string output = scratchFile("out_edit_list.mp4");
    ASSERT_EQ(transcodeSync(input, output).result, 0);
    EXPECT_NEAR(std::stod(testsupport::probeStream(output, "v:0", "start_time")), 0.0, 0.02);
    // As long as the edit says, within the frame-rate conversion's 0.2 s.
    EXPECT_NEAR(std::stod(testsupport::probeFormat(output, "duration")),
                std::stod(testsupport::probeFormat(input, "duration")), 0.2);
    for (int index : {0, 4, 60}) EXPECT_GE(pictureScore(output, input, index, index), 30.0) << "picture " << index;
}

TEST(TranscodeEncodings, TheContainersPixelAspectOutranksTheBitstreams) {
    // The bitstream signals 12:11 pixels, the MP4 box over it 1:1 (as an
    // H.263 phone clip's header and its 3GP 'pasp' do): the picture is 4:3.
    std::string coded = clip("sar12.mp4", fixtures::pictures("320x240", 30, 1) + " -vf setsar=12/11 -c:v libx264 "
                                          "-pix_fmt yuv420p");
    ASSERT_FALSE(coded.empty());
    std::string input = clip("square_box.mp4", "-i " + testsupport::shellQuote(coded) + " -c copy -aspect 4:3");
    ASSERT_FALSE(input.empty());
    ASSERT_EQ(testsupport::probeStream(input, "v:0", "sample_aspect_ratio"), "1:1");
    std::string output = scratchFile("out_square_box.mp4");
    ASSERT_EQ(transcodeSync(input, output).result, 0);
    EXPECT_GE(pictureScore(output, input, 10, 10), 30.0);
}

// The command-line host as its users meet it: each failure says what failed
// and why in words, with exit code 1 for failed work and 2 for wrong usage;
// a batch of thumbnails goes on past bad files and names them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

using namespace testsupport;

namespace {

// Small media made once per test program: a short clip, an audio-only file
// and a file that is no media at all.
class ToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = new ScratchDir("tool");
        ASSERT_TRUE(
            fixtures::make(media->file("good.mp4"), fixtures::pictures("320x240", 25, 1) + " -pix_fmt yuv420p"));
        ASSERT_TRUE(fixtures::make(media->file("audio.m4a"), fixtures::aacTone()));
        ASSERT_EQ(run("cd " + shellQuote(media->path().string()) +
                      " && head -c 4000 /dev/urandom > junk.mp4 && : > empty.mp4 && mkfifo pipe.mp4"
                      " && mkdir -p a b && cp good.mp4 a/clip.mp4 && cp good.mp4 b/clip.mp4")
                      .exitCode,
                  0);
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    // Runs the tool in the media folder; standard output and error together.
    // In the sanitizer builds the tool is instrumented too: its reports fail
    // the test whatever the exit code.
    static CommandResult tool(const std::string& arguments) {
        CommandResult result = run("cd " + shellQuote(media->path().string()) + " && " +
                                   shellQuote(CORVANE_TOOL_PATH) + " " + arguments + " 2>&1");
        EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << arguments << "\n" << result.output;
        EXPECT_EQ(result.output.find("runtime error:"), std::string::npos) << arguments << "\n" << result.output;
        return result;
    }
    static std::string file(const std::string& name) { return media->file(name); }

    static ScratchDir* media;
};
ScratchDir* ToolTest::media = nullptr;

struct Case {
    const char* arguments;
    int exitCode;
    const char* message;  // must appear in what the tool prints
};

const Case kCases[] = {
    // failures of the work, with the reason in words
    {"encode /no/such/dir/x.mp4 --seconds 0.1", 1, "cannot create /no/such/dir/x.mp4: no such folder"},
    {"encode x.mp4 --size 1x1 --seconds 0.1", 1, "pushVideoFrame failed: the picture is smaller than 2x2"},
    {"encode x.mp4 --video-in missing.yuv", 1, "missing.yuv: no such file"},
    {"encode x.mp4 --audio-in a", 1, "a: is a folder"},
    {"thumbnail missing.mp4 x.jpg", 1, "missing.mp4: no such file"},
    {"thumbnail audio.m4a x.jpg", 1, "audio.m4a: it has no video stream"},
    {"thumbnail junk.mp4 x.jpg", 1, "junk.mp4: "},
    {"thumbnail a x.jpg", 1, "a: is a folder"},
    {"thumbnail empty.mp4 x.jpg", 1, "empty.mp4: the file is empty"},
    {"thumbnail pipe.mp4 x.jpg", 1, "pipe.mp4: is not a regular file (a FIFO)"},
    {"transcode pipe.mp4 p.mp4", 1, "pipe.mp4: is not a regular file (a FIFO)"},
    {"thumbnail good.mp4 /no/such/dir/x.jpg", 1, "cannot create /no/such/dir/x.jpg: no such folder"},
    {"thumbnail good.mp4 a", 1, "cannot create a: is a folder"},
    {"thumbnail -o good.mp4 good.mp4", 1, "cannot write into good.mp4: not a folder"},
    {"thumbnail -o /proc/thumbs good.mp4", 1, "cannot create the folder /proc/thumbs: "},
    // a name the locale cannot read is a failure of that file, for every command
    {"transcode \"$(printf '\\377x.mp4')\" o.mp4", 1, "x.mp4: the file name cannot be converted in this locale"},
    {"play \"$(printf '\\377x.mp4')\" --no-video", 1, "x.mp4: the file name cannot be converted in this locale"},
    {"thumbnail \"$(printf '\\377x.mp4')\" x.jpg", 1, "x.mp4: the file name cannot be converted in this locale"},
    // wrong usage: what is wrong, and where the help is
    {"", 2, "usage: corvane COMMAND"},
    {"frobnicate", 2, "unknown command 'frobnicate'"},
    {"encode", 2, "give the output file"},
    {"encode x.mp4 --fps 0", 2, "--fps must be a positive number"},
    {"encode x.mp4 --fps nan", 2, "--fps must be a positive number"},
    {"encode x.mp4 --seconds", 2, "--seconds must be a positive number"},
    {"encode x.mp4 --size 0x720", 2, "--size must be WxH"},
    {"encode x.mp4 --region 0,0,2000x10", 2, "--region must lie inside the picture"},
    {"encode x.mp4 --channels 1.5", 2, "--channels must be a whole number from 1 to 8"},
    {"encode x.mp4 --audio-rate 7", 2, "--audio-rate must be a rate AAC carries"},
    {"encode x.mp4 --audio-rate 44000", 2, "--audio-rate must be a rate AAC carries"},
    // sizes beyond what the scaler takes, however large, are refused in words
    {"encode x.mp4 --size 99999x99999 --seconds 1", 2, "--size must be WxH with two whole numbers from 1 to 32768"},
    {"encode x.mp4 --size 46341x46341 --seconds 1", 2, "from 1 to 32768 (the scaler's limit)"},
    {"encode x.mp4 --size 40000x40000 --seconds 1", 2, "from 1 to 32768 (the scaler's limit)"},
    {"encode x.mp4 --size 99999999999999999999x2", 2, "from 1 to 32768"},
    {"thumbnail --box 99999999999x1 good.mp4 x.jpg", 2, "--box must be WxH"},
    // an output named for another format than the one written
    {"encode x.mkv --seconds 0.1", 2, "x.mkv: the file written is MP4, not .mkv"},
    {"encode - --seconds 0.1", 2, "the MP4 file is written to a file, not to standard output"},
    {"transcode good.mp4 o.mkv", 2, "o.mkv: the file written is MP4, not .mkv (name it .mp4 or .m4v)"},
    {"thumbnail good.mp4 x.png", 2, "x.png: the file written is JPEG, not .png"},
    {"transcode good.mp4 o.mp4 --bogus", 2, "unknown option '--bogus'"},
    // play: its options as options, its sizes checked, its failures with reasons
    {"play --no-video --volume 50", 2, "give the file to play"},
    {"play good.mp4 --bogus", 2, "unknown option '--bogus'"},
    {"play good.mp4 --volume 101", 2, "--volume must be a whole number from 0 to 100"},
    {"play good.mp4 --size 0x0", 2, "--size must be WxH with two whole numbers from 1 to 16384"},
    {"play good.mp4 other.mp4", 2, "one file only"},
    {"play missing.mp4 --no-video", 1, "missing.mp4: no such file"},
    {"play empty.mp4 --no-video", 1, "empty.mp4: the file is empty"},
    {"play junk.mp4 --no-video", 1, "junk.mp4: not a media file that can be played"},
    {"play good.mp4 --no-video --volume 50 --mute --bogus", 2, "unknown option '--bogus'"},
    {"encode x.mp4 --no-audio --no-video", 2, "leave nothing to record"},
    {"encode x.mp4 y.mp4", 2, "one output file only"},
    {"encode x.mp4 --bogus", 2, "unknown option '--bogus'"},
    {"thumbnail good.mp4", 2, "give VIDEO OUT.jpg, or -o DIR"},
    {"thumbnail -o out", 2, "give one or more videos"},
    {"thumbnail --box 3 good.mp4 x.jpg", 2, "--box must be WxH"},
    {"thumbnail -o out --jobs 0 good.mp4", 2, "--jobs must be a whole number"},
    // help, version and success
    {"--help", 0, "corvane thumbnail -o DIR"},
    {"encode --help", 0, "--region X,Y,WxH"},
    {"thumbnail --help", 0, "--jobs N"},
    {"transcode --help", 0, "--async"},
    {"--version", 0, "corvane " CORVANE_VERSION},
    {"encode ok.mp4 --size 64x48 --seconds 0.2", 0, "wrote ok.mp4"},
    {"thumbnail good.mp4 ok.jpg --box 64x64", 0, ""},
    {"thumbnail -o single good.mp4", 0, "wrote 1 of 1 thumbnails into single"},
};

TEST_F(ToolTest, EachOutcomeHasItsExitCodeAndItsReasonInWords) {
    for (const Case& c : kCases) {
        CommandResult result = tool(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << "corvane " << c.arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos)
            << "corvane " << c.arguments << " printed:\n" << result.output;
        // Codes alone ("failed (-3)", "(0x80070002)") are not an explanation.
        EXPECT_EQ(result.output.find("failed ("), std::string::npos) << result.output;
    }
}

// The help is on standard output, with every option and the exit codes.
TEST_F(ToolTest, PlaysHelpIsOnStandardOutputWithItsOptionsKeysAndExitCodes) {
    CommandResult help = run(shellQuote(CORVANE_TOOL_PATH) + " play --help 2>/dev/null");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"--size WxH", "--volume N", "--mute", "--no-video", "exit codes:", "9, 0", "[, ]",
                             "f                 full screen"})
        EXPECT_NE(help.output.find(text), std::string::npos) << text << "\n" << help.output;
}

// -q leaves only failures; -v says what was chosen.
TEST_F(ToolTest, QuietSaysNothingButFailuresAndVerboseSaysMore) {
    EXPECT_EQ(tool("encode -q quiet.mp4 --size 64x48 --seconds 0.2").output, "");
    EXPECT_EQ(tool("thumbnail -q good.mp4 quiet.jpg").output, "");
    EXPECT_NE(tool("thumbnail -q missing.mp4 quiet2.jpg").output.find("missing.mp4: no such file"), std::string::npos);
    CommandResult verbose = tool("encode -v verbose.mp4 --size 64x48 --seconds 0.2 --no-audio");
    EXPECT_NE(verbose.output.find("video 64x48 at 30"), std::string::npos) << verbose.output;
}

// Standard input stands for the raw frames, as "-" does for other tools.
TEST_F(ToolTest, RawFramesAreReadFromStandardInput) {
    CommandResult result = run("cd " + shellQuote(media->path().string()) + " && head -c 23040 /dev/zero | " +
                               shellQuote(CORVANE_TOOL_PATH) + " encode stdin.mp4 --video-in - --size 64x48 "
                               "--fps 10 --no-audio 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(probeStream(file("stdin.mp4"), "v:0", "nb_frames"), "5") << result.output;
}

TEST_F(ToolTest, BatchWritesEveryGoodFileUnderItsOwnNameAndNamesEachBadOne) {
    CommandResult result = tool("thumbnail --box 160x120 --jobs 3 -o thumbs a/clip.mp4 b/clip.mp4 junk.mp4 "
                                "missing.mp4 good.mp4");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // Two videos called clip: neither thumbnail overwrites the other.
    for (const char* name : {"thumbs/clip.jpg", "thumbs/clip-2.jpg", "thumbs/good.jpg"}) {
        EXPECT_EQ(probeStream(file(name), "v:0", "width"), "160") << name << "\n" << result.output;
        EXPECT_EQ(probeStream(file(name), "v:0", "height"), "120") << name;
    }
    EXPECT_FALSE(std::filesystem::exists(file("thumbs/junk.jpg")));
    EXPECT_FALSE(std::filesystem::exists(file("thumbs/missing.jpg")));
    size_t summary = result.output.find("2 failed:");
    ASSERT_NE(summary, std::string::npos) << result.output;
    EXPECT_NE(result.output.find("junk.mp4: ", summary), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("missing.mp4: no such file", summary), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("wrote 3 of 5 thumbnails"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("b/clip.mp4 -> thumbs/clip-2.jpg"), std::string::npos) << result.output;
}

// Without libkvr.so beside the library a frame that needs scaling cannot be
// scaled at all: the tool says that, not that the frame was refused.
TEST_F(ToolTest, AFrameThatNeedsScalingWithoutThePostProcessingLibrarySaysSo) {
    ScratchDir copy{"tool-nokvr"};
    std::filesystem::path bin = std::filesystem::path(CORVANE_TOOL_PATH).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(bin)) {
        std::string name = entry.path().filename().string();
        bool needed = name == "corvane" || name.rfind("libcorvane.so", 0) == 0 ||
                      name.rfind("libmfcompat.so", 0) == 0 || name.rfind("libkrelm.so", 0) == 0;
        if (needed)
            std::filesystem::copy(entry.path(), copy.path() / name, std::filesystem::copy_options::copy_symlinks);
    }
    ASSERT_FALSE(std::filesystem::exists(copy.path() / "libkvr.so"));
    CommandResult result = run("cd " + shellQuote(media->path().string()) + " && LD_LIBRARY_PATH=" +
                               shellQuote(copy.path().string()) + " " + shellQuote(copy.file("corvane")) +
                               " encode big.mp4 --size 1920x1080 --box 1280x720 --no-audio --seconds 0.1 2>&1");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("pushVideoFrame failed: the frame needs scaling and the post-processing library"),
              std::string::npos)
        << result.output;
}

}  // namespace

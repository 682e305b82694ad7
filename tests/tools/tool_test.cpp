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
                      " && head -c 4000 /dev/urandom > junk.mp4 && : > empty.mp4"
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
    {"encode x.mp4 --audio-rate 7 --seconds 0.1", 1, "setAudioFormat failed: the AAC encoder does not take"},
    {"thumbnail missing.mp4 x.jpg", 1, "missing.mp4: no such file"},
    {"thumbnail audio.m4a x.jpg", 1, "audio.m4a: it has no video stream"},
    {"thumbnail junk.mp4 x.jpg", 1, "junk.mp4: "},
    {"thumbnail a x.jpg", 1, "a: is a folder"},
    {"thumbnail empty.mp4 x.jpg", 1, "empty.mp4: the file is empty"},
    {"thumbnail good.mp4 /no/such/dir/x.jpg", 1, "cannot create /no/such/dir/x.jpg: no such folder"},
    {"thumbnail good.mp4 a", 1, "cannot create a: is a folder"},
    {"thumbnail -o good.mp4 good.mp4", 1, "cannot write into good.mp4: not a folder"},
    // wrong usage: what is wrong, and where the help is
    {"", 2, "usage: corvane COMMAND"},
    {"frobnicate", 2, "unknown command 'frobnicate'"},
    {"encode", 2, "give the output file"},
    {"encode x.mp4 --fps 0", 2, "--fps must be a positive number"},
    {"encode x.mp4 --fps nan", 2, "--fps must be a positive number"},
    {"encode x.mp4 --seconds", 2, "--seconds must be a positive number"},
    {"encode x.mp4 --size 0x720", 2, "--size must be WxH"},
    {"encode x.mp4 --region 0,0,2000x10", 2, "--region must lie inside the picture"},
    {"encode x.mp4 --channels 1.5", 2, "--channels must be a positive whole number"},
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

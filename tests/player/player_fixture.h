// Shared set-up of the player suites: the display server, a scratch folder
// with the disk driver's sound file, and clips made by ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "player_host.h"

namespace playertest {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        startDisplayServer();
        useDiskAudio(audioFile());
    }
    std::string audioFile() const { return scratch.file("sound.raw"); }
    // A clip of ffmpeg's test pattern and a 440 Hz tone; `tags` are applied
    // by a stream copy afterwards (the way a rotation is written).
    std::string makeClip(const std::string& name, double seconds, const std::string& size = "640x360",
                         const std::string& extra = "", const std::string& tags = "") {
        std::string path = scratch.file(name);
        std::string arguments = fixtures::pictures(size, 25, seconds) + " " + fixtures::tone(seconds, 48000) +
                                " -ac 2 -c:v libx264 -pix_fmt yuv420p -g 25 " + extra + " -c:a aac -b:a 128k";
        EXPECT_TRUE(fixtures::make(path, arguments)) << arguments;
        if (!tags.empty()) {
            std::string tagged = scratch.file("tagged-" + name);
            arguments = "-i " + testsupport::shellQuote(path) + " -c copy " + tags;
            EXPECT_TRUE(fixtures::make(tagged, arguments)) << arguments;
            path = tagged;
        }
        return path;
    }
    // Frame `index` of `clip` as ffmpeg decodes it, fitted like the player
    // fits it into the window.
    std::string referenceFrame(const std::string& clip, int index, const std::string& filter = "null") {
        std::string path = scratch.file("ref" + std::to_string(index) + ".ppm");
        std::string cmd = "ffmpeg -v error -y -i " + testsupport::shellQuote(clip) + " -vf " +
                          testsupport::shellQuote("select=eq(n\\," + std::to_string(index) + ")," + filter) +
                          " -frames:v 1 " + testsupport::shellQuote(path);
        EXPECT_EQ(testsupport::run(cmd).exitCode, 0) << cmd;
        return path;
    }
    // Best PSNR of the window against the frames around `index`.
    double bestPsnrAround(const Window& window, const std::string& clip, int index, int spread = 1,
                          const std::string& filter = "null") {
        std::string shot = scratch.file("shot.ppm");
        EXPECT_TRUE(window.writePpm(shot));
        double best = -1;
        for (int i = std::max(0, index - spread); i <= index + spread; ++i)
            best = std::max(best, testsupport::psnr(shot, referenceFrame(clip, i, filter)));
        return best;
    }

    testsupport::ScratchDir scratch{"player"};
};

struct PlayerDeleter {
    void operator()(corvane_impl::MFPInterface* p) const { p->release(); }
};
using PlayerPtr = std::unique_ptr<corvane_impl::MFPInterface, PlayerDeleter>;

}  // namespace playertest

// Damaged sources: a file cut short, a file whose media data is noise and a
// file cut inside its first frame (nothing to decode) end the transcode with
// a failure, synchronously and through the listener, and say nothing on
// standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>

#include "transcode_fixtures.h"

using namespace transcodetest;

namespace {

enum class Damage { CutInHalf, Noise, CutInFirstFrame };

// A copy of `from` cut to half its size, with everything after the first
// fifth overwritten by noise, or cut a few bytes into its first Matroska
// cluster, so that the track is there and no frame is whole.
std::string damaged(const std::string& from, const std::string& name, Damage damage) {
    std::vector<uint8_t> bytes = testsupport::readFile(from);
    if (damage == Damage::CutInHalf) {
        bytes.resize(bytes.size() / 2);
    } else if (damage == Damage::Noise) {
        std::mt19937 noise(7);
        for (size_t i = bytes.size() / 5; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(noise());
    } else {
        static constexpr uint8_t kClusterId[] = {0x1F, 0x43, 0xB6, 0x75};
        auto cluster = std::search(bytes.begin(), bytes.end(), std::begin(kClusterId), std::end(kClusterId));
        if (bytes.end() - cluster < 200) return {};
        bytes.erase(cluster + 136, bytes.end());
    }
    std::string path = scratchFile(name);
    return testsupport::writeFile(path, bytes) ? path : std::string();
}

}  // namespace

TEST(TranscodeFailures, DamagedFilesEndWithAFailure) {
    // The index at the front, so that both damaged MP4 copies still open.
    std::string good = clip("faststart.mp4",
                            fixtures::pictures("320x240", 30, 3) + " " + fixtures::tone(3, 48000) + " -c:v libx264 "
                            "-preset ultrafast -c:a aac -movflags +faststart");
    std::string webm = clip("frames.webm", fixtures::pictures("96x64", 10, 1) + " -c:v libvpx -b:v 50k");
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(webm.empty());
    const struct {
        const char* name;
        const std::string& from;
        Damage damage;
    } cases[] = {
        {"cut.mp4", good, Damage::CutInHalf},
        {"noise.mp4", good, Damage::Noise},
        {"first_frame_cut.webm", webm, Damage::CutInFirstFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = damaged(c.from, c.name, c.damage);
        ASSERT_FALSE(input.empty());

        // The decoders' complaints about the damage stay off the host's
        // standard error.
        testing::internal::CaptureStderr();
        SyncRun sync = transcodeSync(input, scratchFile("damaged_sync.mp4"));
        std::string complaints = testing::internal::GetCapturedStderr();
        EXPECT_EQ(complaints.find(" @ 0x"), std::string::npos) << complaints;
        EXPECT_LT(sync.result, 0);
        char line[96];
        std::snprintf(line, sizeof line, "Failed. 0x%X error condition triggered this event.",
                      static_cast<unsigned>(sync.result));
        EXPECT_NE(sync.printed.find(line), std::string::npos) << sync.printed;
        EXPECT_EQ(sync.printed.find("Output file created."), std::string::npos);

        corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
        IMFMediaSource* source = nullptr;
        ASSERT_EQ(transcoder->createMediaSource(testsupport::widen(input).c_str(), &source), S_OK);
        RecordingListener listener;
        testsupport::CapturedStdout progress;
        EXPECT_EQ(transcoder->transcode(source, testsupport::widen(scratchFile("damaged_async.mp4")).c_str(),
                                        &listener),
                  0);
        EXPECT_TRUE(listener.waitForCall());
        transcoder->release();
        progress.take();
        source->Release();
        EXPECT_EQ(listener.calls(), 1);
        EXPECT_EQ(listener.lastResult(), sync.result);
    }
}

TEST(TranscodeFailures, AnOutputFolderThatDoesNotExistFails) {
    std::string input = smallClip();
    ASSERT_FALSE(input.empty());
    SyncRun run = transcodeSync(input, scratchFile("no such folder/out.mp4"));
    EXPECT_EQ(run.result, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_NE(run.printed.find("Failed. 0x80070003"), std::string::npos) << run.printed;
}

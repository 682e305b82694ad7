// Damaged sources: a file cut short and a file whose media data is noise
// end the transcode with a failure, synchronously and through the listener.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "transcode_fixtures.h"

using namespace transcodetest;

namespace {

// A copy of `from` cut to half its size, or with everything after the first
// fifth overwritten by noise.
std::string damaged(const std::string& from, const std::string& name, bool cut) {
    std::vector<uint8_t> bytes = testsupport::readFile(from);
    if (cut) {
        bytes.resize(bytes.size() / 2);
    } else {
        std::mt19937 noise(7);
        for (size_t i = bytes.size() / 5; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(noise());
    }
    std::string path = scratchFile(name);
    return testsupport::writeFile(path, bytes) ? path : std::string();
}

}  // namespace

TEST(TranscodeFailures, DamagedFilesEndWithAFailure) {
    // The index at the front, so that both damaged copies still open.
    std::string good = clip("faststart.mp4",
                            "-f lavfi -i testsrc2=s=320x240:r=30:d=3 -f lavfi -i sine=f=440:r=48000:d=3 -c:v libx264 "
                            "-preset ultrafast -c:a aac -movflags +faststart");
    ASSERT_FALSE(good.empty());
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut" : "noise");
        std::string input = damaged(good, cut ? "cut.mp4" : "noise.mp4", cut);
        ASSERT_FALSE(input.empty());

        SyncRun sync = transcodeSync(input, scratchFile("damaged_sync.mp4"));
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
        testing::internal::CaptureStdout();
        EXPECT_EQ(transcoder->transcode(source, testsupport::widen(scratchFile("damaged_async.mp4")).c_str(),
                                        &listener),
                  0);
        EXPECT_TRUE(listener.waitForCall());
        transcoder->release();
        testing::internal::GetCapturedStdout();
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

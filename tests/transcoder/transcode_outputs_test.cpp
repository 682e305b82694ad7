// What a transcode leaves in its output's folder, however it ends: an
// existing output is replaced only by a finished MP4, nothing half-made or
// temporary is ever left, two transcoders on one output leave one whole
// file, and a file a media source holds is refused to every writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "transcode_fixtures.h"

using namespace transcodetest;
using testsupport::ScratchDir;
using testsupport::widen;

namespace {

const std::vector<uint8_t> kOldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};

bool decodesCleanly(const std::string& file) {
    return testsupport::probeStream(file, "v:0", "codec_name") == "h264" &&
           testsupport::run("ffmpeg -v error -i " + testsupport::shellQuote(file) + " -f null - 2>&1").output.empty();
}

// The output after a transcode that may or may not have written samples:
// the old file byte for byte, or a complete MP4; and nothing beside it.
void expectOldOrWhole(const ScratchDir& dir, const std::string& output) {
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.mp4"});
    if (testsupport::readFile(output) != kOldOutput) {
        EXPECT_TRUE(decodesCleanly(output));
    }
}

// A copy of a clip cut to half its size, its index at the front: it opens,
// and the session meets the cut.
std::string cutSource() {
    std::string whole = clip("outputs_faststart.mp4",
                             fixtures::pictures("320x240", 30, 3) + " " + fixtures::tone(3, 48000) + " "
                             "-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart");
    std::vector<uint8_t> bytes = testsupport::readFile(whole);
    bytes.resize(bytes.size() / 2);
    std::string cut = scratchFile("outputs_cut.mp4");
    return !whole.empty() && testsupport::writeFile(cut, bytes) ? cut : std::string();
}

struct Ending {
    const char* name;
    std::function<std::string()> input;
    std::function<void(const std::string&)> prepareOutput;
    int32_t expected;
};

void makeReadOnly(const std::string& path) { ::chmod(path.c_str(), 0444); }

const Ending kRefusedOrFailed[] = {
    {"source_cut_short", cutSource, nullptr, MF_E_INVALID_STREAM_DATA},
    // The thumbnail's rule, also for root: a read-only file is not replaced.
    {"read_only_output", smallClip, makeReadOnly, E_ACCESSDENIED},
};

class TranscodeEndings : public ::testing::TestWithParam<Ending> {};

}  // namespace

TEST_P(TranscodeEndings, AFailureKeepsTheOldOutputAndAddsNothing) {
    const Ending& c = GetParam();
    std::string input = c.input();
    ASSERT_FALSE(input.empty());
    ScratchDir dir{"kept"};
    std::string output = dir.file("out.mp4");
    ASSERT_TRUE(testsupport::writeFile(output, kOldOutput));
    if (c.prepareOutput) c.prepareOutput(output);
    SyncRun run = transcodeSync(input, output);
    EXPECT_EQ(run.result, c.expected) << run.printed;
    EXPECT_EQ(testsupport::readFile(output), kOldOutput);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.mp4"});
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeEndings, ::testing::ValuesIn(kRefusedOrFailed),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped or released a moment in, at moments spread over the start of the
// session: before it starts, before the first sample, while it writes.
// Whenever that is, the old output stays whole or a complete MP4 takes its
// place, and no temporary file is left.
TEST(TranscodeEndings, StoppedOrReleasedEarlyLeavesTheOldOutputOrAWholeFile) {
    std::string input = longClip();
    ASSERT_FALSE(input.empty());
    for (bool release : {false, true}) {
        for (int delayMs : {0, 2, 5, 10, 20, 50, 300}) {
            SCOPED_TRACE(std::string(release ? "released" : "stopped") + " after " + std::to_string(delayMs) + " ms");
            ScratchDir dir{"early"};
            std::string output = dir.file("out.mp4");
            ASSERT_TRUE(testsupport::writeFile(output, kOldOutput));
            corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
            IMFMediaSource* source = nullptr;
            ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
            RecordingListener listener;
            testsupport::CapturedStdout progress;
            ASSERT_EQ(transcoder->transcode(source, widen(output).c_str(), &listener), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (!release) {
                transcoder->stop();
                EXPECT_TRUE(listener.waitForCall());
                EXPECT_EQ(listener.lastResult(), 0);
            }
            transcoder->release();
            progress.take();
            source->Release();
            expectOldOrWhole(dir, output);
        }
    }
}

// Each object writes a temporary file of its own; the file left is one of
// the two outputs, whole, not a mix of both.
TEST(TranscodeOutputs, TwoTranscodersOnOneOutputLeaveOneWholeFile) {
    // Two different sources, long enough for the two writes to overlap.
    const std::string inputs[2] = {clip("outputs_4s.mp4",
                                        fixtures::pictures("640x360", 30, 4) + " " + fixtures::tone(4, 48000) + " "
                                        "-c:v libx264 -preset ultrafast -c:a aac"),
                                   smallClip()};
    ASSERT_FALSE(inputs[0].empty() || inputs[1].empty());
    ScratchDir dir{"shared-output"};
    std::string output = dir.file("out.mp4");
    corvane_impl::MFTInterface* transcoders[2] = {CreateMFTInstance(), CreateMFTInstance()};
    IMFMediaSource* sources[2] = {};
    RecordingListener listeners[2];
    testsupport::CapturedStdout progress;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(transcoders[i]->createMediaSource(widen(inputs[i]).c_str(), &sources[i]), S_OK);
        ASSERT_EQ(transcoders[i]->transcode(sources[i], widen(output).c_str(), &listeners[i]), 0);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(listeners[i].waitForCall());
        EXPECT_EQ(listeners[i].lastResult(), 0);
        transcoders[i]->release();
        sources[i]->Release();
    }
    progress.take();
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.mp4"});
    EXPECT_TRUE(decodesCleanly(output));
    int64_t frames = testsupport::countVideoFrames(output);
    EXPECT_TRUE(frames == 120 || frames == 60) << frames;  // 4 s or 2 s at 30000/1001
}

// As Windows' file sharing does it: while a media source holds its file,
// idle or transcoding, no writer of the process may replace it; once the
// source is shut down the file is free again.
TEST(TranscodeOutputs, AnotherTranscodersSourceIsRefusedToEveryWriter) {
    std::string clipPath = smallClip();
    ASSERT_FALSE(clipPath.empty());
    ScratchDir dir{"held"};
    std::string held = dir.file("held.mp4");
    ASSERT_TRUE(testsupport::writeFile(held, testsupport::readFile(clipPath)));
    const std::vector<uint8_t> original = testsupport::readFile(held);
    const HRESULT kSharing = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);

    corvane_impl::MFTInterface* holder = CreateMFTInstance();
    IMFMediaSource* heldSource = nullptr;
    ASSERT_EQ(holder->createMediaSource(widen(held).c_str(), &heldSource), S_OK);
    std::string link = dir.file("link.mp4");
    std::filesystem::create_symlink(held, link);
    RecordingListener holderListener;  // outlives the holder's worker; its progress lines go to the log
    for (bool holderTranscodes : {false, true}) {
        SCOPED_TRACE(holderTranscodes ? "while the holder transcodes" : "while the holder is idle");
        if (holderTranscodes) {
            ASSERT_EQ(holder->transcode(heldSource, widen(dir.file("copy.mp4")).c_str(), &holderListener), 0);
        }
        for (const std::string& name : {held, link}) {
            SyncRun run = transcodeSync(clipPath, name);
            EXPECT_EQ(run.result, kSharing) << name;
        }
        sys_enc_mux_pip_interface* pipeline = CreateSysEncMuxPipInstance();
        EXPECT_EQ(pipeline->open(held.c_str()), CORVANE_PIP_OPEN_E_NOT_CREATED);
        pipeline->release();
        EXPECT_EQ(GetThumbNail2(widen(clipPath).c_str(), widen(held).c_str(), 64, 64), kSharing);
        if (holderTranscodes) {
            EXPECT_TRUE(holderListener.waitForCall());
            EXPECT_EQ(holderListener.lastResult(), 0);
        }
        EXPECT_EQ(testsupport::readFile(held), original);
    }
    EXPECT_TRUE(decodesCleanly(dir.file("copy.mp4")));
    holder->release();  // shuts the source down: the file is free
    heldSource->Release();
    EXPECT_EQ(transcodeSync(clipPath, held).result, 0);
    EXPECT_TRUE(decodesCleanly(held));
}

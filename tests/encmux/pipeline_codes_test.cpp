// Result codes and states of the pipeline, as a host sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "krelm/log_control.h"
#include "media_fixtures.h"

using namespace testsupport;

namespace {
// The interface is given back through release(), so a unique_ptr with this deleter also finishes a
// file still being written when a test leaves early on a failed ASSERT.
struct PipelineDeleter {
    void operator()(sys_enc_mux_pip_interface* p) const { p->release(); }
};
using Pipeline = std::unique_ptr<sys_enc_mux_pip_interface, PipelineDeleter>;
Pipeline newPipeline() { return Pipeline(CreateSysEncMuxPipInstance()); }

class PipelineCodes : public ::testing::Test {
protected:
    // Must stay declared before the video: members are initialised in declaration order, and the
    // video is made inside this folder.
    ScratchDir dir{"codes"};
    RawVideo video = makeTestVideo(dir.path().string(), 320, 240, 30, 4);
};
}  // namespace

TEST_F(PipelineCodes, OpenRefusesASecondFileAndPathsThatCannotBeCreated) {
    auto p = newPipeline();
    // A missing parent folder is an error and is not created on the way.
    EXPECT_EQ(p->open((dir.file("missing") + "/out.mp4").c_str()), CORVANE_PIP_OPEN_E_NOT_CREATED);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    // A regular file stands where a folder is needed, so this path fails even for root.
    EXPECT_EQ(p->open("/etc/passwd/out.mp4"), CORVANE_PIP_OPEN_E_NOT_CREATED);
    // Neither the "C" locale of this process nor UTF-8 reads it: refused, never garbled.
    EXPECT_EQ(p->open((dir.file("caf\xe9.mp4")).c_str()), CORVANE_PIP_OPEN_E_NOT_CREATED);
    EXPECT_FALSE(std::filesystem::exists(dir.file("caf\xe9.mp4")));
    // The failed opens above leave the object unopened, so a good path is still accepted.
    EXPECT_EQ(p->open(dir.file("a.mp4").c_str()), 0);
    EXPECT_EQ(p->open(dir.file("b.mp4").c_str()), CORVANE_PIP_OPEN_E_ALREADY_OPEN);
    EXPECT_EQ(p->stop(), 0);   // nothing begun: nothing to finish
    EXPECT_EQ(p->close(), 0);
    EXPECT_EQ(p->open(dir.file("b.mp4").c_str()), 0);  // a closed object opens again
}

TEST_F(PipelineCodes, VideoFormatIsCheckedAndFrozenOnceWritingBegins) {
    auto p = newPipeline();
    EXPECT_EQ(p->setVideoFormat(0, 720, 30), CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG);
    EXPECT_EQ(p->setVideoFormat(640, 480, 25), 0);  // accepted before open
    ASSERT_EQ(p->open(dir.file("v.mp4").c_str()), 0);
    EXPECT_EQ(p->setVideoFormat(1920, 1080, 30), 0);
    // The first accepted frame is what freezes the format; up to here it could be set again,
    // before and after open. The frame is 320x240 although 1920x1080 was announced, and it is
    // taken.
    ASSERT_EQ(pushFrame(p.get(), video, 0, 0), 0);
    EXPECT_EQ(p->setVideoFormat(1280, 720, 30), CORVANE_PIP_VIDEOFORMAT_E_WRITING);
    // Arguments are checked before the state: a zero width reports INVALIDARG even while writing,
    // where a valid size reports WRITING.
    EXPECT_EQ(p->setVideoFormat(0, 720, 30), CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG);
}

TEST_F(PipelineCodes, AudioFormatNeedsAnOpenFileAndComesBeforeWriting) {
    auto p = newPipeline();
    EXPECT_EQ(p->setAudioFormat(48000, 2), CORVANE_PIP_AUDIOFORMAT_E_NO_FILE);
    ASSERT_EQ(p->open(dir.file("a.mp4").c_str()), 0);
    EXPECT_EQ(p->setAudioFormat(0, 2), CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG);
    EXPECT_EQ(p->setAudioFormat(48000, 0), CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG);
    // No AAC at that rate: the stream cannot be set up.
    EXPECT_EQ(p->setAudioFormat(7000, 2), CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED);
    // Separate objects keep the causes apart: q is refused because it already has an audio stream,
    // r because a frame has begun the writing before any audio was added.
    auto q = newPipeline();
    ASSERT_EQ(q->open(dir.file("b.mp4").c_str()), 0);
    ASSERT_EQ(q->setAudioFormat(48000, 2), 0);
    EXPECT_EQ(q->setAudioFormat(48000, 2), CORVANE_PIP_AUDIOFORMAT_E_EXISTS);
    auto r = newPipeline();
    ASSERT_EQ(r->open(dir.file("c.mp4").c_str()), 0);
    ASSERT_EQ(r->setVideoFormat(320, 240, 30), 0);
    ASSERT_EQ(pushFrame(r.get(), video, 0, 0), 0);
    EXPECT_EQ(r->setAudioFormat(48000, 2), CORVANE_PIP_AUDIOFORMAT_E_WRITING);
}

TEST_F(PipelineCodes, AudioWaitsForTheFirstVideoFrame) {
    auto tone = makeTone(48000, 2, 0.2);
    auto p = newPipeline();
    // 4096 bytes are 1024 stereo samples of 16 bits, well inside the 9600 samples of the tone. The
    // same call is repeated below, and its code changes as each missing piece is supplied: file,
    // stream, first picture.
    EXPECT_EQ(p->pushAudioSamples(0, 0, tone.data(), 4096, 0), CORVANE_PIP_PUSHAUDIO_E_NO_FILE);
    ASSERT_EQ(p->open(dir.file("av.mp4").c_str()), 0);
    EXPECT_EQ(p->pushAudioSamples(0, 0, tone.data(), 4096, 0), CORVANE_PIP_PUSHAUDIO_E_NO_STREAM);
    ASSERT_EQ(p->setAudioFormat(48000, 2), 0);
    ASSERT_EQ(p->setVideoFormat(320, 240, 30), 0);
    // The wait applies once a video format is set; without one, sound may begin the file by
    // itself, as the next test shows.
    EXPECT_EQ(p->pushAudioSamples(0, 0, tone.data(), 4096, 0), CORVANE_PIP_PUSHAUDIO_E_BEFORE_VIDEO);
    ASSERT_EQ(pushFrame(p.get(), video, 0, 0), 0);
    EXPECT_EQ(p->pushAudioSamples(0, 0, tone.data(), 4096, 0), 0);
    // Null data with a length is refused.
    EXPECT_EQ(p->pushAudioSamples(0, 0, nullptr, 4096, 10), CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN);
}

TEST_F(PipelineCodes, AudioAloneBeginsWritingAndLocksVideoOut) {
    auto tone = makeTone(44100, 1, 0.5);
    auto p = newPipeline();
    ASSERT_EQ(p->open(dir.file("audio.mp4").c_str()), 0);
    ASSERT_EQ(p->setAudioFormat(44100, 1), 0);
    EXPECT_EQ(pushAudio(p.get(), tone, 44100, 1, 1024), 0);
    // Sound has begun the writing, so video can no longer be added; the frame below then fails for
    // want of a format, not because of its timestamp or content.
    EXPECT_EQ(p->setVideoFormat(320, 240, 30), CORVANE_PIP_VIDEOFORMAT_E_WRITING);
    EXPECT_EQ(pushFrame(p.get(), video, 0, 0), CORVANE_PIP_PUSHVIDEO_E_NO_FORMAT);
    // The file must be complete before it is probed, and no stop() or close() comes first here.
    p.reset();  // release finishes the file
    EXPECT_EQ(probeStream(dir.file("audio.mp4"), "a:0", "codec_name"), "aac");
}

TEST_F(PipelineCodes, FramePushesReportTheirRefusals) {
    auto p = newPipeline();
    EXPECT_EQ(pushFrame(p.get(), video, 0, 0), CORVANE_PIP_PUSHVIDEO_E_NO_FILE);
    ASSERT_EQ(p->open(dir.file("f.mp4").c_str()), 0);
    EXPECT_EQ(pushFrame(p.get(), video, 0, 0), CORVANE_PIP_PUSHVIDEO_E_NO_FORMAT);
    ASSERT_EQ(p->setVideoFormat(320, 240, 30), 0);
    // Offsets for 320x240 I420: the luma plane takes 320 * 240 = 76800 bytes and U another 160 *
    // 120 = 19200, which puts V at 96000.
    const uint8_t* planes[3] = {video.frame(0), video.frame(0) + 76800, video.frame(0) + 96000};
    int32_t widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120}, strides[3] = {320, 160, 160};
    // A refused first frame begins nothing: audio can still be added.
    EXPECT_EQ(p->pushVideoFrame(0, 0, 320, 240, 0, planes, widths, heights, nullptr, 0, 0),
              CORVANE_PIP_PUSHVIDEO_E_INVALIDARG);
    EXPECT_EQ(p->setAudioFormat(48000, 2), 0);
    ASSERT_EQ(pushFrame(p.get(), video, 0, 0), 0);
    // With both a stream and writing under way, EXISTS is reported rather than WRITING.
    EXPECT_EQ(p->setAudioFormat(48000, 2), CORVANE_PIP_AUDIOFORMAT_E_EXISTS);
    EXPECT_EQ(p->pushVideoFrame(0, 0, 0, 240, 0, planes, widths, heights, strides, 0, 0),
              CORVANE_PIP_PUSHVIDEO_E_INVALIDARG);
    // Two-plane at the encoded size.
    EXPECT_EQ(pushFrame(p.get(), video, 1, 33, /*pixelFormat*/ 1), CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN);
    // Host arrays larger than the encoded size never overrun the frame buffer.
    int32_t tooWide[3] = {640, 160, 160};
    // The width of 640 exceeds both the 320 encoded and the stride of 320, so the luma plane does
    // not fit the frame.
    EXPECT_EQ(p->pushVideoFrame(0, 0, 320, 240, 0, planes, tooWide, heights, strides, 0, 66),
              CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN);
    // A refused frame does not end the recording: the next good one is accepted, with the same 66
    // ms stamp the refused push carried.
    EXPECT_EQ(pushFrame(p.get(), video, 2, 66), 0);
    EXPECT_EQ(p->stop(), 0);
    // Stopping twice is harmless and again returns 0.
    EXPECT_EQ(p->stop(), 0);
    EXPECT_EQ(p->close(), 0);
    // Two frames were accepted, at 0 and 66 ms; the refused pushes must leave no picture behind.
    EXPECT_EQ(countVideoFrames(dir.file("f.mp4")), 2);
}

TEST_F(PipelineCodes, ReleaseWhileWritingFinishesTheFile) {
    // A raw pointer is used because release() itself is under test, called with four frames pushed
    // and no stop() before it.
    auto* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(dir.file("r.mp4").c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(320, 240, 30), 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(pushFrame(p, video, i, i * 33), 0);
    p->release();
    EXPECT_EQ(countVideoFrames(dir.file("r.mp4")), 4);
}

TEST(LogModule, RegisteredOncePerProcessEvenFromEightThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            // Eight threads with three objects each make 24 creations, some of them racing for the
            // first one, yet the count below must be 1. Earlier tests in the same process may
            // already have registered the module, which does not change the expected number.
            for (int i = 0; i < 3; ++i) CreateSysEncMuxPipInstance()->release();
        });
    for (auto& t : threads) t.join();
    CreateInstance()->release();  // the player and transcoder factories do not register
    CreateMFTInstance()->release();
    auto* logs = qdv::log_control_t::instance();
    EXPECT_EQ(logs->registration_count("SYS_CODEC"), 1);
    // The zeros differ from all three expected values, so outputs left unwritten would fail the
    // checks.
    uint32_t mask = 0, outputs = 0, flags = 0;
    ASSERT_TRUE(logs->last_registration("SYS_CODEC", &mask, &outputs, &flags));
    EXPECT_EQ(mask, 31u);
    EXPECT_EQ(outputs, 3u);
    EXPECT_EQ(flags, 3u);
}

TEST_F(PipelineCodes, OneObjectMakesASecondFileOfAnotherSize) {
    // A second folder is needed because makeTestVideo uses the fixed name video.yuv, which the
    // fixture's clip already takes in its own folder.
    ScratchDir other{"second"};
    RawVideo larger = makeTestVideo(other.path().string(), 640, 480, 30, 3);
    auto p = newPipeline();
    ASSERT_EQ(p->open(dir.file("first.mp4").c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(1280, 720, 30), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pushFrame(p.get(), video, i, i * 33), 0);
    EXPECT_EQ(p->stop(), 0);
    // The file is finished: frames after stop are refused, never written into it.
    EXPECT_EQ(pushFrame(p.get(), video, 0, 100), CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN);
    EXPECT_EQ(p->close(), 0);
    // No format is set for the second file: the one given before the first file survives stop()
    // and close(), otherwise these pushes would report NO_FORMAT.
    ASSERT_EQ(p->open(dir.file("second.mp4").c_str()), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pushFrame(p.get(), larger, i, i * 33), 0);
    p.reset();
    EXPECT_EQ(countVideoFrames(dir.file("first.mp4")), 3);
    // The encoded width follows the pushed pictures, 320 and then 640, not the 1280 announced in
    // setVideoFormat. The size must therefore be taken afresh for each file and not kept from the
    // first.
    EXPECT_EQ(probeStream(dir.file("first.mp4"), "v:0", "width"), "320");
    EXPECT_EQ(countVideoFrames(dir.file("second.mp4")), 3);
    EXPECT_EQ(probeStream(dir.file("second.mp4"), "v:0", "width"), "640");
}

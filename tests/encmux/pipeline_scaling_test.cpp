// Frames of any size into the box: the fit, the scaler, regions, odd sizes
// and life without the post-processing library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/test_support.h"
#include "media_fixtures.h"

using namespace testsupport;

namespace {
// Input options for a headerless yuv420p file. Nothing in such a file tells ffmpeg its picture
// size, so the size here must be the one the file was written with, or every frame is cut at the
// wrong offset.
std::string rawOptions(int32_t w, int32_t h) {
    return "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" + std::to_string(h) + " -r 30";
}
// Stamps the frames 0, 1, 2... ms by their position, so psnr pairs them by order and the recorded
// times play no part.
const char* kByOrder = "settb=1/1000,setpts=N";

// Pushes frames [first, last) of `video`, optionally as a region.
void pushFrames(sys_enc_mux_pip_interface* p, const RawVideo& video, int32_t first, int32_t last,
                int64_t firstMs = 0) {
    // The stamps are whole milliseconds, rounded down: 0, 33, 66, 100. A failed ASSERT leaves only
    // this helper, and the calling test goes on.
    for (int32_t i = first; i < last; ++i)
        ASSERT_EQ(pushFrame(p, video, i, firstMs + (i - first) * 1000 / 30), 0) << "frame " << i;
}

// Only the presence of the variable counts, not its value.
bool inNoKvrChild() { return std::getenv("CORVANE_NO_KVR_CHILD") != nullptr; }
}  // namespace

TEST(PipelineScaling, FullHdIntoTheBoxMatchesFfmpegScaling) {
    ScratchDir dir{"scale"};
    RawVideo video = makeTestVideo(dir.path().string(), 1920, 1080, 30, 90);
    ASSERT_EQ(video.frames, 90);
    std::string out = dir.file("out.mp4");
    auto* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(1280, 720, 30), 0);
    pushFrames(p, video, 0, video.frames);
    // Finishes the file, so it has to come before the probes below.
    p->release();
    EXPECT_EQ(probeStream(out, "v:0", "width"), "1280");
    EXPECT_EQ(probeStream(out, "v:0", "height"), "720");
    EXPECT_EQ(countVideoFrames(out), 90);
    EXPECT_GE(psnr(out, dir.file("video.yuv"), kByOrder, std::string(kByOrder) + ",scale=1280:720", "",
                   rawOptions(1920, 1080)),
              32.0);
}

TEST(PipelineScaling, BoxFitsAndLaterLargerFramesAreScaledDown) {
    ScratchDir dir{"fit"};
    {
        // The tighter side decides the fit: 640/1280 is 0.5 and 480/720 is 0.67, so 0.5 applies
        // and the picture is 640x360, without bars to fill the box.
        RawVideo hd = makeTestVideo(dir.path().string(), 1280, 720, 30, 10);
        auto* p = CreateSysEncMuxPipInstance();
        ASSERT_EQ(p->open(dir.file("small-box.mp4").c_str()), 0);
        ASSERT_EQ(p->setVideoFormat(640, 480, 30), 0);
        pushFrames(p, hd, 0, hd.frames);
        p->release();
        EXPECT_EQ(probeStream(dir.file("small-box.mp4"), "v:0", "width"), "640");
        EXPECT_EQ(probeStream(dir.file("small-box.mp4"), "v:0", "height"), "360");
    }
    // One folder each, because the raw reference is called video.yuv in both and the two are
    // compared separately below.
    ScratchDir sd{"sd"}, big{"big"};
    RawVideo small = makeTestVideo(sd.path().string(), 640, 480, 30, 10);
    RawVideo large = makeTestVideo(big.path().string(), 1280, 960, 30, 10);
    std::string out = dir.file("mixed.mp4");
    auto* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(1280, 720, 30), 0);
    // These fit the box and are not enlarged to fill it. They fix the encoded size at 640x480, and
    // the 1280x960 frames that follow are halved to it.
    pushFrames(p, small, 0, 10);
    // The tenth small frame was stamped 300 ms, so starting at 333 keeps the stamps rising at the
    // same pace.
    pushFrames(p, large, 0, 10, 333);
    p->release();
    EXPECT_EQ(probeStream(out, "v:0", "width"), "640");
    EXPECT_EQ(probeStream(out, "v:0", "height"), "480");
    EXPECT_EQ(countVideoFrames(out), 20);
    // The unscaled half, and the scaled half against ffmpeg's own scaling.
    EXPECT_GE(psnr(out, sd.file("video.yuv"), std::string("trim=end_frame=10,") + kByOrder, kByOrder, "",
                   rawOptions(640, 480)),
              35.0);
    // trim has to come before setpts: frames 10 to 19 are then renumbered from 0 and meet the
    // large video's frames 0 to 9.
    EXPECT_GE(psnr(out, big.file("video.yuv"), std::string("trim=start_frame=10,") + kByOrder,
                   std::string(kByOrder) + ",scale=640:480", "", rawOptions(1280, 960)),
              32.0);
}

TEST(PipelineScaling, RegionsAndOddSizesRecordEvenPictures) {
    ScratchDir dir{"region"};
    RawVideo video = makeTestVideo(dir.path().string(), 1920, 1080, 30, 10);
    std::string out = dir.file("region.mp4");
    auto* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(1280, 720, 30), 0);
    for (int32_t i = 0; i < video.frames; ++i) {
        const uint8_t* base = video.frame(i);
        // The planes point at the start of the whole picture, Y then U then V, and the strides are
        // the whole picture's too. Only the position 3,5 and the widths and heights describe the
        // region.
        const uint8_t* planes[3] = {base, base + 1920 * 1080, base + 1920 * 1080 + 960 * 540};
        int32_t widths[3] = {641, 320, 320}, heights[3] = {361, 180, 180}, strides[3] = {1920, 960, 960};
        ASSERT_EQ(p->pushVideoFrame(3, 5, 641, 361, 0, planes, widths, heights, strides, 0, i * 33), 0);
    }
    p->release();
    EXPECT_EQ(probeStream(out, "v:0", "width"), "640");
    EXPECT_EQ(probeStream(out, "v:0", "height"), "360");
    // The odd origin 3,5 moves down to 2,4 and the odd size 641x361 to 640x360, which keeps luma
    // aligned with the half-size chroma.
    EXPECT_GE(psnr(out, dir.file("video.yuv"), kByOrder, std::string(kByOrder) + ",crop=640:360:2:4", "",
                   rawOptions(1920, 1080)),
              35.0);

    ScratchDir oddDir{"odd"};
    RawVideo odd = makeTestVideo(oddDir.path().string(), 1000, 563, 30, 5);
    std::string oddOut = oddDir.file("odd.mp4");
    auto* q = CreateSysEncMuxPipInstance();
    ASSERT_EQ(q->open(oddOut.c_str()), 0);
    ASSERT_EQ(q->setVideoFormat(1280, 720, 30), 0);
    pushFrames(q, odd, 0, odd.frames);
    q->release();
    EXPECT_EQ(probeStream(oddOut, "v:0", "width"), "1000");
    EXPECT_EQ(probeStream(oddOut, "v:0", "height"), "562");
    // The odd last row is cut off, not scaled away: 563 rows become 562, compared with a plain
    // crop from the top.
    EXPECT_GE(psnr(oddOut, oddDir.file("video.yuv"), kByOrder, std::string(kByOrder) + ",crop=1000:562:0:0", "",
                   "-f rawvideo -pix_fmt yuv420p -s 1000x563 -r 30"),
              35.0);
}

TEST(PipelineWithoutKvr, EncodedSizeWorksScalingIsRefusedAndTheLoadIsTriedOnce) {
    if (!inNoKvrChild()) GTEST_SKIP() << "runs in a child whose libcorvane has no kvr beside it";
    ScratchDir dir{"nokvr-run"};
    RawVideo video = makeTestVideo(dir.path().string(), 320, 240, 30, 3);
    RawVideo larger = makeTestVideo(dir.path().string(), 640, 480, 30, 1);
    // Taken as a baseline, so that loads requested earlier in the process don't count.
    unsigned long before = mfcompat::loadLibraryRequestCount();
    auto* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(dir.file("out.mp4").c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(1280, 720, 30), 0);
    EXPECT_EQ(pushFrame(p, video, 0, 0), 0);
    EXPECT_EQ(pushFrame(p, larger, 0, 33), CORVANE_PIP_PUSHVIDEO_E_NO_VPP);
    // Refused a second time to show that the failed load is remembered, not tried again for each
    // frame. The refusals don't end the recording: the next frame of the encoded size is accepted.
    EXPECT_EQ(pushFrame(p, larger, 0, 50), CORVANE_PIP_PUSHVIDEO_E_NO_VPP);
    EXPECT_EQ(pushFrame(p, video, 1, 67), 0);
    p->release();
    EXPECT_EQ(countVideoFrames(dir.file("out.mp4")), 2);
    // Once for the whole run: the private folder, then beside the library.
    EXPECT_EQ(mfcompat::loadLibraryRequestCount() - before, 2u);
}

TEST(PipelineWithoutKvr, RunsInAChild) {
    if (inNoKvrChild()) GTEST_SKIP();
    // A copy of libcorvane in a folder without libkvr.so, found first.
    ScratchDir libs{"nokvr-libs"};
    // Links are copied as links, so the prefix match must also bring along the versioned files
    // they point to.
    for (const auto& entry : std::filesystem::directory_iterator(libraryDir())) {
        std::string name = entry.path().filename().string();
        if (name.rfind("libcorvane.so", 0) == 0)
            std::filesystem::copy(entry.path(), libs.path() / name, std::filesystem::copy_options::copy_symlinks);
    }
    ASSERT_FALSE(std::filesystem::exists(libs.path() / "libkvr.so"));
    // Resolved here because the command runs in a shell, where /proc/self would be another
    // process.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The loader reads LD_LIBRARY_PATH when a process starts, hence a new one. The filter must
    // repeat the test's name exactly: gtest also exits with 0 when no test matches.
    int code = run("CORVANE_NO_KVR_CHILD=1 LD_LIBRARY_PATH=" + shellQuote(libs.path().string()) + " " +
                   shellQuote(self) + " --gtest_filter=PipelineWithoutKvr.EncodedSizeWorksScalingIsRefusedAndTheLoadIsTriedOnce 1>&2")
                   .exitCode;
    EXPECT_EQ(code, 0);
}

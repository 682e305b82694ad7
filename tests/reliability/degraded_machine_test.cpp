// Machines that lack a part the services use: no sound device for the
// player, no usable H.264 encoder for the pipeline, no kvr for the
// thumbnails and the transcoder. Each service degrades as its contract
// says, without a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "encmux/fake_encoder.h"
#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "encmux/media_fixtures.h"
#include "player/player_host.h"

using namespace testsupport;

namespace {

struct PlayerDeleter {
    void operator()(corvane_impl::MFPInterface* p) const { p->release(); }
};

}  // namespace

// SDL told to use a driver this machine does not have, as on a server
// where the configured sound system is absent: the player falls back to a
// device that consumes the sound in real time, so the pictures keep their
// clock and the item plays to its end in its own time.
TEST(NoSoundDevice, ThePlayerShowsThePictureAndEndsInTheClipsTime) {
    playertest::startDisplayServer();
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ScratchDir dir{"no-sound"};
    std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(fixtures::make(clip, fixtures::pictures("320x180", 25, 2) + " " + fixtures::tone(2, 48000) +
                                         " -ac 2 -c:v libx264 -pix_fmt yuv420p -c:a aac"));
    playertest::Window window(320, 180);
    playertest::Listener listener;
    std::unique_ptr<corvane_impl::MFPInterface, PlayerDeleter> player(CreateInstance());
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    ASSERT_EQ(player->open(widen(clip).c_str()), 0);
    ASSERT_TRUE(playertest::pumpUntil([&] { return listener.has(0); }, 5000)) << "no play event";
    playertest::Clock::time_point started = listener.heard().front().at;
    playertest::pumpFor(1000);
    EXPECT_GT(window.centreBrightness(), 10) << "nothing drawn";
    ASSERT_TRUE(playertest::pumpUntil([&] { return listener.has(11); }, 8000)) << "never ended";
    double took = std::chrono::duration<double>(listener.heard().back().at - started).count();
    EXPECT_NEAR(took, 2.0, 0.3);
    EXPECT_EQ(listener.types(), (std::vector<int32_t>{0, 11}));
}

// An H.264 encoder listed first that takes no planar picture: the video
// stream cannot be set up, so every frame is refused as one that could not
// be encoded (-7), stop has nothing to finish, and no file is left.
TEST(NoUsableEncoder, FramesAreRefusedAndNoFileIsLeft) {
    FakeEncoderScript script;
    script.offeredInputs = {MFVideoFormat_YUY2};
    auto log = std::make_shared<FakeEncoderLog>();
    mfcompat::ComPtr<IClassFactory> factory = makeFakeEncoderFactory(script, log);
    ScratchDir dir{"no-encoder"};
    RawVideo video = makeTestVideo(dir.path().string(), 160, 90, 30, 5);
    ASSERT_EQ(video.frames, 5);
    std::string out = dir.file("out.mp4");
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    {
        LocalEncoderRegistration registration(factory.get());
        ASSERT_EQ(p->open(out.c_str()), 0);
        ASSERT_EQ(p->setVideoFormat(160, 90, 30), 0);
        for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(pushFrame(p, video, i, i * 33),
                                                  CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN) << "frame " << i;
        EXPECT_EQ(p->stop(), 0);
        EXPECT_EQ(p->close(), 0);
        EXPECT_FALSE(std::filesystem::exists(out)) << "a file without a frame was left";
        EXPECT_FALSE(log->started);
        EXPECT_TRUE(log->inputs.empty()) << "frames reached an encoder that has no input type";
    }
    // With the platform's own encoder back, the same object records.
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(160, 90, 30), 0);
    for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(pushFrame(p, video, i, i * 33), 0);
    EXPECT_EQ(p->stop(), 0);
    p->release();
    EXPECT_EQ(countVideoFrames(out), 5);
}

// Without kvr beside the library (copies of the libraries in a folder
// without it): a thumbnail that needs no scaling or turning is still
// made, one fitted into a box fails, and the transcoder, which does not
// use kvr, works. The pipeline's and the adapter's cases are in their own
// suites.
namespace {
bool inNoKvrChild() { return std::getenv("CORVANE_RELIABILITY_NO_KVR") != nullptr; }
}  // namespace

TEST(WithoutKvrLibrary, ThumbnailsAtTheirOwnSizeAndTranscodesStillWork) {
    if (!inNoKvrChild()) GTEST_SKIP() << "runs in a child whose libcorvane has no kvr beside it";
    ScratchDir dir{"nokvr-services"};
    std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(fixtures::make(clip, fixtures::pictures("320x180", 25, 1) + " " + fixtures::tone(1, 48000) +
                                         " -c:v libx264 -pix_fmt yuv420p -c:a aac"));
    std::string jpeg = dir.file("thumb.jpg");
    EXPECT_EQ(GetThumbNail2(widen(clip).c_str(), widen(jpeg).c_str(), 0, 0), S_OK);
    EXPECT_EQ(probeStream(jpeg, "v:0", "width"), "320");
    std::string boxed = dir.file("boxed.jpg");
    EXPECT_LT(GetThumbNail2(widen(clip).c_str(), widen(boxed).c_str(), 160, 90), 0);

    std::string out = dir.file("transcoded.mp4");
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    ASSERT_EQ(transcoder->createMediaSource(widen(clip).c_str(), &source), S_OK);
    EXPECT_EQ(transcoder->transcode(source, widen(out).c_str(), nullptr), 0);
    transcoder->release();
    source->Release();
    EXPECT_EQ(probeStream(out, "v:0", "width"), "1280");
}

TEST(WithoutKvrLibrary, RunsInAChild) {
    if (inNoKvrChild()) GTEST_SKIP();
    // Every built library but kvr, found first.
    ScratchDir libs{"nokvr-libs"};
    for (const auto& entry : std::filesystem::directory_iterator(libraryDir())) {
        std::string name = entry.path().filename().string();
        if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos && name.rfind("libkvr", 0) != 0)
            std::filesystem::copy(entry.path(), libs.path() / name, std::filesystem::copy_options::copy_symlinks);
    }
    ASSERT_FALSE(std::filesystem::exists(libs.path() / "libkvr.so"));
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(run("CORVANE_RELIABILITY_NO_KVR=1 LD_LIBRARY_PATH=" + shellQuote(libs.path().string()) + " " +
                  shellQuote(self) + " --gtest_filter=WithoutKvrLibrary.ThumbnailsAtTheirOwnSizeAndTranscodesStillWork 1>&2")
                  .exitCode,
              0);
}

// A disk that fills up while a recording runs: a small tmpfs mounted for
// the test (root only), filled beforehand so that the recording runs out of
// space either while frames are pushed or when stop writes the index.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/test_support.h"
#include "encmux/media_fixtures.h"

using namespace testsupport;

namespace {

constexpr int32_t kRate = 48000, kChannels = 2;

// A tmpfs of `size` mounted on a fresh folder, unmounted however the test ends.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size) {
        if (geteuid() != 0) {
            why = "needs root to mount a tmpfs";
            return;
        }
        std::string options = "size=" + size;
        if (mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = std::string("mount -t tmpfs was refused: ") + std::strerror(errno);
            return;
        }
        mounted = true;
    }
    ~SmallDisk() {
        if (mounted && umount2(dir.path().c_str(), 0) != 0) umount2(dir.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool usable() const { return mounted; }
    const std::string& reason() const { return why; }
    std::string file(const std::string& name) const { return dir.file(name); }
    // Fills the disk until at most `leftBytes` are free.
    void fillLeaving(uintmax_t leftBytes) {
        std::ofstream filler(file("filler"), std::ios::binary);
        std::vector<char> chunk(4096, 'x');
        while (std::filesystem::space(dir.path()).available > leftBytes && filler.write(chunk.data(), chunk.size()))
            filler.flush();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    ScratchDir dir{"small-disk"};
    bool mounted = false;
    std::string why;
};

struct DiskCase {
    const char* name;
    const char* diskSize;
    uintmax_t freeBytes;
    int32_t frames;            // pushed at most, with their sound
    bool failsWhilePushing;    // else the pushes fit the writer's buffers and stop fails
    bool keepsFirstSecond;     // else nothing reached the disk and no file is left
};

// A full disk takes nothing: the first frames wait in the writer for their
// fragment and the failure comes when stop writes them out; no file is
// left. With some room left the recording runs out mid-way, and what is on
// the disk is the fragments written until then, which play.
const DiskCase kDiskCases[] = {
    {"full_before_open", "2m", 0, 10, false, false},
    {"fills_mid_recording", "2m", 64 * 1024, 3000, true, true},
    {"three_megabytes", "3m", 1024 * 1024, 3000, true, true},
};

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

}  // namespace

TEST_P(FullDisk, PushOrStopFailsWithItsCodeAndTheObjectRecordsAgain) {
    const DiskCase& c = GetParam();
    SmallDisk disk(c.diskSize);
    if (!disk.usable()) GTEST_SKIP() << "no small disk for this test: " << disk.reason();
    ScratchDir dir{"full-disk"};
    RawVideo video = makeTestVideo(dir.path().string(), 160, 90, 30, 30);
    ASSERT_EQ(video.frames, 30);
    std::vector<int16_t> tone = makeTone(kRate, kChannels, 1.0, 440);
    disk.fillLeaving(c.freeBytes);

    std::string out = disk.file("out.mp4");
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setAudioFormat(kRate, kChannels), 0);
    ASSERT_EQ(p->setVideoFormat(160, 90, 30), 0);
    int32_t firstFailure = 0, failedAt = -1;
    const char* failedPush = "";
    for (int32_t i = 0; i < c.frames && firstFailure == 0; ++i) {
        int64_t ms = i * 1000 / 30;
        if ((firstFailure = pushFrame(p, video, i % video.frames, ms)) != 0) {
            failedPush = "video";
        } else {
            // 1600 samples: one frame's worth of sound.
            size_t at = (static_cast<size_t>(i) * 1600) % (kRate - 1600);
            firstFailure = p->pushAudioSamples(0, 0, tone.data() + at * kChannels, 1600 * kChannels * 2, ms);
            failedPush = "audio";
        }
        if (firstFailure != 0) failedAt = i;
    }
    if (c.failsWhilePushing) {
        ASSERT_NE(firstFailure, 0) << "the disk never filled";
        // A frame or a block that could not be written.
        EXPECT_EQ(firstFailure, std::string(failedPush) == "video" ? CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN
                                                                   : CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN)
            << failedPush << " push " << failedAt;
        // The failure stays: later pushes are refused the same way.
        EXPECT_EQ(pushFrame(p, video, 0, 100000), CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN);
        EXPECT_EQ(p->pushAudioSamples(0, 0, tone.data(), 1600 * kChannels * 2, 100000),
                  CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN);
    } else {
        EXPECT_EQ(firstFailure, 0) << failedPush << " push " << failedAt;
    }
    EXPECT_EQ(p->stop(), CORVANE_PIP_STOP_E_FAILED);
    EXPECT_EQ(p->stop(), 0) << "a second stop has nothing to finish";
    EXPECT_EQ(p->close(), 0);
    // What is left: the fragments that were written (no temporary file),
    // and the filler.
    if (c.keepsFirstSecond) {
        EXPECT_EQ(disk.names(), (std::vector<std::string>{"filler", "out.mp4"}));
        EXPECT_EQ(run("ffmpeg -v error -i " + shellQuote(out) + " -f null - 2>&1").output, "");
        EXPECT_GE(countVideoFrames(out), 30);
        EXPECT_GE(std::strtod(probeStream(out, "a:0", "duration").c_str(), nullptr), 1.0);
    } else {
        EXPECT_EQ(disk.names(), (std::vector<std::string>{"filler"}));
    }

    // The same object records the next file where there is room.
    std::string next = dir.file("next.mp4");
    ASSERT_EQ(p->open(next.c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(160, 90, 30), 0);
    for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(pushFrame(p, video, i, i * 33), 0);
    EXPECT_EQ(p->stop(), 0);
    p->release();
    EXPECT_EQ(countVideoFrames(next), 10);
    std::fprintf(stderr, "%s: first failure %d (%s push %d), stop -1\n", c.name, firstFailure,
                 firstFailure ? failedPush : "no", failedAt);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk, ::testing::ValuesIn(kDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills while a transcode writes (a small tmpfs, root only):
// the transcode fails, and the output it would have replaced stays as it
// was, with no temporary file beside it.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/captured_stdout.h"
#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "corvane/corvane.h"

using namespace testsupport;

TEST(TranscodeFullDisk, FailsAndKeepsTheOldOutput) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    ScratchDir work{"transcode-disk"};
    std::string input = work.file("in.mp4");
    ASSERT_TRUE(fixtures::make(input, fixtures::pictures("640x360", 30, 4) + " " + fixtures::tone(4, 48000) +
                                          " -c:v libx264 -preset ultrafast -c:a aac"));
    ScratchDir disk{"small-disk"};
    if (mount("tmpfs", disk.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        GTEST_SKIP() << "mount -t tmpfs was refused: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (umount2(at.c_str(), 0) != 0) umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{disk.path().string()};
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    std::string output = disk.file("out.mp4");
    ASSERT_TRUE(writeFile(output, old));
    {
        std::ofstream filler(disk.file("filler"), std::ios::binary);
        std::vector<char> chunk(4096, 'x');
        while (std::filesystem::space(disk.path()).available > 64 * 1024 && filler.write(chunk.data(), chunk.size()))
            filler.flush();
    }

    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
    testsupport::CapturedStdout progress;
    int32_t result = transcoder->transcode(source, widen(output).c_str(), nullptr);
    progress.take();
    transcoder->release();
    source->Release();

    EXPECT_LT(result, 0);
    EXPECT_EQ(readFile(output), old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(disk.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "out.mp4"}));
}

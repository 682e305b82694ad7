// The thumbnail's source and JPEG paths the other suites leave out: the
// system's own zero device, names the system cannot take, and a source that
// another thread rewrites while thumbnails are made from it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "bad_paths.h"
#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "corvane/corvane.h"

using namespace badinput;
using testsupport::widen;
namespace fs = std::filesystem;

namespace {

class ThumbnailBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixtures::make(source, fixtures::h264("320x240", 25, 2)));
    }
    testsupport::ScratchDir dir{"thumb bad"};
    std::string source = dir.file("clip.mp4");
};

}  // namespace

TEST_F(ThumbnailBadInput, PathsTheSystemCannotTakeAreRefused) {
    struct Case {
        const char* name;
        std::string sourcePath, jpegPath;
    };
    const std::string d = dir.path().string();
    const Case cases[] = {
        {"/dev/zero as the source", "/dev/zero", dir.file("zero.jpg")},
        {"a source beyond PATH_MAX", pathBeyondPathMax(d), dir.file("long.jpg")},
        {"a source name beyond NAME_MAX", nameBeyondNameMax(d), dir.file("long name.jpg")},
        {"a JPEG beyond PATH_MAX", source, pathBeyondPathMax(d)},
        {"a JPEG name beyond NAME_MAX", source, nameBeyondNameMax(d)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sourceBefore = describe(source);
        auto entriesBefore = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
        HRESULT hr = GetThumbNail2(widen(c.sourcePath).c_str(), widen(c.jpegPath).c_str(), 160, 90);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(describe(source), sourceBefore);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), entriesBefore);
    }
    // The source's lone surrogate (the JPEG's is the file-name suite's).
    EXPECT_TRUE(FAILED(GetThumbNail2(loneSurrogatePath(d).c_str(), widen(dir.file("s.jpg")).c_str(), 0, 0)));
    EXPECT_TRUE(FAILED(GetThumbNail2(beyondUnicodePath(d).c_str(), widen(dir.file("s.jpg")).c_str(), 0, 0)));
}

// Another thread cuts the source to a few bytes, empties it and writes it
// back, again and again, while thumbnails are made from it: each call
// returns, and one that reports S_OK leaves a JPEG.
TEST_F(ThumbnailBadInput, ASourceRewrittenWhileItIsReadGivesAJpegOrAFailure) {
    const std::vector<uint8_t> whole = testsupport::readFile(source);
    std::atomic<bool> done{false};
    std::thread rewriter([&] {
        for (size_t round = 0; !done; ++round) {
            fs::resize_file(source, round % 3 == 0 ? 0 : whole.size() / (1 + round % 7));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            testsupport::writeFile(source, whole);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    int written = 0, failed = 0;
    for (int i = 0; i < 40; ++i) {
        std::string jpeg = dir.file("rewritten" + std::to_string(i) + ".jpg");
        HRESULT hr = GetThumbNail2(widen(source).c_str(), widen(jpeg).c_str(), 160, 90);
        if (SUCCEEDED(hr)) {
            ++written;
            EXPECT_EQ(testsupport::probeStream(jpeg, "v:0", "codec_name"), "mjpeg") << i;
        } else {
            ++failed;
            EXPECT_FALSE(fs::exists(jpeg)) << i;
        }
    }
    done = true;
    rewriter.join();
    std::cout << "[          ] " << written << " written, " << failed << " failed\n";
    EXPECT_EQ(written + failed, 40);
}

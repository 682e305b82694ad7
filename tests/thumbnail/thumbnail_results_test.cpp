// Results at the edges of what files say about their pictures: display
// matrices that mirror, pixel aspects and boxes that leave almost nothing
// of a side, headers that cannot be parsed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/display_matrix.h"
#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "corvane/corvane.h"

using namespace testsupport;

namespace {

std::string makeClip(const ScratchDir& dir, const std::string& name, const std::string& size,
                     const std::string& filters = "null") {
    std::string path = dir.file(name);
    const std::string tagged = filters + ",scale=out_color_matrix=bt709:out_range=tv";
    bool made = fixtures::make(path, fixtures::pictures(size, 25, 1) + " -vf " + shellQuote(tagged) +
                                         " -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709"
                                         " -c:v libx264 -preset ultrafast");
    return made ? path : std::string();
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
}

size_t findBox(const std::vector<uint8_t>& bytes, const char* type) {
    for (size_t at = 4; at + 4 <= bytes.size(); ++at)
        if (std::memcmp(bytes.data() + at, type, 4) == 0) return at;
    return std::string::npos;
}

struct ImageSize {
    int width = 0, height = 0;
};
ImageSize jpegSize(const std::string& path) {
    return {std::atoi(probeStream(path, "v:0", "width").c_str()), std::atoi(probeStream(path, "v:0", "height").c_str())};
}

// The picture as ffmpeg shows it (turned and mirrored by the display
// matrix), at `size`.
double psnrAgainstFfmpeg(const std::string& clip, const std::string& jpeg, ImageSize size) {
    std::string reference = jpeg + ".ref.png";
    std::string cmd = "ffmpeg -v error -y -i " + shellQuote(clip) + " -frames:v 1 -vf scale=" +
                      std::to_string(size.width) + ":" + std::to_string(size.height) +
                      ":flags=bicubic,format=rgb24 " + shellQuote(reference);
    if (run(cmd).exitCode != 0) return -1;
    return psnr(jpeg, reference, "format=yuv420p", "format=yuv420p");
}

}  // namespace

// Matrices that mirror as well as turn, as phones and editors write them:
// shown as ffmpeg shows them (upright, mirrored), the box fitting the
// upright picture.
TEST(ThumbnailResults, MirroringMatricesAreShownAsFfmpegShowsThem) {
    ScratchDir dir{"mirror"};
    struct Case {
        const char* name;
        DisplayMatrix matrix;
        ImageSize shown;
    };
    const Case cases[] = {
        {"left-right mirror", {-1, 0, 0, 1}, {320, 240}},
        {"top-bottom mirror", {1, 0, 0, -1}, {320, 240}},
        {"mirror across the diagonal", {0, 1, 1, 0}, {240, 320}},
        {"mirror across the other diagonal", {0, -1, -1, 0}, {240, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string clip = makeClip(dir, std::string(c.name) + ".mp4", "320x240");
        ASSERT_FALSE(clip.empty());
        ASSERT_TRUE(setDisplayMatrix(clip, c.matrix));
        std::string jpeg = clip + ".jpg";
        ASSERT_EQ(GetThumbNail2(widen(clip).c_str(), widen(jpeg).c_str(), 0, 0), S_OK);
        ImageSize size = jpegSize(jpeg);
        EXPECT_EQ(size.width, c.shown.width);
        EXPECT_EQ(size.height, c.shown.height);
        EXPECT_GE(psnrAgainstFfmpeg(clip, jpeg, size), 28.0);
        std::string boxed = clip + ".boxed.jpg";
        ASSERT_EQ(GetThumbNail2(widen(clip).c_str(), widen(boxed).c_str(), 120, 120), S_OK);
        ImageSize fitted = jpegSize(boxed);
        EXPECT_EQ(fitted.width, c.shown.width * 120 / std::max(c.shown.width, c.shown.height));
        EXPECT_EQ(fitted.height, c.shown.height * 120 / std::max(c.shown.width, c.shown.height));
        EXPECT_GE(psnrAgainstFfmpeg(clip, boxed, fitted), 28.0);
    }
}

TEST(ThumbnailResults, NoSideBelowTwoPixels) {
    ScratchDir dir{"sides"};
    struct Case {
        const char* name;
        const char* size;
        const char* filters;
        int boxWidth, boxHeight;
        ImageSize expected;
    };
    const Case cases[] = {
        {"pixels 100 times wider than high", "160x100", "setsar=100/1", 0, 0, {160, 2}},
        {"pixels 100 times higher than wide", "160x100", "setsar=1/100", 0, 0, {2, 100}},
        {"a box one pixel wide", "320x240", "null", 1, 1, {2, 2}},
        {"a box one pixel high for a wide picture", "640x120", "null", 0, 1, {10, 2}},
        // Shown 1.6 x 120 or 160 x 1.2: the side of two pixels may not push
        // the other out of the box.
        {"pixels 100 times higher than wide into 160x90", "160x120", "setsar=1/100", 160, 90, {2, 90}},
        {"pixels 100 times wider than high into 160x90", "160x120", "setsar=100/1", 160, 90, {160, 2}},
        {"pixels 100 times higher than wide into 1x1", "160x120", "setsar=1/100", 1, 1, {2, 2}},
        {"pixels 100 times wider than high into 1x1", "160x120", "setsar=100/1", 1, 1, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string clip = makeClip(dir, std::string(c.name) + ".mp4", c.size, c.filters);
        ASSERT_FALSE(clip.empty());
        std::string jpeg = clip + ".jpg";
        ASSERT_EQ(GetThumbNail2(widen(clip).c_str(), widen(jpeg).c_str(), c.boxWidth, c.boxHeight), S_OK);
        ImageSize size = jpegSize(jpeg);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
    // A box of negative size is no small box: refused, not made two pixels.
    std::string clip = makeClip(dir, "negative box.mp4", "320x240");
    EXPECT_EQ(GetThumbNail2(widen(clip).c_str(), widen(clip + ".jpg").c_str(), -5, 10), E_INVALIDARG);
    EXPECT_FALSE(std::filesystem::exists(clip + ".jpg"));
}

TEST(ThumbnailResults, AHeaderThatCannotBeParsedIsAnInvalidFile) {
    ScratchDir dir{"damaged"};
    std::string good = makeClip(dir, "good.mp4", "320x240");
    ASSERT_FALSE(good.empty());
    // Entry counts of two billion in the sample tables: FFmpeg's demuxer
    // gives up on the first two as if memory ran out, on the others as on
    // invalid data.
    struct Case {
        const char* box;
        size_t countOffset;  // after the box type: version+flags, then the count
    };
    const Case cases[] = {{"stco", 8}, {"stts", 8}, {"stsz", 12}, {"stsc", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        std::vector<uint8_t> bytes = readFile(good);
        size_t at = findBox(bytes, c.box);
        ASSERT_NE(at, std::string::npos);
        put32(bytes, at + c.countOffset, 0x7FFFFFF0u);
        std::string damaged = dir.file(std::string("damaged ") + c.box + ".mp4");
        ASSERT_TRUE(writeFile(damaged, bytes));
        std::string jpeg = damaged + ".jpg";
        EXPECT_EQ(GetThumbNail2(widen(damaged).c_str(), widen(jpeg).c_str(), 160, 90), MF_E_INVALID_FILE_FORMAT);
        EXPECT_FALSE(std::filesystem::exists(jpeg));
    }
}

TEST(ThumbnailResults, StillPicturesOfAnyWidth) {
    // The decoder's colour conversion writes past the last row for some
    // widths; a buffer of exactly the picture's size was overrun (a heap
    // corruption that aborts the host).
    ScratchDir dir{"stills"};
    for (const char* size : {"120x90", "600x34", "1000x90"}) {
        SCOPED_TRACE(size);
        std::string still = dir.file(std::string(size) + ".jpg");
        ASSERT_TRUE(fixtures::make(still, "-f lavfi -i testsrc2=s=" + std::string(size) + " -frames:v 1"));
        std::string jpeg = dir.file(std::string(size) + " thumb.jpg");
        ASSERT_EQ(GetThumbNail(widen(still).c_str(), widen(jpeg).c_str()), S_OK);
        ImageSize got = jpegSize(jpeg);
        EXPECT_EQ(std::to_string(got.width) + "x" + std::to_string(got.height), size);
        EXPECT_GE(psnrAgainstFfmpeg(still, jpeg, got), 28.0);
    }
}

// A picture drawn into a rectangle of a window's surface fills that
// rectangle and nothing else, whatever its sizes (libswscale writes whole
// blocks past a row of some widths), and keeps the colours its matrix and
// range say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "mfplay/picture_scaler.h"

using mfcompat::mfplay::PictureScaler;
using mfcompat::mfplay::PixelTarget;
using mfcompat::mfplay::PlanarPicture;

namespace {

constexpr uint8_t kUntouched = 0xA5;

// Planes of one flat colour, rows padded the way a decoder pads them.
struct FlatPicture {
    FlatPicture(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
        const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
        const int strides[3] = {width + 32, chromaWidth + 16, chromaWidth + 16};
        const int rows[3] = {height, chromaHeight, chromaHeight};
        const uint8_t values[3] = {y, u, v};
        for (int i = 0; i < 3; ++i) {
            planes[i].assign(static_cast<size_t>(strides[i]) * rows[i], values[i]);
            picture.planes[i] = planes[i].data();
            picture.strides[i] = strides[i];
        }
        picture.width = width;
        picture.height = height;
    }
    std::vector<uint8_t> planes[3];
    PlanarPicture picture;
};

// A surface wider and taller than the target, the target placed inside it
// with a margin on every side, as a picture between black bars is.
struct Surface {
    Surface(int targetWidth, int targetHeight, int bytesPerPixel, AVPixelFormat format)
        : bytesPerPixel(bytesPerPixel),
          width(targetWidth + 2 * kMargin),
          height(targetHeight + 2 * kMargin),
          pitch(width * bytesPerPixel),
          pixels(static_cast<size_t>(pitch) * height, kUntouched) {
        target.pixels = pixels.data() + kMargin * pitch + kMargin * bytesPerPixel;
        target.pitch = pitch;
        target.width = targetWidth;
        target.height = targetHeight;
        target.format = format;
    }
    bool inside(int x, int y) const {
        return x >= kMargin && x < kMargin + target.width && y >= kMargin && y < kMargin + target.height;
    }
    const uint8_t* at(int x, int y) const { return pixels.data() + y * pitch + x * bytesPerPixel; }

    static constexpr int kMargin = 5;
    int bytesPerPixel, width, height, pitch;
    std::vector<uint8_t> pixels;
    PixelTarget target;
};

TEST(PictureScaler, FillsItsRectangleAndNothingElse) {
    struct Case {
        int sourceWidth, sourceHeight, width, height;
    };
    // Own sizes of widths libswscale overruns and one it does not, odd
    // sizes, scaling down and up.
    const Case cases[] = {{1280, 720, 1280, 720}, {1278, 720, 1278, 720}, {641, 361, 641, 361}, {100, 60, 100, 60},
                          {1280, 720, 960, 540},  {642, 360, 1003, 565},  {1920, 1080, 639, 359}};
    const struct {
        AVPixelFormat format;
        int bytes;
    } layouts[] = {{AV_PIX_FMT_RGB32, 4}, {AV_PIX_FMT_RGB24, 3}};
    for (const auto& layout : layouts) {
        PictureScaler scaler;  // one for all sizes: it is made again for each
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " into " << c.width << "x"
                                            << c.height << ", " << layout.bytes << " bytes a pixel");
            FlatPicture flat(c.sourceWidth, c.sourceHeight, 235, 128, 128);  // white
            Surface surface(c.width, c.height, layout.bytes, layout.format);
            ASSERT_TRUE(scaler.draw(flat.picture, surface.target));
            int strayBytes = 0, unwrittenBytes = 0;
            for (int y = 0; y < surface.height; ++y)
                for (int x = 0; x < surface.width; ++x)
                    for (int b = 0; b < layout.bytes; ++b) {
                        const bool untouched = surface.at(x, y)[b] == kUntouched;
                        if (surface.inside(x, y)) unwrittenBytes += untouched;
                        else strayBytes += !untouched;
                    }
            EXPECT_EQ(strayBytes, 0) << "bytes written outside the rectangle";
            EXPECT_EQ(unwrittenBytes, 0) << "bytes of the rectangle left as they were";
        }
    }
}

// The Y'CbCr code of an RGB colour under a matrix (Kr, Kb) and range.
struct Code {
    uint8_t y, u, v;
};
Code codeOf(const int rgb[3], double kr, double kb, bool fullRange) {
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double luma = kr * r + (1 - kr - kb) * g + kb * b;
    const double pb = (b - luma) / (2 * (1 - kb)), pr = (r - luma) / (2 * (1 - kr));
    auto round = [](double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); };
    if (fullRange) return {round(luma * 255), round(128 + pb * 255), round(128 + pr * 255)};
    return {round(16 + luma * 219), round(128 + pb * 224), round(128 + pr * 224)};
}

TEST(PictureScaler, KeepsTheColoursOfThePicturesMatrixAndRange) {
    const struct {
        const char* name;
        AVColorSpace matrix;
        double kr, kb;
        bool fullRange;
    } codings[] = {{"BT.709", AVCOL_SPC_BT709, 0.2126, 0.0722, false},
                   {"BT.601", AVCOL_SPC_SMPTE170M, 0.299, 0.114, false},
                   {"BT.601 full range", AVCOL_SPC_BT470BG, 0.299, 0.114, true},
                   {"BT.709 full range", AVCOL_SPC_BT709, 0.2126, 0.0722, true}};
    const int colours[][3] = {{200, 40, 60}, {30, 170, 90}, {50, 80, 220}, {128, 128, 128}};
    PictureScaler scaler;
    for (const auto& coding : codings) {
        for (const int* rgb : colours) {
            SCOPED_TRACE(testing::Message() << coding.name << ": " << rgb[0] << "," << rgb[1] << "," << rgb[2]);
            const Code code = codeOf(rgb, coding.kr, coding.kb, coding.fullRange);
            FlatPicture flat(64, 32, code.y, code.u, code.v);
            flat.picture.coding = {coding.matrix, coding.fullRange};
            Surface surface(64, 32, 3, AV_PIX_FMT_RGB24);
            ASSERT_TRUE(scaler.draw(flat.picture, surface.target));
            const uint8_t* shown = surface.at(Surface::kMargin + 20, Surface::kMargin + 10);
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(shown[channel], rgb[channel], 3) << "channel " << channel;
        }
    }
}

}  // namespace

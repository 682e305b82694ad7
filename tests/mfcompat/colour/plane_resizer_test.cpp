// The zimg resizer stands in for swscale's bicubic: on the test pattern,
// down, up and to untidy even sizes, each plane comes out as swscale makes
// it to within rounding; and it declines what it cannot take, so the
// caller keeps swscale for those.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "codec/ffmpeg_handles.h"
#include "colour/plane_resizer.h"
#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

using namespace mfcompat;

namespace {

// Makes one 4:2:0 picture in a frame that owns its samples, or null when the bytes don't add up to
// a whole picture. Files are named by size, so different sizes don't collide in one directory.
ff::FramePtr testPicture(const testsupport::ScratchDir& dir, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::vector<uint8_t> bytes = fixtures::rawPictures(dir.file(size + ".yuv"), size, 30, 1, "yuv420p");
    ff::FramePtr frame = ff::newFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (int(bytes.size()) != av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1) ||
        av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    av_image_fill_arrays(planes, strides, bytes.data(), AV_PIX_FMT_YUV420P, width, height, 1);
    // The copy moves the unpadded rows into the buffer libavutil laid out. Pointing the frame at
    // the packed bytes would leave it dangling after return, and could leave planes off the
    // alignment the resizer asks for.
    av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(planes), strides, AV_PIX_FMT_YUV420P,
                  width, height);
    return frame;
}

// swscale's bicubic picture of `picture` at width x height, packed.
std::vector<uint8_t> swscaleBicubic(const AVFrame* picture, int width, int height) {
    // The same flag the resizer is measured against, with no extra source or destination filters
    // and default parameters.
    SwsContext* scaler = sws_getContext(picture->width, picture->height, AV_PIX_FMT_YUV420P, width, height,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // The 64 spare bytes leave room for libswscale writing whole blocks past the last row. They
    // stay in the returned vector, so its size is not the picture's; readers must work out plane
    // offsets from the sides.
    std::vector<uint8_t> packed(size_t(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1)) + 64);
    uint8_t* planes[4] = {};
    int strides[4] = {};
    av_image_fill_arrays(planes, strides, packed.data(), AV_PIX_FMT_YUV420P, width, height, 1);
    if (!scaler) return {};
    sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, strides);
    sws_freeContext(scaler);
    return packed;
}

// Compares width x height samples and skips row padding, so the two strides may differ. A mean
// squared error of 1 scores about 48.1 dB. Identical planes would divide by zero and get 99
// instead, which is a marker and not a ceiling: one sample off by one in 1280x720 scores about
// 107.8.
double planePsnr(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, int bStride, int width, int height) {
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = double(a[y * aStride + x]) - double(b[y * bStride + x]);
            squares += d * d;
        }
    const double mse = squares / (double(width) * height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST(PlaneResizer, MakesSwscalesBicubicPicture) {
    testsupport::ScratchDir dir("resizer");
    struct Case {
        int fromWidth, fromHeight, toWidth, toHeight;
    } cases[] = {
        {1920, 1080, 1280, 720},  // the transcoder's HD source
        {640, 360, 1280, 720},    // enlarged
        {1918, 1078, 1276, 718},  // sizes of no block multiple
        {1280, 720, 1280, 720},   // the same size
        {720, 576, 540, 720},     // narrower, taller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " -> " +
                     std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight));
        ff::FramePtr picture = testPicture(dir, c.fromWidth, c.fromHeight);
        ASSERT_TRUE(picture);
        // The static check comes before any resize, as a caller would ask it to choose between
        // this resizer and swscale.
        ASSERT_TRUE(colour::PlaneResizer::takes(picture.get(), c.toWidth, c.toHeight));
        colour::PlaneResizer resizer;
        // The result stays in the resizer's own planes, which are read below through plane and
        // stride, so the resizer has to outlive the comparison.
        ASSERT_TRUE(resizer.resize(picture.get(), c.toWidth, c.toHeight));
        const std::vector<uint8_t> expected = swscaleBicubic(picture.get(), c.toWidth, c.toHeight);
        ASSERT_FALSE(expected.empty());
        // Halving is exact because the target sides are even; takes refuses odd ones.
        const int chromaWidth = c.toWidth / 2, chromaHeight = c.toHeight / 2;
        // The planes follow each other without padding. At 1280x720, U starts at byte 921600 and V
        // 640 * 360 bytes later, at 1152000.
        const uint8_t* expectedPlanes[3] = {expected.data(), expected.data() + c.toWidth * c.toHeight,
                                            expected.data() + c.toWidth * c.toHeight + chromaWidth * chromaHeight};
        for (int p = 0; p < 3; ++p) {
            const int w = p ? chromaWidth : c.toWidth, h = p ? chromaHeight : c.toHeight;
            // 55 dB allows a mean squared error of about 0.2, or roughly one sample in five off by
            // one. The bound holds for each plane by itself, so good luma can't hide poor chroma.
            EXPECT_GE(planePsnr(resizer.plane(p), resizer.stride(p), expectedPlanes[p], w, w, h), 55.0) << "plane " << p;
        }
    }
}

TEST(PlaneResizer, DeclinesWhatItCannotTake) {
    testsupport::ScratchDir dir("resizer");
    ff::FramePtr picture = testPicture(dir, 640, 360);
    ASSERT_TRUE(picture);
    // The source is one the resizer can take, and each call makes just one side odd, so width and
    // height are checked separately.
    EXPECT_FALSE(colour::PlaneResizer::takes(picture.get(), 641, 360));  // odd target
    EXPECT_FALSE(colour::PlaneResizer::takes(picture.get(), 640, 359));
    // Only takes is called on this frame, so its samples are left unset.
    ff::FramePtr nv12 = ff::newFrame();
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = 640;
    nv12->height = 360;
    ASSERT_GE(av_frame_get_buffer(nv12.get(), 0), 0);
    EXPECT_FALSE(colour::PlaneResizer::takes(nv12.get(), 1280, 720));  // another layout
    // Planes off zimg's alignment (a packed picture's chroma of an odd
    // multiple of 16 samples) are left to swscale.
    std::vector<uint8_t> packed(size_t(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 656, 360, 1)) + 64);
    // Packed rows of 656 and 328 bytes are 20.5 and 10.25 blocks of 32, so the strides are off a
    // 32-byte step wherever the vector happens to lie.
    ff::FramePtr unaligned = ff::newFrame();
    unaligned->format = AV_PIX_FMT_YUV420P;
    unaligned->width = 656;
    unaligned->height = 360;
    // The frame borrows these planes and owns no buffer, so the vector is declared first and
    // outlives it. The 16-byte shift still fits in the 64 spare bytes.
    av_image_fill_arrays(unaligned->data, unaligned->linesize, packed.data() + 16, AV_PIX_FMT_YUV420P, 656, 360, 1);
    EXPECT_FALSE(colour::PlaneResizer::takes(unaligned.get(), 1280, 720));
}

TEST(PlaneResizer, WritesTheSamePictureIntoTheCallersPlanes) {
    testsupport::ScratchDir dir("resizer");
    ff::FramePtr picture = testPicture(dir, 1920, 1080);
    ASSERT_TRUE(picture);
    // Two resizers, so the direct write can't draw on a result the first one kept.
    colour::PlaneResizer own, direct;
    ASSERT_TRUE(own.resize(picture.get(), 1280, 720));
    // A 1280x720 frame's planes in one block, as the video processor's
    // output sample holds them.
    ff::FramePtr frame = ff::newFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 1280;
    frame->height = 720;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 64), 0);
    const int strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
    // Must hold before the direct write. Rows of 1280 and 640 samples are 40 and 20 whole blocks
    // of 32 bytes, and the buffer was asked for with 64-byte alignment.
    ASSERT_TRUE(colour::PlaneResizer::writesInto(frame->data, strides, 1280));
    // The check takes int strides and the resize takes ptrdiff_t, so the same three values are
    // passed in both types.
    const ptrdiff_t wideStrides[3] = {strides[0], strides[1], strides[2]};
    ASSERT_TRUE(direct.resizeInto(picture.get(), 1280, 720, frame->data, wideStrides));
    for (int p = 0; p < 3; ++p) {
        const int w = p ? 640 : 1280, h = p ? 360 : 720;
        // Here 99 demands identical samples, stricter than the 55 dB against swscale: where the
        // output is written must not change it.
        EXPECT_EQ(planePsnr(own.plane(p), own.stride(p), frame->data[p], strides[p], w, h), 99.0) << "plane " << p;
    }
    // Rows that end inside a 32-byte block, or planes off the alignment, are
    // left to the copy.
    EXPECT_FALSE(colour::PlaneResizer::writesInto(frame->data, strides, 1000));
    // Only luma moves, by half a 32-byte block; chroma, strides and width stay as accepted above,
    // so a single misaligned plane must be enough for a refusal.
    uint8_t* shifted[3] = {frame->data[0] + 16, frame->data[1], frame->data[2]};
    EXPECT_FALSE(colour::PlaneResizer::writesInto(shifted, strides, 1280));
}

// Frames whose description does not fit the host's memory, and first frames
// that are refused: nothing is read outside the planes (the planes here are
// allocated to their exact size, so the sanitizer builds catch any read
// beyond them), and only an accepted frame fixes the encoded size.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "common/test_support.h"
#include "media_fixtures.h"

using namespace testsupport;

namespace {
struct PipelineDeleter {
    void operator()(sys_enc_mux_pip_interface* p) const { p->release(); }
};
using Pipeline = std::unique_ptr<sys_enc_mux_pip_interface, PipelineDeleter>;

// A host picture of three planes, each allocated on its own to exactly
// stride x rows bytes.
struct HostPicture {
    int32_t strides[3];
    int32_t rows;
    std::vector<uint8_t> bytes[3];
    HostPicture(int32_t lumaStride, int32_t chromaStride, int32_t lumaRows) : strides{lumaStride, chromaStride, chromaStride}, rows(lumaRows) {
        for (int i = 0; i < 3; ++i) {
            size_t size = static_cast<size_t>(strides[i]) * (i == 0 ? rows : rows / 2);
            bytes[i].resize(size);
            for (size_t b = 0; b < size; ++b) bytes[i][b] = static_cast<uint8_t>(16 + (b * 13 + i * 50) % 200);
        }
    }
};

struct FrameCase {
    const char* name;
    int32_t cropX, cropY, width, height, pixelFormat;
    int32_t widths[3], heights[3], strides[3];  // as the host claims them
    bool nullPlanes;
    int32_t expected;
};

// Box 320x240: a 320x240 region is at the encoded size, others are scaled.
// The host's picture is 640x480 (chroma stride 320) in every row.
const FrameCase kCases[] = {
    {"negative_crop_x", -2, 0, 320, 240, 0, {320, 160, 160}, {240, 120, 120}, {640, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"negative_crop_y", 0, -2, 320, 240, 0, {320, 160, 160}, {240, 120, 120}, {640, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"region_past_luma_stride", 400, 0, 320, 240, 0, {320, 160, 160}, {240, 120, 120}, {640, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"region_past_chroma_stride", 320, 0, 320, 240, 0, {320, 160, 160}, {240, 120, 120}, {640, 100, 100}, false,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"stride_zero", 0, 0, 320, 240, 0, {320, 160, 160}, {240, 120, 120}, {0, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"stride_below_width", 0, 0, 320, 240, 0, {320, 160, 160}, {240, 120, 120}, {200, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"null_planes_zero_sizes", 0, 0, 320, 240, 0, {0, 0, 0}, {0, 0, 0}, {640, 320, 320}, true,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"luma_width_below_picture", 0, 0, 320, 240, 0, {100, 160, 160}, {240, 120, 120}, {640, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"chroma_height_below_picture", 0, 0, 320, 240, 0, {320, 160, 160}, {240, 60, 120}, {640, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"scaled_region_past_stride", 100, 0, 640, 480, 0, {640, 320, 320}, {480, 240, 240}, {640, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    // Offsets whose 32-bit products overflow.
    {"stride_times_crop_y_overflows", 0, 1 << 24, 320, 240, 0, {320, 160, 160}, {240, 120, 120}, {640, 320, 320},
     false, CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"crop_y_plus_height_overflows", 0, INT_MAX - 100, 640, 480, 0, {640, 320, 320}, {480, 240, 240},
     {640, 320, 320}, false, CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    // Refused by what the encoder takes, and by the scaler.
    {"two_plane_at_encoded_size", 0, 0, 320, 240, 1, {320, 320, 0}, {240, 120, 0}, {640, 640, 0}, false,
     CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN},
    {"unknown_format_at_encoded_size", 0, 0, 320, 240, 9, {320, 160, 160}, {240, 120, 120}, {640, 320, 320},
     false, CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN},
    {"planes_wider_than_encoded_size", 0, 0, 320, 240, 0, {640, 160, 160}, {240, 120, 120}, {640, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN},
    {"unknown_format_to_scale", 0, 0, 640, 480, 9, {640, 320, 320}, {480, 240, 240}, {640, 320, 320}, false,
     CORVANE_PIP_PUSHVIDEO_E_SCALING},
};

class FrameMemory : public ::testing::TestWithParam<FrameCase> {};

int32_t pushCase(sys_enc_mux_pip_interface* p, HostPicture& picture, const FrameCase& c, int64_t ms) {
    const uint8_t* planes[3] = {picture.bytes[0].data(), picture.bytes[1].data(), picture.bytes[2].data()};
    if (c.nullPlanes) planes[0] = planes[1] = planes[2] = nullptr;
    return p->pushVideoFrame(c.cropX, c.cropY, c.width, c.height, c.pixelFormat, planes, c.widths, c.heights,
                             c.strides, 0, ms);
}

int32_t pushGood(sys_enc_mux_pip_interface* p, HostPicture& picture, int64_t ms) {
    const uint8_t* planes[3] = {picture.bytes[0].data(), picture.bytes[1].data(), picture.bytes[2].data()};
    int32_t widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120};
    return p->pushVideoFrame(16, 8, 320, 240, 0, planes, widths, heights, picture.strides, 0, ms);
}
}  // namespace

// The bad frame comes first (it must not begin writing or fix the size)
// and again later (it must not disturb the frames around it).
TEST_P(FrameMemory, IsRefusedBeforeAnythingIsReadAndFixesNothing) {
    const FrameCase& c = GetParam();
    ScratchDir dir{"memory"};
    HostPicture picture(640, 320, 480);
    std::string out = dir.file("out.mp4");
    Pipeline p(CreateSysEncMuxPipInstance());
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(320, 240, 30), 0);
    EXPECT_EQ(pushCase(p.get(), picture, c, 0), c.expected);
    EXPECT_EQ(p->setAudioFormat(48000, 2), 0) << "a refused first frame began writing";
    EXPECT_EQ(pushGood(p.get(), picture, 33), 0);
    EXPECT_EQ(pushCase(p.get(), picture, c, 66), c.expected);
    EXPECT_EQ(pushGood(p.get(), picture, 100), 0);
    p.reset();
    EXPECT_EQ(probeStream(out, "v:0", "width"), "320");
    EXPECT_EQ(probeStream(out, "v:0", "height"), "240");
    EXPECT_EQ(countVideoFrames(out), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameMemory, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scaler's aspect check holds also when one side keeps the first
// frame's length: 320x100 after 320x240 would be recorded squeezed.
TEST(FrameShape, AnotherShapeWithOneSideKeptIsRefused) {
    ScratchDir dir{"shape"};
    RawVideo wide = makeTestVideo(dir.path().string(), 640, 480, 30, 2);
    ScratchDir flatDir{"flat"};
    RawVideo flat = makeTestVideo(flatDir.path().string(), 640, 200, 30, 1);
    std::string out = dir.file("out.mp4");
    Pipeline p(CreateSysEncMuxPipInstance());
    ASSERT_EQ(p->open(out.c_str()), 0);
    ASSERT_EQ(p->setVideoFormat(320, 240, 30), 0);
    ASSERT_EQ(pushFrame(p.get(), wide, 0, 0), 0);
    EXPECT_EQ(pushFrame(p.get(), flat, 0, 33), CORVANE_PIP_PUSHVIDEO_E_SCALING);
    EXPECT_EQ(pushFrame(p.get(), wide, 1, 66), 0);
    p.reset();
    EXPECT_EQ(countVideoFrames(out), 2);
}

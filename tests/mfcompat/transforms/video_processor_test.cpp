// The video processor as MFTEnumEx hands it out: where it puts a picture of
// any shape in a 1280x720 frame. A flat picture is sent, so the box its
// samples cover in the output says where it landed, and its chroma shows
// whether the colour lands on the frame's 4:2:0 grid with the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

using mfcompat::ComPtr;

namespace {

constexpr int kOutWidth = 1280, kOutHeight = 720;
constexpr uint8_t kLuma = 200, kU = 90, kV = 160;
constexpr uint8_t kBlack = 16, kNeutral = 128;

constexpr UINT64 pair(UINT32 high, UINT32 low) { return (UINT64(high) << 32) | low; }

ComPtr<IMFTransform> registeredProcessor() {
    const MFT_REGISTER_TYPE_INFO i420{MFMediaType_Video, MFVideoFormat_I420};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ComPtr<IMFTransform> processor;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_PROCESSOR, MFT_ENUM_FLAG_ALL, &i420, &i420, &activates, &count))) return {};
    if (count > 0) activates[0]->ActivateObject(IID_IMFTransform, processor.putVoid());
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    return processor;
}

ComPtr<IMFMediaType> i420Type(int width, int height) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420);
    type->SetUINT64(MF_MT_FRAME_SIZE, pair(UINT32(width), UINT32(height)));
    type->SetUINT64(MF_MT_FRAME_RATE, pair(30, 1));
    type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
    type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    return type;
}

ComPtr<IMFSample> flatPicture(int width, int height) {
    const size_t luma = size_t(width) * height, chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.put());
    MFCreateMemoryBuffer(DWORD(luma + 2 * chroma), buffer.put());
    BYTE* bytes = nullptr;
    buffer->Lock(&bytes, nullptr, nullptr);
    std::fill(bytes, bytes + luma, kLuma);
    std::fill(bytes + luma, bytes + luma + chroma, kU);
    std::fill(bytes + luma + chroma, bytes + luma + 2 * chroma, kV);
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(luma + 2 * chroma));
    sample->AddBuffer(buffer.get());
    sample->SetSampleTime(0);
    sample->SetSampleDuration(333333);
    return sample;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << "x" << box.height << " at (" << box.x << ", " << box.y << ")";
}

// The box the picture's luma covers (samples nearer the picture than black).
Box coveredBox(const uint8_t* luma) {
    int left = kOutWidth, right = -1, top = kOutHeight, bottom = -1;
    for (int y = 0; y < kOutHeight; ++y)
        for (int x = 0; x < kOutWidth; ++x)
            if (luma[y * kOutWidth + x] > (kBlack + kLuma) / 2) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return {left, top, right - left + 1, bottom - top + 1};
}

// Chroma samples whose four luma positions all lie in the picture carry its
// colour; those whose positions all lie in a bar are neutral. Returns how
// many samples break that.
int misplacedChroma(const uint8_t* plane, const Box& picture, uint8_t colour) {
    int wrong = 0;
    for (int cy = 0; cy < kOutHeight / 2; ++cy) {
        for (int cx = 0; cx < kOutWidth / 2; ++cx) {
            int inside = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) inside += picture.contains(2 * cx + dx, 2 * cy + dy);
            const int value = plane[cy * (kOutWidth / 2) + cx];
            if (inside == 4 && std::abs(value - colour) > 1) ++wrong;
            if (inside == 0 && value != kNeutral) ++wrong;
        }
    }
    return wrong;
}

class VideoProcessorPlacement : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }
};

// Each side follows from the other rounded to the nearest, and the picture
// is centred as nearly as whole samples allow (the first bar the narrower
// when the two cannot be equal), as ffmpeg's scale and pad place it: odd
// bars included, which put the picture between two chroma samples.
TEST_F(VideoProcessorPlacement, CentresEveryShapeAsFfmpegsScaleAndPad) {
    struct Case {
        const char* label;
        int width, height;
        UINT32 aspectNum, aspectDen, rotation;
        Box expected;
    } cases[] = {
        {"the frame's own shape", 1920, 1080, 1, 1, 0, {0, 0, 1280, 720}},
        {"4:3 pillarboxed, even bars", 640, 480, 1, 1, 0, {160, 0, 960, 720}},
        {"portrait: odd width, odd bars", 1080, 1920, 1, 1, 0, {437, 0, 405, 720}},
        {"landscape turned upright: odd bars", 1920, 1080, 1, 1, 90, {437, 0, 405, 720}},
        {"turned the other way", 1920, 1080, 1, 1, 270, {437, 0, 405, 720}},
        {"wide film letterboxed: odd height, odd bars", 1920, 800, 1, 1, 0, {0, 93, 1280, 533}},
        {"a turned portrait letterboxed", 800, 1920, 1, 1, 90, {0, 93, 1280, 533}},
        {"wide pixels: odd width, even bars", 388, 300, 237, 235, 0, {170, 0, 939, 720}},
        {"one column short of the frame", 1000, 563, 1, 1, 0, {0, 0, 1279, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<IMFTransform> processor = registeredProcessor();
        ASSERT_TRUE(processor);
        ComPtr<IMFMediaType> input = i420Type(c.width, c.height);
        input->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pair(c.aspectNum, c.aspectDen));
        input->SetUINT32(MF_MT_VIDEO_ROTATION, c.rotation);
        ASSERT_EQ(processor->SetInputType(0, input.get(), 0), S_OK);
        ASSERT_EQ(processor->SetOutputType(0, i420Type(kOutWidth, kOutHeight).get(), 0), S_OK);
        ASSERT_EQ(processor->ProcessInput(0, flatPicture(c.width, c.height).get(), 0), S_OK);
        MFT_OUTPUT_DATA_BUFFER slot{};
        DWORD status = 0;
        ASSERT_EQ(processor->ProcessOutput(0, 1, &slot, &status), S_OK);
        ComPtr<IMFSample> output;
        output.attach(slot.pSample);
        ComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(output->ConvertToContiguousBuffer(buffer.put()), S_OK);
        BYTE* bytes = nullptr;
        DWORD length = 0;
        buffer->Lock(&bytes, nullptr, &length);
        ASSERT_EQ(length, DWORD(kOutWidth * kOutHeight * 3 / 2));
        const uint8_t* u = bytes + kOutWidth * kOutHeight;
        const uint8_t* v = u + kOutWidth * kOutHeight / 4;
        const Box covered = coveredBox(bytes);
        EXPECT_EQ(covered, c.expected);
        EXPECT_EQ(misplacedChroma(u, c.expected, kU), 0);
        EXPECT_EQ(misplacedChroma(v, c.expected, kV), 0);
        buffer->Unlock();
    }
}

}  // namespace

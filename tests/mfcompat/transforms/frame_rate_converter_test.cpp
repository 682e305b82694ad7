// The frame-rate converter as MFTEnumEx hands it out: which output types it
// takes (its pictures pass unchanged, so only the rate may differ) and the
// constant-rate timeline it makes of a faster source.
#include <gtest/gtest.h>

#include <vector>

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

using mfcompat::ComPtr;

namespace {

constexpr UINT64 pair(UINT32 high, UINT32 low) { return (UINT64(high) << 32) | low; }

ComPtr<IMFTransform> registeredConverter() {
    const MFT_REGISTER_TYPE_INFO nv12{MFMediaType_Video, MFVideoFormat_NV12};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ComPtr<IMFTransform> converter;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_ALL, &nv12, &nv12, &activates, &count))) return {};
    if (count > 0) activates[0]->ActivateObject(IID_IMFTransform, converter.putVoid());
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    return converter;
}

ComPtr<IMFMediaType> videoType(const GUID& subtype, UINT64 size, UINT64 rate) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, size);
    if (rate) type->SetUINT64(MF_MT_FRAME_RATE, rate);
    return type;
}

class FrameRateConverter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        converter = registeredConverter();
        ASSERT_TRUE(converter);
        ASSERT_EQ(converter->SetInputType(0, videoType(MFVideoFormat_NV12, pair(64, 48), pair(60, 1)).get(), 0), S_OK);
    }
    void TearDown() override {
        converter = nullptr;
        MFShutdown();
    }
    ComPtr<IMFTransform> converter;
};

TEST_F(FrameRateConverter, OutputTypeDiffersFromTheInputOnlyInRate) {
    struct Case {
        const char* label;
        GUID subtype;
        UINT64 size;
        UINT64 rate;
        HRESULT expected;
    } cases[] = {
        {"another rate", MFVideoFormat_NV12, pair(64, 48), pair(30000, 1001), S_OK},
        {"another subtype", MFVideoFormat_I420, pair(64, 48), pair(30, 1), MF_E_INVALIDMEDIATYPE},
        {"another size", MFVideoFormat_NV12, pair(32, 24), pair(30, 1), MF_E_INVALIDMEDIATYPE},
        {"no rate", MFVideoFormat_NV12, pair(64, 48), 0, MF_E_INVALIDMEDIATYPE},
        {"a zero rate", MFVideoFormat_NV12, pair(64, 48), pair(0, 1), MF_E_INVALIDMEDIATYPE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converter->SetOutputType(0, videoType(c.subtype, c.size, c.rate).get(), MFT_SET_TYPE_TEST_ONLY),
                  c.expected)
            << c.label;
    ComPtr<IMFMediaType> offered;
    ASSERT_EQ(converter->GetOutputAvailableType(0, 0, offered.put()), S_OK);
    BOOL same = FALSE;
    ComPtr<IMFMediaType> input;
    converter->GetInputCurrentType(0, input.put());
    EXPECT_EQ(offered->Compare(input.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same) << "the offer is the input type";
}

// Faster and slower sources on the slots of 30 a second, showing the
// pictures ffmpeg's constant-rate conversion shows (`-fps_mode cfr -r 30`):
// 60 a second keep every other picture once the first few have taken a
// slot each, 15 a second show each picture twice, the next one first. The
// slots lie on the grid of the stream's timeline from time 0: a 24 a second
// source whose first picture comes 0.3 of a slot late repeats the second
// picture, where slots counted from the first picture would repeat the third.
// At the end the last picture fills as many slots as the gaps before it did,
// so that 5 a second shows the last picture as long as the others.
TEST_F(FrameRateConverter, PicturesOnSteadySlotsAsFfmpegPicksThem) {
    struct Case {
        const char* label;
        UINT32 inputRate;
        int inputs;
        LONGLONG firstInput;     // the first input's time
        LONGLONG firstSlot;      // the first output's time
        std::vector<int> shown;  // the input shown in each slot
    } cases[] = {
        {"sixty", 60, 12, 1000000, 1000000, {0, 1, 2, 3, 5, 7, 9, 11}},
        {"fifteen", 15, 4, 1000000, 1000000, {0, 1, 1, 2, 2, 3, 3}},
        {"twenty-four, off the grid", 24, 8, 100000, 0, {0, 1, 1, 2, 3, 4, 5, 5, 6, 7}},
        {"five, to the end", 5, 3, 0, 0, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(converter->SetInputType(0, videoType(MFVideoFormat_NV12, pair(64, 48), pair(c.inputRate, 1)).get(), 0),
                  S_OK);
        ASSERT_EQ(converter->SetOutputType(0, videoType(MFVideoFormat_NV12, pair(64, 48), pair(30, 1)).get(), 0), S_OK);
        const LONGLONG inputDuration = 10000000 / c.inputRate;
        std::vector<ComPtr<IMFSample>> outputs;
        auto take = [&] {
            for (;;) {
                MFT_OUTPUT_DATA_BUFFER slot{};
                DWORD status = 0;
                if (converter->ProcessOutput(0, 1, &slot, &status) != S_OK) return;
                outputs.emplace_back().attach(slot.pSample);
            }
        };
        std::vector<IMFMediaBuffer*> inputBuffers;
        for (int i = 0; i < c.inputs; ++i) {
            ComPtr<IMFSample> sample;
            ComPtr<IMFMediaBuffer> buffer;
            MFCreateSample(sample.put());
            MFCreateMemoryBuffer(64 * 48 * 3 / 2, buffer.put());
            buffer->SetCurrentLength(64 * 48 * 3 / 2);
            sample->AddBuffer(buffer.get());
            sample->SetSampleTime(c.firstInput + i * inputDuration);
            sample->SetSampleDuration(inputDuration);
            inputBuffers.push_back(buffer.get());
            ASSERT_EQ(converter->ProcessInput(0, sample.get(), 0), S_OK);
            take();
        }
        ASSERT_EQ(converter->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
        take();
        ASSERT_EQ(outputs.size(), c.shown.size());
        for (size_t n = 0; n < outputs.size(); ++n) {
            LONGLONG time = 0, duration = 0;
            outputs[n]->GetSampleTime(&time);
            outputs[n]->GetSampleDuration(&duration);
            EXPECT_NEAR(double(time), double(c.firstSlot) + n * 333333.3, 1) << n;
            EXPECT_NEAR(double(duration), 333333.3, 1) << n;
            ComPtr<IMFMediaBuffer> buffer;
            outputs[n]->GetBufferByIndex(0, buffer.put());
            EXPECT_EQ(buffer.get(), inputBuffers[size_t(c.shown[n])]) << "slot " << n << ": picture shown, not copied";
        }
    }
}

}  // namespace

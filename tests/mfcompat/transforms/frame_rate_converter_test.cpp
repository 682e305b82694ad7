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

// Faster, slower and uneven sources on the slots of 30000/1001, each slot
// showing the last picture nearest it or an earlier slot (ffmpeg's `fps`
// filter picks the same): 60 a second keep the later picture of each pair
// from the first slot on, where a choice that lets pictures drift by a slot
// first shows 0, 1, 2, 3 and then lags; 24 a second repeat one in four. The
// slots lie on the grid of the stream's timeline from time 0, so a first
// picture 0.3 of a slot late still starts at slot 0. The last picture lasts
// to the end of its own duration, or of the gap before it when neither the
// sample nor the type states one.
TEST_F(FrameRateConverter, EachSlotShowsThePictureOfItsTime) {
    struct Case {
        const char* label;
        UINT32 inputRate;  // 0: the type states none and the samples carry no duration
        std::vector<LONGLONG> times;  // empty: pictures at the input rate from firstInput
        int inputs;
        LONGLONG firstInput;
        std::vector<int> shown;  // the input shown in each slot from the first
        LONGLONG firstSlot;      // the first output's time
    } cases[] = {
        {"sixty", 60, {}, 12, 0, {1, 3, 5, 7, 9, 11}, 0},
        {"twenty-four", 24, {}, 10, 0, {0, 1, 2, 2, 3, 4, 5, 6, 6, 7, 8, 9}, 0},
        {"twenty-four, off the grid", 24, {}, 8, 100000, {0, 0, 1, 2, 3, 4, 4, 5, 6, 7}, 0},
        {"five, to the end", 5, {}, 3, 0, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}, 0},
        {"uneven, no durations", 0, {0, 200000, 700000, 900000, 1500000}, 5, 0, {0, 1, 2, 3, 4, 4}, 0},
        {"starting at two seconds", 30, {}, 3, 20000000, {0, 1, 2}, 20020000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(converter->SetInputType(0, videoType(MFVideoFormat_NV12, pair(64, 48), c.inputRate ? pair(c.inputRate, 1) : 0).get(), 0),
                  S_OK);
        ASSERT_EQ(converter->SetOutputType(0, videoType(MFVideoFormat_NV12, pair(64, 48), pair(30000, 1001)).get(), 0),
                  S_OK);
        const LONGLONG inputDuration = c.inputRate ? 10000000 / c.inputRate : 0;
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
            sample->SetSampleTime(c.times.empty() ? c.firstInput + i * inputDuration : c.times[size_t(i)]);
            if (inputDuration) sample->SetSampleDuration(inputDuration);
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
            EXPECT_NEAR(double(time), double(c.firstSlot) + n * 333666.7, 1) << n;
            EXPECT_NEAR(double(duration), 333666.7, 1) << n;
            ComPtr<IMFMediaBuffer> buffer;
            outputs[n]->GetBufferByIndex(0, buffer.put());
            EXPECT_EQ(buffer.get(), inputBuffers[size_t(c.shown[n])]) << "slot " << n << ": picture shown, not copied";
        }
    }
}

}  // namespace

// The frame-rate converter as MFTEnumEx hands it out: which output types it
// takes (its pictures pass unchanged, so only the rate may differ) and the
// constant-rate timeline it makes of a faster source.
#include <gtest/gtest.h>

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

using mfcompat::ComPtr;

namespace {

// Media Foundation packs a frame size as width over height and a rate as numerator over
// denominator, each half 32 bits. 30000/1001 thus has 30000 in the upper half and 1001 in the
// lower.
constexpr UINT64 pair(UINT32 high, UINT32 low) { return (UINT64(high) << 32) | low; }

// Finds the converter through the registry of transforms, asking for video effects that take and
// give NV12, and activates the first match. The caller owns what MFTEnumEx returns: each
// activation object is released and the array freed, while the converter lives on by its own
// reference. The result is empty when nothing matches, which SetUp turns into a failure.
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
    // A rate of 0 leaves the attribute out altogether. pair(0, 1) is the number 1, so it is
    // stored, as a rate whose numerator is zero; the two cases below differ in just this.
    if (rate) type->SetUINT64(MF_MT_FRAME_RATE, rate);
    return type;
}

class FrameRateConverter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        converter = registeredConverter();
        ASSERT_TRUE(converter);
        // The input type comes first, since the output type is judged against it.
        ASSERT_EQ(converter->SetInputType(0, videoType(MFVideoFormat_NV12, pair(64, 48), pair(60, 1)).get(), 0), S_OK);
    }
    void TearDown() override {
        // The converter has to be let go before MFShutdown ends the platform it came from.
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
    // MFT_SET_TYPE_TEST_ONLY asks without setting, so an accepted type does not influence the
    // cases after it or the offer read below.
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

// 60 pictures a second become 30, each lasting one slot, every other one kept.
TEST_F(FrameRateConverter, SixtyBecomeThirtyOnSteadySlots) {
    ASSERT_EQ(converter->SetOutputType(0, videoType(MFVideoFormat_NV12, pair(64, 48), pair(30, 1)).get(), 0), S_OK);
    // 10,000,000 / 60 rounded up. By the sixth output the inputs have drifted 3.5 units from the
    // ideal time, more than the tolerance of 1, so input timestamps merely passed on would fail.
    constexpr LONGLONG kSixtieth = 166667;
    std::vector<ComPtr<IMFSample>> outputs;
    // Takes everything that is ready. The sample slot goes in empty, so the converter supplies the
    // sample, and attach() takes over that reference without adding one. Any result but S_OK ends
    // the loop, usually the request for more input.
    auto take = [&] {
        for (;;) {
            MFT_OUTPUT_DATA_BUFFER slot{};
            DWORD status = 0;
            if (converter->ProcessOutput(0, 1, &slot, &status) != S_OK) return;
            outputs.emplace_back().attach(slot.pSample);
        }
    };
    // Kept only to compare addresses at the end; these pointers hold no reference and must not be
    // followed.
    std::vector<IMFMediaBuffer*> inputBuffers;
    for (int i = 0; i < 12; ++i) {
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        MFCreateSample(sample.put());
        MFCreateMemoryBuffer(64 * 48 * 3 / 2, buffer.put());
        buffer->SetCurrentLength(64 * 48 * 3 / 2);
        sample->AddBuffer(buffer.get());
        // The clip starts at 0.1 s, so the output timeline must begin at the first picture and not
        // at zero.
        sample->SetSampleTime(1000000 + i * kSixtieth);
        sample->SetSampleDuration(kSixtieth);
        inputBuffers.push_back(buffer.get());
        ASSERT_EQ(converter->ProcessInput(0, sample.get(), 0), S_OK);
        take();
    }
    // Without the drain, a picture still held back for a successor would never come out, and the
    // count of six could fall short.
    ASSERT_EQ(converter->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    take();
    ASSERT_EQ(outputs.size(), 6u);
    for (size_t n = 0; n < outputs.size(); ++n) {
        LONGLONG time = 0, duration = 0;
        outputs[n]->GetSampleTime(&time);
        outputs[n]->GetSampleDuration(&duration);
        EXPECT_NEAR(double(time), 1000000 + n * 333333.3, 1) << n;
        EXPECT_NEAR(double(duration), 333333.3, 1) << n;
        ComPtr<IMFMediaBuffer> buffer;
        outputs[n]->GetBufferByIndex(0, buffer.put());
        EXPECT_EQ(buffer.get(), inputBuffers[2 * n]) << "picture " << 2 * n << " shown, not copied";
    }
}

}  // namespace

// The frame-rate converter as MFTEnumEx hands it out: which output types it
// takes (its pictures pass unchanged, so only the rate may differ) and the
// constant-rate timeline it makes of a faster source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Pictures through the converter, at 30000/1001 out: the outputs' times
// and durations are the slots', and each output shares one input's buffer.
struct Converted {
    std::vector<int> shown;  // the input each output shows, -1 for none
    std::vector<LONGLONG> times;
    bool slotDurations = true;
};

Converted convert(IMFTransform* converter, UINT64 inputRate, const std::vector<LONGLONG>& times, LONGLONG duration) {
    Converted result;
    EXPECT_EQ(converter->SetInputType(0, videoType(MFVideoFormat_NV12, pair(64, 48), inputRate).get(), 0), S_OK);
    EXPECT_EQ(converter->SetOutputType(0, videoType(MFVideoFormat_NV12, pair(64, 48), pair(30000, 1001)).get(), 0), S_OK);
    std::vector<IMFMediaBuffer*> inputBuffers;
    auto take = [&] {
        for (;;) {
            MFT_OUTPUT_DATA_BUFFER slot{};
            DWORD status = 0;
            if (converter->ProcessOutput(0, 1, &slot, &status) != S_OK) return;
            ComPtr<IMFSample> out;
            out.attach(slot.pSample);
            LONGLONG time = 0, length = 0;
            out->GetSampleTime(&time);
            out->GetSampleDuration(&length);
            result.times.push_back(time);
            result.slotDurations = result.slotDurations && std::abs(double(length) - 333666.7) <= 1;
            ComPtr<IMFMediaBuffer> buffer;
            out->GetBufferByIndex(0, buffer.put());
            auto found = std::find(inputBuffers.begin(), inputBuffers.end(), buffer.get());
            result.shown.push_back(found == inputBuffers.end() ? -1 : int(found - inputBuffers.begin()));
        }
    };
    std::vector<ComPtr<IMFSample>> inputs;  // alive until the end, so their buffers stay told apart
    for (LONGLONG time : times) {
        ComPtr<IMFSample>& sample = inputs.emplace_back();
        ComPtr<IMFMediaBuffer> buffer;
        MFCreateSample(sample.put());
        MFCreateMemoryBuffer(64 * 48 * 3 / 2, buffer.put());
        buffer->SetCurrentLength(64 * 48 * 3 / 2);
        sample->AddBuffer(buffer.get());
        sample->SetSampleTime(time);
        if (duration) sample->SetSampleDuration(duration);
        inputBuffers.push_back(buffer.get());
        EXPECT_EQ(converter->ProcessInput(0, sample.get(), 0), S_OK);
        take();
    }
    EXPECT_EQ(converter->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    take();
    return result;
}

constexpr double kSlot = 1001.0 / 30000;

// The pictures a slot may show: the one nearest its time, or either of two
// when the slot lies within 1 ms of their midpoint.
bool isNearest(const std::vector<double>& seconds, size_t shown, double slot) {
    const double nearest = std::abs(seconds[shown] - slot);
    for (double other : seconds)
        if (std::abs(other - slot) < nearest && std::abs((other + seconds[shown]) / 2 - slot) > 0.001) return false;
    return true;
}

// Faster, slower and uneven sources on the slots of 30000/1001, their
// pictures timed as a reader gives them (rounded down to 100 ns): each slot
// shows the picture nearest its time, so a 60 fps source shows 0, 2, 4, ...
// from the first slot on (not the later picture of each pair, 17 ms late).
// The slots lie on the grid of the stream's timeline from time 0 (the first
// is the one nearest the first picture); the last picture lasts to the end
// of its own duration, so the stream has as many frames as slots between
// the one nearest its first picture and the one nearest its end.
TEST_F(FrameRateConverter, EachSlotShowsThePictureNearestItsTime) {
    struct Case {
        const char* label;
        UINT32 rateNum, rateDen;  // the pictures' rate; 0: the type states none and the samples carry no duration
        int count;                // pictures at that rate from `first` (100 ns units) ...
        LONGLONG first;
        std::vector<int> kept;    // ... of which those whose index modulo kept[0] is among the rest (empty: all)
        std::vector<LONGLONG> times;  // or these times
    } cases[] = {
        {"60", 60, 1, 72, 0, {}, {}},
        {"59.94", 60000, 1001, 72, 0, {}, {}},
        {"50", 50, 1, 60, 0, {}, {}},
        {"25", 25, 1, 30, 0, {}, {}},
        {"24", 24, 1, 30, 0, {}, {}},
        {"23.976", 24000, 1001, 30, 0, {}, {}},
        {"120", 120, 1, 144, 0, {}, {}},
        {"60, five of each nine and the eighth", 60, 1, 90, 0, {9, 0, 1, 2, 3, 4, 7}, {}},
        {"24, off the grid", 24, 1, 12, 100000, {}, {}},
        {"30, starting at two seconds", 30, 1, 6, 20000000, {}, {}},
        {"5, to the end", 5, 1, 3, 0, {}, {}},
        {"uneven, no durations", 0, 0, 0, 0, {}, {0, 200000, 700000, 900000, 1500000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The times exact, and as they come in.
        std::vector<double> seconds;
        for (LONGLONG time : c.times) seconds.push_back(double(time) / 1e7);
        std::vector<LONGLONG> times = c.times;
        for (int k = 0; k < c.count; ++k) {
            if (!c.kept.empty() && std::find(c.kept.begin() + 1, c.kept.end(), k % c.kept[0]) == c.kept.end()) continue;
            seconds.push_back(double(c.first) / 1e7 + double(k) * c.rateDen / c.rateNum);
            times.push_back(c.first + LONGLONG(k) * 10000000 * c.rateDen / c.rateNum);
        }
        const LONGLONG duration = c.rateNum ? 10000000LL * c.rateDen / c.rateNum : 0;
        const Converted out = convert(converter.get(), c.rateNum ? pair(c.rateNum, c.rateDen) : 0, times, duration);

        const double end = seconds.back() + (c.rateNum ? double(c.rateDen) / c.rateNum : seconds.back() - seconds[seconds.size() - 2]);
        // The slot nearest a time, half-way the later one (as the fps filter rounds).
        auto slotNearest = [](double time) { return std::lround(time / kSlot + 1e-9); };
        const long firstSlot = slotNearest(seconds.front());
        ASSERT_EQ(out.shown.size(), size_t(slotNearest(end) - firstSlot)) << "frames from the first picture to the end";
        EXPECT_TRUE(out.slotDurations);
        for (size_t n = 0; n < out.shown.size(); ++n) {
            const double slot = double(firstSlot + long(n)) * kSlot;
            EXPECT_NEAR(double(out.times[n]) / 1e7, slot, 1e-7) << n;
            ASSERT_GE(out.shown[n], 0) << "slot " << n << ": an input's picture, not a copy";
            EXPECT_TRUE(isNearest(seconds, size_t(out.shown[n]), std::max(slot, seconds.front())))
                << "slot " << n << " at " << slot << " s shows picture " << out.shown[n] << " of " << seconds[size_t(out.shown[n])] << " s";
        }
    }
}

}  // namespace

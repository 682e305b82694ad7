// The backend's video set-up and frame writing against locally registered
// encoders: input-type choice, tuning, stream identifiers, activation order,
// and the raw layouts it hands over.
#include <gtest/gtest.h>

#include <cmath>

#include "common/test_support.h"
#include "encmux/encoder_mux_pipeline_mf_impl.h"
#include "fake_encoder.h"
#include "core/geometry.h"

using namespace testsupport;

namespace {

// Opens an output in its own scratch folder. The destructor body runs before the members are
// destroyed, so release() comes while the folder still exists. Tests declare it after the
// RegisteredEncoder, so it also goes away before the registration does.
struct Backend {
    EncoderMuxPipelineMFImpl* impl = new EncoderMuxPipelineMFImpl();
    ScratchDir dir{"backend"};
    Backend() { EXPECT_EQ(impl->openOutput(dir.file("out.mp4").c_str()), 0); }
    ~Backend() { impl->release(); }
};

// Makes a scripted encoder available to the backend and keeps the log the test reads afterwards.
// The log is shared with the factory, and the registration, declared last, is destroyed before the
// factory it was given.
struct RegisteredEncoder {
    std::shared_ptr<FakeEncoderLog> log = std::make_shared<FakeEncoderLog>();
    mfcompat::ComPtr<IClassFactory> factory;
    std::unique_ptr<LocalEncoderRegistration> registration;
    explicit RegisteredEncoder(const FakeEncoderScript& script) {
        factory = makeFakeEncoderFactory(script, log);
        registration = std::make_unique<LocalEncoderRegistration>(factory.get());
    }
};

FakeEncoderScript offering(std::vector<GUID> subtypes) {
    FakeEncoderScript script;
    script.offeredInputs = std::move(subtypes);
    return script;
}

}  // namespace

// I420 and IYUV end the search at once; otherwise YV12 beats NV12 wherever it stands in the list,
// and among equals the later one is taken.
TEST(VideoSetup, ChoosesTheInputByPriorityAndStopsAtTheFirstI420) {
    struct Case {
        std::vector<GUID> offered;
        GUID chosen;
        UINT32 index;
        // How often the encoder was asked for an input type. Without an early stop that is one
        // more than the list is long, as the last call finds its end: three types make 4, while
        // I420 in second place makes 2.
        int typesAsked;
    };
    const Case cases[] = {
        {{MFVideoFormat_NV12, MFVideoFormat_YV12, MFVideoFormat_NV12}, MFVideoFormat_YV12, 1, 4},
        {{MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_IYUV}, MFVideoFormat_I420, 1, 2},
        {{MFVideoFormat_YV12, MFVideoFormat_NV12, MFVideoFormat_YV12}, MFVideoFormat_YV12, 2, 4},
        {{MFVideoFormat_YUY2, MFVideoFormat_NV12}, MFVideoFormat_NV12, 1, 3},
        {{MFVideoFormat_IYUV}, MFVideoFormat_IYUV, 0, 1},
    };
    // A new encoder and backend for each case, so the log's counts start from nothing.
    for (const auto& c : cases) {
        RegisteredEncoder setup(offering(c.offered));
        Backend backend;
        EXPECT_EQ(backend.impl->addVideoStream(320, 240, 30), S_OK);
        EXPECT_EQ(setup.log->chosenInput, c.chosen);
        EXPECT_EQ(setup.log->chosenIndex, c.index);
        EXPECT_EQ(setup.log->typesAsked, c.typesAsked);
        EXPECT_TRUE(setup.log->started);
    }
}

// YUY2 is a packed format, so there is nothing to choose. The failure comes after the stream was
// added, and hasVideoStream() stays true, unlike after an unusable frame rate.
TEST(VideoSetup, AnEncoderWithoutAPlanarInputFailsButKeepsTheStream) {
    RegisteredEncoder setup(offering({MFVideoFormat_YUY2}));
    Backend backend;
    EXPECT_EQ(backend.impl->addVideoStream(320, 240, 30), static_cast<int32_t>(0xC00D36B4));
    EXPECT_TRUE(backend.impl->hasVideoStream());
    EXPECT_FALSE(setup.log->started);
}

TEST(VideoSetup, TunesThroughCodecApiWhenOffered) {
    {
        RegisteredEncoder setup(offering({MFVideoFormat_I420}));
        Backend backend;
        ASSERT_EQ(backend.impl->addVideoStream(320, 240, 30), S_OK);
        // The checks below go by position, so the order of the settings is part of what is tested.
        // The count is asserted first because the indexing relies on it.
        ASSERT_EQ(setup.log->codecValues.size(), 4u);
        EXPECT_EQ(setup.log->codecValues[0].first, CODECAPI_AVEncMPVDefaultBPictureCount);
        EXPECT_EQ(setup.log->codecValues[0].second.vt, VT_UI4);
        EXPECT_EQ(setup.log->codecValues[0].second.ulVal, 2u);
        EXPECT_EQ(setup.log->codecValues[1].first, CODECAPI_AVEncMPVGOPSize);
        // 450 pictures are 15 seconds at the 30 frames a second asked for.
        EXPECT_EQ(setup.log->codecValues[1].second.ulVal, 450u);
        EXPECT_EQ(setup.log->codecValues[2].first, CODECAPI_AVEncH264CABACEnable);
        EXPECT_EQ(setup.log->codecValues[2].second.vt, VT_BOOL);
        // VARIANT_TRUE is -1, not 1, so a plain true stored here would not compare equal.
        EXPECT_EQ(setup.log->codecValues[2].second.boolVal, VARIANT_TRUE);
        // A live source, so that the encoder holds few pictures back from
        // the fragments a killed recording keeps.
        EXPECT_EQ(setup.log->codecValues[3].first, CODECAPI_AVEncCommonRealTime);
        EXPECT_EQ(setup.log->codecValues[3].second.vt, VT_BOOL);
        EXPECT_EQ(setup.log->codecValues[3].second.boolVal, VARIANT_TRUE);
    }

    // Tuning is optional: an encoder that offers no codec API gets no settings and is started all
    // the same.
    FakeEncoderScript untuned = offering({MFVideoFormat_I420});
    untuned.codecApi = false;
    RegisteredEncoder plain(untuned);
    Backend other;
    EXPECT_EQ(other.impl->addVideoStream(320, 240, 30), S_OK);
    EXPECT_TRUE(plain.log->codecValues.empty());
    EXPECT_TRUE(plain.log->started);
}

TEST(VideoSetup, AddressesTheEncoderByItsStreamIdentifiers) {
    FakeEncoderScript fixed = offering({MFVideoFormat_I420});
    {
        // The inner block ends this encoder's registration before the numbered one is registered
        // below.
        RegisteredEncoder setup(fixed);
        Backend backend;
        ASSERT_EQ(backend.impl->addVideoStream(320, 240, 30), S_OK);
        for (DWORD id : setup.log->inputIdsUsed) EXPECT_EQ(id, 0u);
        for (DWORD id : setup.log->outputIdsUsed) EXPECT_EQ(id, 0u);
    }
    FakeEncoderScript numbered = fixed;
    // Now the encoder names its own streams, 7 for input and 9 for output. They differ from each
    // other and from 0, so a swapped or assumed identifier shows.
    numbered.fixedStreamIds = false;
    RegisteredEncoder setup(numbered);
    Backend backend;
    ASSERT_EQ(backend.impl->addVideoStream(320, 240, 30), S_OK);
    backend.impl->beginWriting();
    std::vector<uint8_t> frame(320 * 240 * 3 / 2, 16);
    // Luma takes 320 * 240 = 76800 bytes and U another 160 * 120 = 19200, so V starts at 96000.
    // The rows have no padding, which is why widths is passed again as the strides.
    const uint8_t* planes[3] = {frame.data(), frame.data() + 76800, frame.data() + 96000};
    int32_t widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120};
    ASSERT_EQ(backend.impl->writeVideoFrame(320, 240, 0, planes, widths, heights, widths, 0, 0), S_OK);
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(setup.log->inputIdsUsed.empty());
    for (DWORD id : setup.log->inputIdsUsed) EXPECT_EQ(id, 7u);
    for (DWORD id : setup.log->outputIdsUsed) EXPECT_EQ(id, 9u);
}

// The broken encoder is registered first, and both stay registered while the backend looks for
// one. Its failure must not become the result of addVideoStream.
TEST(VideoSetup, AFirstCandidateThatFailsToActivateIsPassedOver) {
    FakeEncoderScript broken = offering({MFVideoFormat_I420});
    broken.failCreation = true;
    RegisteredEncoder first(broken);
    RegisteredEncoder second(offering({MFVideoFormat_I420}));
    Backend backend;
    EXPECT_EQ(backend.impl->addVideoStream(320, 240, 30), S_OK);
    EXPECT_TRUE(second.log->started);
}

TEST(VideoSetup, FrameRatesGiveDurationRateAndClampedBitrate) {
    struct Case {
        float rate;
        LONGLONG duration;
        UINT64 frameRate;
        float bitrateRate;
    };
    // Durations are in units of 100 ns, rounded down: 10000000 / 60 gives 166666. The frame rate
    // packs a numerator into the upper 32 bits over a denominator of 1000, so 29.97 becomes
    // 29970/1000. For the bitrate, 10 counts as 15 and 60 as 30, while 29.97 is used as it is.
    const Case cases[] = {{10.0f, 1000000, (10000ull << 32) | 1000, 15.0f},
                          {60.0f, 166666, (60000ull << 32) | 1000, 30.0f},
                          {29.97f, 333667, (29970ull << 32) | 1000, 29.97f}};
    for (const auto& c : cases) {
        RegisteredEncoder setup(offering({MFVideoFormat_I420}));
        Backend backend;
        ASSERT_EQ(backend.impl->addVideoStream(640, 360, c.rate), S_OK);
        backend.impl->beginWriting();
        EXPECT_EQ(setup.log->outputFrameRate, c.frameRate);
        EXPECT_EQ(setup.log->outputBitrate, static_cast<UINT32>(computeTargetBitrate(640, 360, c.bitrateRate)));
        std::vector<uint8_t> frame(640 * 360 * 3 / 2, 16);
        const uint8_t* planes[3] = {frame.data(), frame.data() + 230400, frame.data() + 288000};
        int32_t widths[3] = {640, 320, 320}, heights[3] = {360, 180, 180};
        ASSERT_EQ(backend.impl->writeVideoFrame(640, 360, 0, planes, widths, heights, widths, 0, 40), S_OK);
        ASSERT_EQ(setup.log->durations.size(), 1u);
        EXPECT_EQ(setup.log->durations[0], c.duration);
    }
}

TEST(VideoSetup, UnusableFrameRatesFailBeforeAnyEncoderIsMade) {
    // NaN has a place of its own here because every ordered comparison with it is false, so a test
    // for rate <= 0 would let it through.
    for (float rate : {0.0f, -25.0f, std::nanf("")}) {
        RegisteredEncoder setup(offering({MFVideoFormat_I420}));
        Backend backend;
        EXPECT_TRUE(FAILED(backend.impl->addVideoStream(320, 240, rate)));
        EXPECT_FALSE(setup.log->started);
        // The rate is turned down before a stream is added, so the frame written next has nowhere
        // to go and must fail as well.
        EXPECT_FALSE(backend.impl->hasVideoStream());
        std::vector<uint8_t> frame(320 * 240 * 3 / 2);
        const uint8_t* planes[3] = {frame.data(), frame.data() + 76800, frame.data() + 96000};
        int32_t widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120};
        EXPECT_TRUE(FAILED(backend.impl->writeVideoFrame(320, 240, 0, planes, widths, heights, widths, 0, 0)));
    }
}

TEST(FrameWriting, LaysTheI420FrameOutInTheNegotiatedSubtype) {
    // A 4x2 frame: luma 1..8, U 20 21, V 30 31.
    const uint8_t y[8] = {1, 2, 3, 4, 5, 6, 7, 8}, u[2] = {20, 21}, v[2] = {30, 31};
    const uint8_t* planes[3] = {y, u, v};
    int32_t widths[3] = {4, 2, 2}, heights[3] = {2, 1, 1};
    struct Case {
        GUID subtype;
        std::vector<uint8_t> expected;
    };
    // I420 keeps U before V, YV12 puts V first, and NV12 interleaves them as 20 30 21 31. Whole
    // vectors are compared, so a padding byte after the 12 expected would fail too.
    const Case cases[] = {
        {MFVideoFormat_I420, {1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 30, 31}},
        {MFVideoFormat_YV12, {1, 2, 3, 4, 5, 6, 7, 8, 30, 31, 20, 21}},
        {MFVideoFormat_NV12, {1, 2, 3, 4, 5, 6, 7, 8, 20, 30, 21, 31}},
    };
    for (const auto& c : cases) {
        RegisteredEncoder setup(offering({c.subtype}));
        Backend backend;
        ASSERT_EQ(backend.impl->addVideoStream(4, 2, 30), S_OK);
        backend.impl->beginWriting();
        ASSERT_EQ(backend.impl->writeVideoFrame(4, 2, 0, planes, widths, heights, widths, 0, 0), S_OK);
        ASSERT_EQ(setup.log->inputs.size(), 1u);
        EXPECT_EQ(setup.log->inputs[0], c.expected);
    }
}

// The first frame written fixes the buffer: 320x240 needs 115200 bytes, 640x480 needs 460800.
TEST(FrameWriting, RefusesFramesThatDoNotFitTheFirstFramesBuffer) {
    RegisteredEncoder setup(offering({MFVideoFormat_I420}));
    Backend backend;
    ASSERT_EQ(backend.impl->addVideoStream(320, 240, 30), S_OK);
    backend.impl->beginWriting();
    // Large enough for the bigger frame, so every plane pointer and size passed below describes
    // memory that exists.
    std::vector<uint8_t> frame(640 * 480 * 3 / 2, 16);
    const uint8_t* planes[3] = {frame.data(), frame.data() + 307200, frame.data() + 384000};
    int32_t small[3] = {320, 160, 160}, smallRows[3] = {240, 120, 120};
    ASSERT_EQ(backend.impl->writeVideoFrame(320, 240, 0, planes, small, smallRows, small, 0, 0), S_OK);
    int32_t large[3] = {640, 320, 320}, largeRows[3] = {480, 240, 240};
    EXPECT_EQ(backend.impl->writeVideoFrame(640, 480, 0, planes, large, largeRows, large, 0, 33), E_INVALIDARG);
    // The frame size is the accepted one, but the planes are larger than it, so plane sizes are
    // checked as well as the frame's.
    EXPECT_EQ(backend.impl->writeVideoFrame(320, 240, 0, planes, large, largeRows, large, 0, 33), E_INVALIDARG);
    // Everything fits here; only the third argument differs from the 0 of the accepted frame, and
    // it is refused with another code.
    EXPECT_EQ(backend.impl->writeVideoFrame(320, 240, 1, planes, small, smallRows, small, 0, 33), E_FAIL);
    // Still one: none of the refused frames reached the encoder.
    EXPECT_EQ(setup.log->inputs.size(), 1u);
}

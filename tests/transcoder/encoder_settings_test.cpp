// The encoder settings reach every video transform of the topology, through
// ICodecAPI, before the session starts; an encoder found through the
// platform's registry (here one registered locally by the test) is the one
// the transcode uses.
#include <gtest/gtest.h>

#include "encmux/fake_encoder.h"
#include "transcode_fixtures.h"

using namespace transcodetest;

TEST(TranscodeEncoderSettings, TheVideoEncoderGetsBFramesGopAndCabac) {
    std::string input = smallClip();
    ASSERT_FALSE(input.empty());
    auto log = std::make_shared<FakeEncoderLog>();
    FakeEncoderScript script;
    script.offeredInputs = {MFVideoFormat_I420};
    auto factory = makeFakeEncoderFactory(script, log);
    // Registered for what the topology asks of an encoder: I420 in, H.264 out.
    MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_I420}, out{MFMediaType_Video, MFVideoFormat_H264};
    ASSERT_EQ(MFTRegisterLocal(factory.get(), MFT_CATEGORY_VIDEO_ENCODER, L"settings probe", 0, 1, &in, 1, &out), S_OK);
    // The fake writes no real H.264, so the file fails; the settings were
    // applied before that.
    transcodeSync(input, scratchFile("fake.mp4"));
    MFTUnregisterLocal(factory.get());

    std::lock_guard guard(log->lock);
    ASSERT_EQ(log->codecValues.size(), 3u);
    EXPECT_EQ(log->codecValues[0].first, CODECAPI_AVEncMPVDefaultBPictureCount);
    EXPECT_EQ(log->codecValues[0].second.vt, VT_UI4);
    EXPECT_EQ(log->codecValues[0].second.ulVal, 2u);
    EXPECT_EQ(log->codecValues[1].first, CODECAPI_AVEncMPVGOPSize);
    EXPECT_EQ(log->codecValues[1].second.ulVal, 450u);
    EXPECT_EQ(log->codecValues[2].first, CODECAPI_AVEncH264CABACEnable);
    EXPECT_EQ(log->codecValues[2].second.vt, VT_BOOL);
    EXPECT_EQ(log->codecValues[2].second.boolVal, VARIANT_TRUE);
    // The profile's rate and bitrate, whatever the source's.
    EXPECT_EQ(log->outputFrameRate, (UINT64(30000) << 32) | 1001);
    EXPECT_EQ(log->outputBitrate, 1799100u);
    EXPECT_EQ(log->chosenInput, MFVideoFormat_I420);
}

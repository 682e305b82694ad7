// The built-in H.264 encoder transform: negotiation, codec properties, the
// synchronous input/output protocol, and the streams it writes, judged by
// ffprobe and by PSNR against the raw input.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/test_support.h"
#include "encoder_harness.h"

using namespace mfttest;
using testsupport::ScratchDir;

namespace {

// The tests get an encoder from the registry, set its output type and then its input type, and
// either question it directly or run raw frames through encodeFrames and examine what comes out.
// The encoding tests share one directory and one raw clip, made once for the suite and only read
// afterwards, so each test writes under file names of its own. Codec properties are set before the
// first frame goes in, because opening the encoder fixes settings such as the B-frame count. The
// negotiation and property tests need no clip.
constexpr UINT32 kWidth = 320, kHeight = 240;
// A 4:2:0 frame is a full luma plane and two quarter-size chroma planes: 76800 + 2 * 19200 =
// 115200 bytes. NV12 and YV12 only arrange the same bytes differently, so they use this size too.
constexpr size_t kI420Bytes = kWidth * kHeight * 3 / 2;

// Raw video has no header, so the PSNR helper must be told the layout, for the decoded file and
// the reference alike. The size is written out here and has to change together with kWidth and
// kHeight.
const std::string kRawI420 = "-f rawvideo -pix_fmt yuv420p -s 320x240 -framerate 30";

// A transform with {H.264 out, `subtype` in} set.
ComPtr<IMFTransform> negotiated(const OutputTypeSpec& spec, const GUID& subtype = MFVideoFormat_I420) {
    // The output type goes first because the encoder refuses an input type until it has one. A
    // failure at either step returns null, so callers assert the result before using it.
    ComPtr<IMFTransform> encoder = createEncoder();
    if (!encoder) return {};
    if (FAILED(encoder->SetOutputType(0, makeOutputType(spec).get(), 0))) return {};
    if (FAILED(encoder->SetInputType(0, makeInputType(subtype, spec.width, spec.height, spec.fpsNum, spec.fpsDen).get(), 0)))
        return {};
    return encoder;
}

// The status of the read is dropped and the result starts zeroed, so a missing subtype shows up as
// a failed comparison in the calling test.
GUID subtypeOf(IMFMediaType* type) {
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    return subtype;
}

// Frame size, frame rate and pixel aspect ratio are each two 32-bit numbers packed in one 64-bit
// value, the first in the high half: 320x240 is (320 << 32) | 240.
UINT64 uint64Of(IMFMediaType* type, const GUID& key) {
    UINT64 value = 0;
    type->GetUINT64(key, &value);
    return value;
}

// ---- negotiation --------------------------------------------------------------

TEST(H264EncoderTypes, StreamLayoutIsFixed) {
    auto encoder = createEncoder();
    ASSERT_TRUE(encoder);
    DWORD inMin = 0, inMax = 0, outMin = 0, outMax = 0, inputs = 0, outputs = 0, ids[1] = {};
    EXPECT_EQ(encoder->GetStreamLimits(&inMin, &inMax, &outMin, &outMax), S_OK);
    // One fixed stream each way means a minimum and maximum of 1 for both input and output, which
    // add up to 4.
    EXPECT_EQ(inMin + inMax + outMin + outMax, 4u);
    EXPECT_EQ(encoder->GetStreamCount(&inputs, &outputs), S_OK);
    EXPECT_EQ(inputs, 1u);
    EXPECT_EQ(outputs, 1u);
    // For a transform, E_NOTIMPL here means that stream identifiers simply count from zero, which
    // is why the tests address stream 0 throughout. The one array can stand for both lists since
    // no identifiers are expected back.
    EXPECT_EQ(encoder->GetStreamIDs(1, ids, 1, ids), E_NOTIMPL);
}

TEST(H264EncoderTypes, InputWaitsForTheOutputType) {
    auto encoder = createEncoder();
    ComPtr<IMFMediaType> type;
    // What the encoder can offer as input depends on the output's geometry, so before an output
    // type is set even the listing is refused, not just the setting.
    EXPECT_EQ(encoder->GetInputAvailableType(0, 0, type.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(encoder->SetInputType(0, makeInputType(MFVideoFormat_I420, kWidth, kHeight).get(), 0),
              MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(encoder->GetOutputCurrentType(0, type.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    // Output types are listed without anything being set, which gives a caller its starting point
    // for negotiation.
    ASSERT_EQ(encoder->GetOutputAvailableType(0, 0, type.put()), S_OK);
    EXPECT_EQ(subtypeOf(type.get()), MFVideoFormat_H264);
}

TEST(H264EncoderTypes, OutputTypesThatCannotBeEncodedAreRefused) {
    struct Case {
        const char* label;
        // Each case starts from a fresh, acceptable type and damages one attribute, so a refusal
        // can be put down to that attribute. The lambdas capture nothing, which lets them convert
        // to a plain function pointer.
        void (*spoil)(IMFMediaType*);
    } cases[] = {
        {"no frame size", [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_SIZE); }},
        {"no frame rate", [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_RATE); }},
        {"zero frame rate", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, 0); }},
        {"odd width", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, (UINT64(321) << 32) | 240); }},
        {"odd height", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, (UINT64(320) << 32) | 241); }},
        {"unknown profile", [](IMFMediaType* t) { t->SetUINT32(MF_MT_MPEG2_PROFILE, 88); }},
        {"not H.264", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_HEVC); }},
        {"not video", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); }},
    };
    // One encoder serves all the cases on purpose: the check after the loop then shows that none
    // of the refused types was kept.
    auto encoder = createEncoder();
    for (const auto& c : cases) {
        auto type = makeOutputType({});
        c.spoil(type.get());
        EXPECT_EQ(encoder->SetOutputType(0, type.get(), 0), MF_E_INVALIDMEDIATYPE) << c.label;
    }
    ComPtr<IMFMediaType> current;
    EXPECT_EQ(encoder->GetOutputCurrentType(0, current.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
}

TEST(H264EncoderTypes, TestOnlyLeavesTheTypesUnset) {
    auto encoder = createEncoder();
    ComPtr<IMFMediaType> current;
    EXPECT_EQ(encoder->SetOutputType(0, makeOutputType({}).get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
    EXPECT_EQ(encoder->GetOutputCurrentType(0, current.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    // The output type has to be set for real before the input half can be tried, since a test-only
    // call leaves nothing behind and the input type would be refused for lack of an output type.
    ASSERT_EQ(encoder->SetOutputType(0, makeOutputType({}).get(), 0), S_OK);
    EXPECT_EQ(encoder->SetInputType(0, makeInputType(MFVideoFormat_NV12, kWidth, kHeight).get(),
                                    MFT_SET_TYPE_TEST_ONLY),
              S_OK);
    EXPECT_EQ(encoder->GetInputCurrentType(0, current.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
}

TEST(H264EncoderTypes, InputTypesAreOfferedInOrderWithTheOutputGeometry) {
    auto encoder = createEncoder();
    OutputTypeSpec spec;
    // 25 fps and the 4:3 pixel aspect below differ from the helper's 30 fps and from square
    // pixels, so the offers can match only if they copy the output type instead of using fixed
    // values.
    spec.fpsNum = 25;
    auto output = makeOutputType(spec);
    output->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, (UINT64(4) << 32) | 3);
    ASSERT_EQ(encoder->SetOutputType(0, output.get(), 0), S_OK);
    const GUID expected[] = {MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_IYUV, MFVideoFormat_YV12,
                             MFVideoFormat_YUY2};
    for (DWORD i = 0; i < std::size(expected); ++i) {
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(encoder->GetInputAvailableType(0, i, type.put()), S_OK) << i;
        EXPECT_EQ(subtypeOf(type.get()), expected[i]) << i;
        EXPECT_EQ(uint64Of(type.get(), MF_MT_FRAME_SIZE), (UINT64(kWidth) << 32) | kHeight);
        EXPECT_EQ(uint64Of(type.get(), MF_MT_FRAME_RATE), (UINT64(25) << 32) | 1);
        EXPECT_EQ(uint64Of(type.get(), MF_MT_PIXEL_ASPECT_RATIO), (UINT64(4) << 32) | 3);
        UINT32 interlace = 0;
        EXPECT_EQ(type->GetUINT32(MF_MT_INTERLACE_MODE, &interlace), S_OK);
        EXPECT_EQ(interlace, UINT32(MFVideoInterlace_Progressive));
        // What is offered is accepted.
        EXPECT_EQ(encoder->SetInputType(0, type.get(), MFT_SET_TYPE_TEST_ONLY), S_OK) << i;
    }
    ComPtr<IMFMediaType> past;
    // The five formats have indices 0 to 4, so 5 is the first index past the end. Callers that
    // enumerate types rely on this code to stop.
    EXPECT_EQ(encoder->GetInputAvailableType(0, 5, past.put()), MF_E_NO_MORE_TYPES);
}

TEST(H264EncoderTypes, InputTypesThatDoNotFitAreRefused) {
    auto encoder = createEncoder();
    ASSERT_EQ(encoder->SetOutputType(0, makeOutputType({}).get(), 0), S_OK);
    // The output is 320x240 at 30 fps, and each type here departs from what fits in one way: the
    // size, the rate (25), or a pixel format the encoder does not offer.
    struct Case {
        const char* label;
        ComPtr<IMFMediaType> type;
    } cases[] = {
        {"other size", makeInputType(MFVideoFormat_I420, 640, 480)},
        {"other rate", makeInputType(MFVideoFormat_I420, kWidth, kHeight, 25)},
        {"RGB32", makeInputType(MFVideoFormat_RGB32, kWidth, kHeight)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoder->SetInputType(0, c.type.get(), 0), MF_E_INVALIDMEDIATYPE) << c.label;
    // The refusals must not stop a fitting type from being accepted afterwards. YV12 is not the
    // first format offered, so reading it back shows that the encoder reports the type it was
    // given.
    ASSERT_EQ(encoder->SetInputType(0, makeInputType(MFVideoFormat_YV12, kWidth, kHeight).get(), 0), S_OK);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(encoder->GetInputCurrentType(0, current.put()), S_OK);
    EXPECT_EQ(subtypeOf(current.get()), MFVideoFormat_YV12);
}

TEST(H264EncoderTypes, NewOutputGeometryDropsTheInputType) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    ComPtr<IMFMediaType> current;
    // Setting an equal output type again must not cost the caller its input type. A change of size
    // must, because the input's size has to match the output's: a kept 320x240 input would
    // contradict the 640x480 output set below.
    ASSERT_EQ(encoder->SetOutputType(0, makeOutputType({}).get(), 0), S_OK);
    EXPECT_EQ(encoder->GetInputCurrentType(0, current.put()), S_OK) << "same geometry, input kept";
    OutputTypeSpec larger;
    larger.width = 640;
    larger.height = 480;
    ASSERT_EQ(encoder->SetOutputType(0, makeOutputType(larger).get(), 0), S_OK);
    EXPECT_EQ(encoder->GetInputCurrentType(0, current.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
}

TEST(H264EncoderTypes, OutputStreamProvidesItsSamples) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(encoder->GetOutputStreamInfo(0, &info), S_OK);
    // With this flag a caller may pass ProcessOutput an empty slot and receives a sample made by
    // the transform. A caller that brings its own sample sizes it by cbSize, which is expected to
    // be at least one raw frame.
    EXPECT_TRUE(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES);
    EXPECT_GE(info.cbSize, kI420Bytes);
    MFT_INPUT_STREAM_INFO input{};
    ASSERT_EQ(encoder->GetInputStreamInfo(0, &input), S_OK);
    EXPECT_EQ(input.cbSize, kI420Bytes);
}

TEST(H264EncoderTypes, OpeningPutsTheParameterSetsOnTheOutputType) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    // This message opens the encoder before any frame is sent. The parameter sets are then already
    // on the current output type, where a container writer can fetch them ahead of the first
    // sample.
    ASSERT_EQ(encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(encoder->GetOutputCurrentType(0, current.put()), S_OK);
    UINT32 size = 0;
    ASSERT_EQ(current->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size), S_OK);
    std::vector<uint8_t> header(size);
    current->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), size, &size);
    // Two NAL units take at least 2 * (3 + 1) = 8 bytes, a three-byte start code and a header byte
    // each. Stopping here also keeps the reads of the first three bytes within the vector.
    ASSERT_GE(header.size(), 8u);
    // Three zero bytes in front mean the four-byte start code 00 00 00 01; the short form 00 00 01
    // would fail this check.
    EXPECT_EQ(header[0] | header[1] | header[2], 0) << "Annex B start code";
    // Type 7 is the sequence parameter set and 8 the picture parameter set. The order matters
    // because the second refers to the first.
    EXPECT_EQ(nalTypes(header), (std::vector<int>{7, 8}));
}

// ---- codec properties ---------------------------------------------------------

TEST(H264EncoderCodecApi, AnswersItsPropertiesAndOnlyThose) {
    auto encoder = createEncoder();
    ComPtr<ICodecAPI> codec;
    ASSERT_EQ(encoder.as(codec), S_OK);
    const GUID* supported[] = {&CODECAPI_AVEncMPVDefaultBPictureCount, &CODECAPI_AVEncMPVGOPSize,
                               &CODECAPI_AVEncH264CABACEnable,         &CODECAPI_AVEncCommonRateControlMode,
                               &CODECAPI_AVEncCommonMeanBitRate,       &CODECAPI_AVEncCommonMaxBitRate,
                               &CODECAPI_AVEncCommonQuality,           &CODECAPI_AVEncCommonQualityVsSpeed,
                               &CODECAPI_AVEncNumWorkerThreads,        &CODECAPI_AVLowLatencyMode,
                               &CODECAPI_AVEncCommonRealTime};
    for (const GUID* api : supported) EXPECT_EQ(codec->IsSupported(api), S_OK);
    const GUID unknown = mfcompat::guidFromName("not a codec property");
    // S_FALSE counts as success for the SUCCEEDED and FAILED macros, so code asking for support
    // has to compare with S_OK.
    EXPECT_EQ(codec->IsSupported(&unknown), S_FALSE);
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(codec->GetValue(&unknown, &value), E_NOTIMPL);
    // The variant gets a well-formed value so that the refusal can only come from the unknown
    // property.
    value.vt = VT_UI4;
    value.ulVal = 1;
    EXPECT_EQ(codec->SetValue(&unknown, &value), E_NOTIMPL);
}

TEST(H264EncoderCodecApi, ValuesRoundTripWithTheirTypes) {
    auto encoder = createEncoder();
    ComPtr<ICodecAPI> codec;
    ASSERT_EQ(encoder.as(codec), S_OK);
    EXPECT_EQ(setUInt(encoder.get(), CODECAPI_AVEncMPVDefaultBPictureCount, 2), S_OK);
    EXPECT_EQ(setBool(encoder.get(), CODECAPI_AVEncH264CABACEnable, false), S_OK);
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(codec->GetValue(&CODECAPI_AVEncMPVDefaultBPictureCount, &value), S_OK);
    // The type tag tells the caller which member of the union to read, so it is checked before the
    // value, here and for the boolean below.
    EXPECT_EQ(value.vt, VT_UI4);
    EXPECT_EQ(value.ulVal, 2u);
    ASSERT_EQ(codec->GetValue(&CODECAPI_AVEncH264CABACEnable, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_EQ(value.boolVal, VARIANT_FALSE);
    // The quality-versus-speed scale runs from 0 to 100, so 101 is the first value above it. The
    // 99 below names no rate control mode.
    EXPECT_EQ(setUInt(encoder.get(), CODECAPI_AVEncCommonQualityVsSpeed, 101), E_INVALIDARG);
    EXPECT_EQ(setUInt(encoder.get(), CODECAPI_AVEncCommonRateControlMode, 99), E_INVALIDARG);
}

TEST(H264EncoderCodecApi, OnlyBitRatesChangeOnceOpen) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    ASSERT_EQ(encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    // Any failure code will do here; what counts is that the B-frame count cannot change under a
    // running stream, while the mean bit rate still can.
    EXPECT_TRUE(FAILED(setUInt(encoder.get(), CODECAPI_AVEncMPVDefaultBPictureCount, 1)));
    EXPECT_EQ(setUInt(encoder.get(), CODECAPI_AVEncCommonMeanBitRate, 500'000), S_OK);
}

// ---- encoding -----------------------------------------------------------------

class H264EncodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the directory is released when the suite ends, not during static
        // destruction.
        dir = new ScratchDir("mft");
        rawPath = dir->file("testsrc2.yuv");
        raw = makeRawVideo(rawPath, kWidth, kHeight, 60, "yuv420p");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // A fatal failure here skips the test body. The tests index into the clip by frame number, up
    // to 60 frames, so a clip that came out short would otherwise be read past its end.
    void SetUp() override { ASSERT_EQ(raw.size(), 60 * kI420Bytes) << "ffmpeg made no fixture"; }

    static ScratchDir* dir;
    static std::string rawPath;
    static std::vector<uint8_t> raw;
};
ScratchDir* H264EncodeTest::dir = nullptr;
std::string H264EncodeTest::rawPath;
std::vector<uint8_t> H264EncodeTest::raw;

TEST_F(H264EncodeTest, HighProfileWithBFramesMakesAFaithfulStream) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    // These settings have to come before encodeFrames, whose first input puts the encoder to work;
    // the B-frame count is refused once it is open.
    ASSERT_EQ(setUInt(encoder.get(), CODECAPI_AVEncMPVDefaultBPictureCount, 2), S_OK);
    ASSERT_EQ(setUInt(encoder.get(), CODECAPI_AVEncMPVGOPSize, 30), S_OK);
    ASSERT_EQ(setBool(encoder.get(), CODECAPI_AVEncH264CABACEnable, true), S_OK);
    EncodeRun run = encodeFrames(encoder.get(), raw, kI420Bytes, 60);
    ASSERT_EQ(run.failure, S_OK);
    ASSERT_EQ(run.frames.size(), 60u) << "one output per input, the drain returning the rest";
    EXPECT_GT(run.frames.size(), run.beforeDrain) << "B-frames hold some frames until the drain";

    std::string file = dir->file("high.h264");
    // The samples are Annex B access units, so joining them in output order already gives a
    // playable elementary stream without a container.
    ASSERT_TRUE(testsupport::writeFile(file, concatenate(run.frames)));
    EXPECT_EQ(testsupport::probeStream(file, "v:0", "codec_name"), "h264");
    EXPECT_EQ(testsupport::probeStream(file, "v:0", "profile"), "High");
    EXPECT_EQ(testsupport::probeStream(file, "v:0", "width"), "320");
    EXPECT_EQ(testsupport::probeStream(file, "v:0", "height"), "240");
    // The leading zero keeps stoi from throwing when the probe returns nothing: an empty answer
    // reads as 0 and fails the check, while "2" becomes "02" and still reads as 2.
    EXPECT_GT(std::stoi("0" + testsupport::probeStream(file, "v:0", "has_b_frames")), 0);
    EXPECT_EQ(testsupport::countVideoFrames(file), 60);
    std::string decoded = dir->file("high.yuv");
    ASSERT_TRUE(decodeToI420(file, decoded));
    EXPECT_GE(testsupport::psnr(decoded, rawPath, "", "", kRawI420, kRawI420), 35.0);
}

TEST_F(H264EncodeTest, SamplesCarryTimesKeyFramesAndDecodeOrder) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    setUInt(encoder.get(), CODECAPI_AVEncMPVDefaultBPictureCount, 2);
    setUInt(encoder.get(), CODECAPI_AVEncMPVGOPSize, 30);
    EncodeRun run = encodeFrames(encoder.get(), raw, kI420Bytes, 60);
    ASSERT_EQ(run.failure, S_OK);
    ASSERT_EQ(run.frames.size(), 60u);

    std::map<LONGLONG, LONGLONG> inputDurations;
    // A frame at 30 fps lasts 333333.3 units of 100 ns, so each duration is taken as the gap
    // between neighbouring rounded times; a constant 333333 need not match every gap.
    for (int i = 0; i < 60; ++i) inputDurations[frameTime(i)] = frameTime(i + 1) - frameTime(i);
    std::set<LONGLONG> seen;
    bool reordered = false;
    int keyFrames = 0;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const EncodedFrame& frame = run.frames[i];
        // This has to be fatal and come before the lookup below, because operator[] on a missing
        // time would insert a zero duration. Together with the duplicate check and the count of
        // 60, it proves that each input time comes out exactly once.
        ASSERT_TRUE(inputDurations.count(frame.time)) << "output time " << frame.time << " was no input time";
        EXPECT_TRUE(seen.insert(frame.time).second) << "time given twice";
        EXPECT_EQ(frame.duration, inputDurations[frame.time]);
        EXPECT_LE(frame.decodeTime, frame.time);
        if (i > 0) {
            EXPECT_GE(frame.decodeTime, run.frames[i - 1].decodeTime) << "decode times go back at " << i;
            // Samples arrive in decode order, so a B-frame follows the later picture it refers to.
            // With pictures sent as 0, 3, 1, 2, the step from 3 to 1 goes back in presentation
            // time.
            reordered |= frame.time < run.frames[i - 1].time;
        }
        std::vector<int> types = nalTypes(frame.bytes);
        ASSERT_FALSE(types.empty());
        // NAL type 5 is a slice of an IDR picture. The comparison works both ways: a missing
        // clean-point flag fails just as a false one does.
        bool idr = std::find(types.begin(), types.end(), 5) != types.end();
        EXPECT_EQ(frame.cleanPoint, idr) << "frame " << i;
        if (frame.cleanPoint) {
            ++keyFrames;
            EXPECT_EQ(types.front(), 7) << "key frame " << i << " starts with its SPS";
        }
    }
    EXPECT_TRUE(reordered);
    EXPECT_TRUE(run.frames.front().cleanPoint);
    // Key frames are due at least at frames 0 and 30. The check is a lower bound because an
    // encoder may add more, for example at scene changes.
    EXPECT_GE(keyFrames, 2) << "GOP of 30 in 60 frames";
}

TEST_F(H264EncodeTest, EveryInputLayoutGivesThePicture) {
    const std::vector<uint8_t> nv12 = makeRawVideo(dir->file("nv12.yuv"), kWidth, kHeight, 10, "nv12");
    const std::vector<uint8_t> yuy2 = makeRawVideo(dir->file("yuy2.yuv"), kWidth, kHeight, 10, "yuyv422");
    // The first ten frames of the shared clip; the NV12 and YUY2 versions come from the same test
    // source, so each layout can be compared with the one I420 reference.
    const std::vector<uint8_t> i420(raw.begin(), raw.begin() + 10 * kI420Bytes);
    const std::vector<uint8_t> yv12 = swapChromaPlanes(i420, kWidth, kHeight);
    struct Case {
        const char* label;
        GUID subtype;
        const std::vector<uint8_t>* frames;
        // YUY2 is 4:2:2 packed at two bytes per pixel, 320 * 240 * 2 = 153600 bytes a frame,
        // against 115200 for the others.
        size_t frameBytes;
    } cases[] = {
        {"I420", MFVideoFormat_I420, &i420, kI420Bytes}, {"IYUV", MFVideoFormat_IYUV, &i420, kI420Bytes},
        {"YV12", MFVideoFormat_YV12, &yv12, kI420Bytes}, {"NV12", MFVideoFormat_NV12, &nv12, kI420Bytes},
        {"YUY2", MFVideoFormat_YUY2, &yuy2, kWidth * kHeight * 2},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.frames->size(), 10 * c.frameBytes) << c.label;
        auto encoder = negotiated({}, c.subtype);
        ASSERT_TRUE(encoder) << c.label;
        EncodeRun run = encodeFrames(encoder.get(), *c.frames, c.frameBytes, 10);
        ASSERT_EQ(run.failure, S_OK) << c.label;
        std::string file = dir->file(std::string(c.label) + ".h264");
        testsupport::writeFile(file, concatenate(run.frames));
        EXPECT_EQ(testsupport::countVideoFrames(file), 10) << c.label;
        std::string decoded = dir->file(std::string(c.label) + ".yuv");
        ASSERT_TRUE(decodeToI420(file, decoded)) << c.label;
        // The reference holds 60 frames and the decoded file 10, so the reference is trimmed to
        // its first ten before the two are compared.
        EXPECT_GE(testsupport::psnr(decoded, rawPath, "", "trim=end_frame=10", kRawI420, kRawI420), 35.0)
            << c.label;
    }
}

TEST_F(H264EncodeTest, BaselineHasNoBFrames) {
    OutputTypeSpec spec;
    spec.profile = eAVEncH264VProfile_Base;
    auto encoder = negotiated(spec);
    ASSERT_TRUE(encoder);
    // Baseline does not allow B-frames, yet two are requested: the encoder has to go on without
    // them, which shows below as output in input order with equal decode and presentation times.
    setUInt(encoder.get(), CODECAPI_AVEncMPVDefaultBPictureCount, 2);
    EncodeRun run = encodeFrames(encoder.get(), raw, kI420Bytes, 30);
    ASSERT_EQ(run.failure, S_OK);
    ASSERT_EQ(run.frames.size(), 30u);
    for (size_t i = 0; i < run.frames.size(); ++i) {
        EXPECT_EQ(run.frames[i].time, frameTime(int(i))) << "no reordering";
        EXPECT_EQ(run.frames[i].decodeTime, run.frames[i].time);
    }
    std::string file = dir->file("baseline.h264");
    testsupport::writeFile(file, concatenate(run.frames));
    std::string profile = testsupport::probeStream(file, "v:0", "profile");
    // Which name ffprobe prints depends on a constraint flag in the stream, so both count as
    // Baseline.
    EXPECT_TRUE(profile == "Constrained Baseline" || profile == "Baseline") << profile;
    EXPECT_EQ(testsupport::probeStream(file, "v:0", "has_b_frames"), "0");
}

TEST_F(H264EncodeTest, ProfileFromTheCodecApiWhenTheTypeHasNone) {
    OutputTypeSpec spec;
    spec.profile = 0;
    // Built step by step instead of through negotiated(), so that the profile property is in place
    // before the output type, which carries no profile, is set.
    auto encoder = createEncoder();
    ASSERT_EQ(setUInt(encoder.get(), CODECAPI_AVEncMPVProfile, eAVEncH264VProfile_Main), S_OK);
    ASSERT_EQ(encoder->SetOutputType(0, makeOutputType(spec).get(), 0), S_OK);
    ASSERT_EQ(encoder->SetInputType(0, makeInputType(MFVideoFormat_I420, kWidth, kHeight).get(), 0), S_OK);
    EncodeRun run = encodeFrames(encoder.get(), raw, kI420Bytes, 5);
    ASSERT_EQ(run.failure, S_OK);
    std::string file = dir->file("main.h264");
    testsupport::writeFile(file, concatenate(run.frames));
    EXPECT_EQ(testsupport::probeStream(file, "v:0", "profile"), "Main");
}

TEST_F(H264EncodeTest, ShortInputBufferIsRefused) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    // One byte short of a frame, 115199 of 115200, so the size check is tried right at its edge.
    auto sample = makeFrameSample(raw.data(), kI420Bytes - 1, 0, 333333);
    EXPECT_EQ(encoder->ProcessInput(0, sample.get(), 0), E_INVALIDARG);
}

TEST_F(H264EncodeTest, InputsQueueUntilTheCallerStopsPulling) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    setBool(encoder.get(), CODECAPI_AVLowLatencyMode, true);
    int accepted = 0;
    HRESULT hr = S_OK;
    // The limit is the clip's length. If the encoder never refused a frame, the loop would end
    // with S_OK in hr and the check below would fail. The refused frame is not counted as
    // accepted.
    while (accepted < 60) {
        auto sample = makeFrameSample(raw.data() + accepted * kI420Bytes, kI420Bytes, frameTime(accepted), 333333);
        hr = encoder->ProcessInput(0, sample.get(), 0);
        if (hr != S_OK) break;
        ++accepted;
    }
    EXPECT_EQ(hr, MF_E_NOTACCEPTING) << "a caller that never pulls is stopped";
    DWORD status = 0;
    EXPECT_EQ(encoder->GetInputStatus(0, &status), S_OK);
    EXPECT_EQ(status & MFT_INPUT_STATUS_ACCEPT_DATA, 0u);
    EXPECT_EQ(encoder->GetOutputStatus(&status), S_OK);
    EXPECT_EQ(status, DWORD(MFT_OUTPUT_STATUS_SAMPLE_READY));
    // What was ready and what the drain releases must add up to the accepted frames: nothing
    // queued is lost, and the refused frame leaves no output.
    size_t outputs = pullAll(encoder.get()).size();
    encoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    outputs += pullAll(encoder.get()).size();
    EXPECT_EQ(outputs, size_t(accepted));
}

TEST_F(H264EncodeTest, LowLatencyGivesEachFrameAtOnce) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    ASSERT_EQ(setBool(encoder.get(), CODECAPI_AVLowLatencyMode, true), S_OK);
    for (int i = 0; i < 10; ++i) {
        auto sample = makeFrameSample(raw.data() + i * kI420Bytes, kI420Bytes, frameTime(i), 333333);
        ASSERT_EQ(encoder->ProcessInput(0, sample.get(), 0), S_OK);
        auto frames = pullAll(encoder.get());
        ASSERT_EQ(frames.size(), 1u) << "frame " << i;
        EXPECT_EQ(frames[0].time, frameTime(i));
    }
}

// Automatic threads hold 1.5 pictures more per core (15 pictures on two
// cores), so a live encoder that ignored the request would exceed the bound.
// What a killed recording loses is what the encoder holds besides the
// fragment writer's half second: at most 0.4 s at any frame rate, however
// many cores share the frame threads.
TEST_F(H264EncodeTest, ALiveSourceIsHeldBackLittleAtAnyRateAndKeepsItsBFrames) {
    for (UINT32 fps : {10u, 30u, 60u}) {
        SCOPED_TRACE(fps);
        OutputTypeSpec spec;
        spec.fpsNum = fps;
        auto encoder = negotiated(spec);
        ASSERT_TRUE(encoder);
        setUInt(encoder.get(), CODECAPI_AVEncMPVDefaultBPictureCount, 2);
        // A key frame interval far longer than the 60 frames sent, so no scheduled key frame falls
        // within the run.
        setUInt(encoder.get(), CODECAPI_AVEncMPVGOPSize, 450);
        ASSERT_EQ(setBool(encoder.get(), CODECAPI_AVEncCommonRealTime, true), S_OK);
        std::vector<EncodedFrame> frames;
        int mostHeld = 0;
        for (int i = 0; i < 60; ++i) {
            auto sample = makeFrameSample(raw.data() + i * kI420Bytes, kI420Bytes, frameTime(i, fps), 10'000'000 / fps);
            ASSERT_EQ(encoder->ProcessInput(0, sample.get(), 0), S_OK);
            for (auto& frame : pullAll(encoder.get())) frames.push_back(std::move(frame));
            // Frames sent so far minus frames received, taken after each pull. The bound below,
            // fps * 4 / 10, comes to 4, 12 and 24 frames at 10, 30 and 60 fps.
            mostHeld = std::max(mostHeld, i + 1 - int(frames.size()));
        }
        EXPECT_LE(mostHeld, int(fps * 4 / 10)) << "0.4 s of pictures";
        EXPECT_GE(mostHeld, 2) << "B-frames and lookahead still hold a few";
        encoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
        for (auto& frame : pullAll(encoder.get())) frames.push_back(std::move(frame));
        ASSERT_EQ(frames.size(), 60u);
        bool reordered = false;
        for (size_t i = 1; i < frames.size(); ++i) reordered |= frames[i].time < frames[i - 1].time;
        EXPECT_TRUE(reordered) << "B-frames kept";
    }
}

TEST_F(H264EncodeTest, SampleWithoutTimeFollowsThePreviousOne) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    setBool(encoder.get(), CODECAPI_AVLowLatencyMode, true);
    auto first = makeFrameSample(raw.data(), kI420Bytes, 1'000'000, 400'000);
    auto second = makeFrameSample(raw.data() + kI420Bytes, kI420Bytes, -1, -1);
    ASSERT_EQ(encoder->ProcessInput(0, first.get(), 0), S_OK);
    ASSERT_EQ(encoder->ProcessInput(0, second.get(), 0), S_OK);
    auto frames = pullAll(encoder.get());
    ASSERT_EQ(frames.size(), 2u);
    // The first frame's end, 1000000 + 400000. The duration is not carried over in the same way:
    // it falls back to 10000000 / 30 = 333333.
    EXPECT_EQ(frames[1].time, 1'400'000);
    EXPECT_EQ(frames[1].duration, 333'333) << "the frame rate's duration";
}

TEST_F(H264EncodeTest, CallerSamplesAreFilledWhenLargeEnough) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    setBool(encoder.get(), CODECAPI_AVLowLatencyMode, true);
    auto input = makeFrameSample(raw.data(), kI420Bytes, 0, 333333);
    ASSERT_EQ(encoder->ProcessInput(0, input.get(), 0), S_OK);

    auto tiny = makeFrameSample(raw.data(), 16, -1, -1);
    MFT_OUTPUT_DATA_BUFFER slot{};
    slot.pSample = tiny.get();
    DWORD status = 0;
    // The refusal must not use up the encoded frame, since the same output is fetched again below
    // with a larger sample.
    EXPECT_EQ(encoder->ProcessOutput(0, 1, &slot, &status), MF_E_BUFFERTOOSMALL);

    MFT_OUTPUT_STREAM_INFO info{};
    encoder->GetOutputStreamInfo(0, &info);
    std::vector<uint8_t> zeros(info.cbSize);
    auto roomy = makeFrameSample(zeros.data(), zeros.size(), -1, -1);
    slot.pSample = roomy.get();
    ASSERT_EQ(encoder->ProcessOutput(0, 1, &slot, &status), S_OK) << "the output waited for a bigger buffer";
    // The pointer is unchanged, so the encoder filled the caller's sample instead of putting its
    // own in the slot, and roomy still owns it.
    EXPECT_EQ(slot.pSample, roomy.get());
    DWORD length = 0;
    roomy->GetTotalLength(&length);
    EXPECT_GT(length, 0u);
    // The sample went in with its full capacity as its length. The encoder has to cut that down to
    // the encoded size, or a caller would write the unused tail into the stream.
    EXPECT_LT(length, info.cbSize);
    UINT32 clean = 0;
    EXPECT_EQ(roomy->GetUINT32(MFSampleExtension_CleanPoint, &clean), S_OK);
    EXPECT_EQ(clean, 1u);
    LONGLONG time = -1;
    EXPECT_EQ(roomy->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 0);
}

TEST_F(H264EncodeTest, AfterADrainANewStreamStarts) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    setUInt(encoder.get(), CODECAPI_AVEncMPVDefaultBPictureCount, 2);
    EncodeRun first = encodeFrames(encoder.get(), raw, kI420Bytes, 12);
    ASSERT_EQ(first.failure, S_OK);
    EXPECT_EQ(first.frames.size(), 12u);
    EncodedFrame none;
    // encodeFrames ends with a drain. Afterwards the encoder asks for input again, and the next
    // run starts without either type being set anew.
    EXPECT_EQ(pullOne(encoder.get(), none), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EncodeRun second = encodeFrames(encoder.get(), raw, kI420Bytes, 7);
    ASSERT_EQ(second.failure, S_OK);
    ASSERT_EQ(second.frames.size(), 7u);
    // The second stream has to decode without the first, so it opens with a key frame. The
    // differing lengths, 12 and 7, would also expose frames carried over.
    EXPECT_TRUE(second.frames.front().cleanPoint);

    std::string file = dir->file("second.h264");
    testsupport::writeFile(file, concatenate(second.frames));
    EXPECT_EQ(testsupport::countVideoFrames(file), 7);
}

TEST_F(H264EncodeTest, FlushDropsEverything) {
    auto encoder = negotiated({});
    ASSERT_TRUE(encoder);
    setUInt(encoder.get(), CODECAPI_AVEncMPVDefaultBPictureCount, 2);
    for (int i = 0; i < 6; ++i) {
        auto sample = makeFrameSample(raw.data() + i * kI420Bytes, kI420Bytes, frameTime(i), 333333);
        ASSERT_EQ(encoder->ProcessInput(0, sample.get(), 0), S_OK);
    }
    ASSERT_EQ(encoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    EncodedFrame none;
    EXPECT_EQ(pullOne(encoder.get(), none), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // Draining after the flush shows that frames still held for B-frame reordering were dropped
    // too, not just output that was ready.
    encoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    EXPECT_EQ(pullOne(encoder.get(), none), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EncodeRun after = encodeFrames(encoder.get(), raw, kI420Bytes, 4);
    EXPECT_EQ(after.failure, S_OK);
    EXPECT_EQ(after.frames.size(), 4u);
}

}  // namespace

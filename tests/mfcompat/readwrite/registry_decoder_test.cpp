// The registry's decoders set up from nothing but a native type of the
// source reader, fed the reader's compressed samples, as a topology loader
// connects them: every picture and every second of sound comes out, and the
// pictures are ffmpeg's own.
#include <gtest/gtest.h>

#include <cmath>

#include "mfcompat/mftransform.h"
#include "reader_fixtures.h"

using namespace readertest;

namespace {

// The trailing space lets a case's `encode` arguments be appended directly.
const std::string kPictures = fixtures::pictures("320x240", 25, 2) + " ";
// Two channels, as the sound checks below expect.
const std::string kTone = fixtures::tone(2) + " -ac 2 ";

// One row makes one test. `encoder` is the ffmpeg encoder the case needs and is skipped without,
// `video` picks both the source clip and the set of checks, and `psnrFloor` counts for video rows
// only.
struct DecodeCase {
    const char* name;
    const char* file;
    const char* encode;
    const char* encoder;
    bool video;
    double psnrFloor = 50;  // against ffmpeg's decode as 8-bit yuv420p
};

// MP4 and Matroska store H.264 with NAL lengths, MPEG-TS with start codes.
const DecodeCase kCases[] = {
    {"H264Mp4", "d_h264.mp4", "-c:v libx264 -pix_fmt yuv420p -bf 2", "libx264", true},
    {"H264Mkv", "d_h264.mkv", "-c:v libx264 -pix_fmt yuv420p -bf 2", "libx264", true},
    {"H264Ts", "d_h264.ts", "-c:v libx264 -pix_fmt yuv420p", "libx264", true},
    // 4:2:2 pictures are converted to I420 (by another scaler than ffmpeg's).
    {"H264High422Mkv", "d_h264_422.mkv", "-c:v libx264 -pix_fmt yuv422p", "libx264", true, 40},
    {"Vp9Webm", "d_vp9.webm", "-c:v libvpx-vp9 -b:v 1M -deadline realtime -cpu-used 8", "libvpx-vp9", true},
    {"Mpeg4Avi", "d_mpeg4.avi", "-c:v mpeg4 -q:v 2", "mpeg4", true},
    {"HevcMkv", "d_hevc.mkv", "-c:v libx265 -preset ultrafast -x265-params log-level=error", "libx265", true},
    {"AacM4a", "d_aac.m4a", "-c:a aac -b:a 128k", "aac", false},
    {"OpusWebm", "d_opus.webm", "-c:a libopus -b:a 96k", "libopus", false},
    {"VorbisMkv", "d_vorbis.mkv", "-c:a libvorbis", "libvorbis", false},
    {"Mp3Mp3", "d_mp3.mp3", "-c:a libmp3lame -b:a 128k", "libmp3lame", false},
    {"FlacFlac", "d_flac.flac", "-c:a flac", "flac", false},
};

// Finds a decoder by the subtype the reader reports, not by a fixed one, and returns null if none
// is listed or the first cannot be activated. The types are left for the caller to set.
ComPtr<IMFTransform> registeredDecoder(IMFMediaType* native, bool video) {
    GUID subtype{};
    native->GetGUID(MF_MT_SUBTYPE, &subtype);
    const MFT_REGISTER_TYPE_INFO input{video ? MFMediaType_Video : MFMediaType_Audio, subtype};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ComPtr<IMFTransform> decoder;
    if (FAILED(MFTEnumEx(video ? MFT_CATEGORY_VIDEO_DECODER : MFT_CATEGORY_AUDIO_DECODER, MFT_ENUM_FLAG_ALL, &input,
                         nullptr, &activates, &count)))
        return decoder;
    if (count > 0) activates[0]->ActivateObject(IID_IMFTransform, decoder.putVoid());
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    return decoder;
}

// A missing key reads as 0.
UINT32 readUInt(IMFAttributes* attributes, REFGUID key) {
    UINT32 value = 0;
    attributes->GetUINT32(key, &value);
    return value;
}

// Appends every output that is ready. Needing more input is the normal end and gives S_OK; any
// other failure goes back to the caller, with the outputs taken before it kept in the vector.
HRESULT takeOutputs(IMFTransform* decoder, std::vector<ComPtr<IMFSample>>& outputs) {
    for (;;) {
        // Cleared on each turn, so the decoder always supplies a new sample and never sees the
        // last one's pointer.
        MFT_OUTPUT_DATA_BUFFER slot{};
        DWORD status = 0;
        HRESULT hr = decoder->ProcessOutput(0, 1, &slot, &status);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
        if (FAILED(hr)) return hr;
        outputs.emplace_back().attach(slot.pSample);
    }
}

// Objects held by a test body are released when it returns, before TearDown shuts the platform
// down.
class RegistryDecoder : public ::testing::TestWithParam<DecodeCase> {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }
};

TEST_P(RegistryDecoder, NativeTypeAndSamplesOfTheReaderDecode) {
    const DecodeCase& c = GetParam();
    if (!haveEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder;
    std::string path = clip(c.file, std::string(c.video ? kPictures : kTone) + c.encode);
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path, false);
    ASSERT_TRUE(reader);
    const DWORD stream = c.video ? MF_SOURCE_READER_FIRST_VIDEO_STREAM : MF_SOURCE_READER_FIRST_AUDIO_STREAM;
    ComPtr<IMFMediaType> native;
    ASSERT_EQ(reader->GetNativeMediaType(stream, 0, native.put()), S_OK);

    ComPtr<IMFTransform> decoder = registeredDecoder(native.get(), c.video);
    ASSERT_TRUE(decoder) << "MFTEnumEx lists a decoder for the native subtype";
    ASSERT_EQ(decoder->SetInputType(0, native.get(), 0), S_OK);
    ComPtr<IMFMediaType> offered;
    ASSERT_EQ(decoder->GetOutputAvailableType(0, 0, offered.put()), S_OK);
    ASSERT_EQ(decoder->SetOutputType(0, offered.get(), 0), S_OK);

    std::vector<ComPtr<IMFSample>> outputs;
    for (;;) {
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(stream, 0, nullptr, &flags, nullptr, sample.put()), S_OK);
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
        // A read can succeed with no sample and without being at the end; there is nothing to feed
        // then.
        if (!sample) continue;
        HRESULT hr = decoder->ProcessInput(0, sample.get(), 0);
        // The decoder is full and did not take the sample. Taking its outputs makes room, and the
        // same sample is offered once more; skipping it would lose a packet and spoil the counts
        // below.
        if (hr == MF_E_NOTACCEPTING) {
            ASSERT_EQ(takeOutputs(decoder.get(), outputs), S_OK);
            hr = decoder->ProcessInput(0, sample.get(), 0);
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(takeOutputs(decoder.get(), outputs), S_OK);
    }
    ASSERT_EQ(decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
    // Pictures held for reordering, as with the B-frame clips, come out only after the drain, so
    // the last takeOutputs must follow it.
    ASSERT_EQ(decoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK) << "no packet was rejected wholesale";
    ASSERT_EQ(takeOutputs(decoder.get(), outputs), S_OK);

    ComPtr<IMFMediaType> decoded;
    ASSERT_EQ(decoder->GetOutputCurrentType(0, decoded.put()), S_OK);
    if (c.video) {
        UINT32 width = 0, height = 0;
        ASSERT_EQ(readPair(decoded.get(), MF_MT_FRAME_SIZE, width, height), S_OK);
        EXPECT_EQ(width, 320u);
        EXPECT_EQ(height, 240u);
        GUID subtype{};
        decoded->GetGUID(MF_MT_SUBTYPE, &subtype);
        EXPECT_EQ(subtype, MFVideoFormat_I420) << "yuv420p pictures are I420";
        // One output sample per picture, so a lost or doubled picture shows up here.
        EXPECT_EQ(static_cast<int64_t>(outputs.size()), testsupport::countVideoFrames(path));
        // Guards the index 10 used next.
        ASSERT_GT(outputs.size(), 10u);
        std::vector<uint8_t> ours = sampleBytes(outputs[10].get());
        std::vector<uint8_t> reference = ffmpegPicture(path, 10, "yuv420p");
        // The PSNR reads both buffers over one length, so they must match first: 320x240 in I420
        // is 76800 + 2 * 19200 = 115200 bytes.
        ASSERT_EQ(ours.size(), reference.size());
        EXPECT_GT(psnrBytes(ours.data(), reference.data(), ours.size()), c.psnrFloor) << "the same decode as ffmpeg's";
        return;
    }
    const UINT32 rate = readUInt(decoded.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND);
    const UINT32 channels = readUInt(decoded.get(), MF_MT_AUDIO_NUM_CHANNELS);
    EXPECT_EQ(rate, readUInt(native.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND)) << "the stream's own rate";
    // Asserted rather than expected, because the sums below divide by it.
    ASSERT_EQ(channels, 2u);
    size_t frames = 0;
    double energy = 0;
    for (const auto& sample : outputs) {
        std::vector<uint8_t> bytes = sampleBytes(sample.get());
        // The decoded sound is read as interleaved 32-bit floats, 4 bytes a value. With two
        // channels, a sample of 8192 bytes adds 2048 values to the energy and 1024 frames to the
        // length.
        const float* pcm = reinterpret_cast<const float*>(bytes.data());
        for (size_t i = 0; i < bytes.size() / 4; ++i) energy += double(pcm[i]) * pcm[i];
        frames += bytes.size() / (4 * channels);
    }
    // Two seconds, give or take the codec's priming and last-frame padding.
    EXPECT_NEAR(double(frames) / rate, 2.0, 0.06);
    // This is the RMS over both channels. A sine's RMS is its amplitude divided by the square root
    // of 2, so 0.05 asks for an amplitude of about 0.07 of full scale.
    EXPECT_GT(std::sqrt(energy / double(frames * channels)), 0.05) << "a tone, not silence";
}

// GoogleTest wants unique names of letters, digits and underscores, so a new row's `name` must
// keep to that.
std::string nameOf(const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Streams, RegistryDecoder, ::testing::ValuesIn(kCases), nameOf);

}  // namespace

// A stream cut after its first packet (a transcode stopped at once): the
// AAC decoder gives nothing for its first packet, the priming, and that is
// no damage.
TEST(RegistryDecoderCut, APrimingPacketAloneDrainsWithoutFailure) {
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    // The same file and arguments as the AacM4a case, so the clip is shared.
    std::string path = clip("d_aac.m4a", kTone + "-c:a aac -b:a 128k");
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path, false);
    ASSERT_TRUE(reader);
    const DWORD stream = MF_SOURCE_READER_FIRST_AUDIO_STREAM;
    ComPtr<IMFMediaType> native;
    ASSERT_EQ(reader->GetNativeMediaType(stream, 0, native.put()), S_OK);
    ComPtr<IMFTransform> decoder = registeredDecoder(native.get(), false);
    ASSERT_TRUE(decoder);
    ASSERT_EQ(decoder->SetInputType(0, native.get(), 0), S_OK);
    ComPtr<IMFMediaType> offered;
    ASSERT_EQ(decoder->GetOutputAvailableType(0, 0, offered.put()), S_OK);
    ASSERT_EQ(decoder->SetOutputType(0, offered.get(), 0), S_OK);

    DWORD flags = 0;
    ComPtr<IMFSample> first;
    ASSERT_EQ(reader->ReadSample(stream, 0, nullptr, &flags, nullptr, first.put()), S_OK);
    ASSERT_TRUE(first);
    std::vector<ComPtr<IMFSample>> outputs;
    ASSERT_EQ(decoder->ProcessInput(0, first.get(), 0), S_OK);
    // An empty result is fine here: takeOutputs turns the request for more input into S_OK.
    ASSERT_EQ(takeOutputs(decoder.get(), outputs), S_OK);
    // The drain has to succeed even though the one packet fed may have given no output.
    EXPECT_EQ(decoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    EXPECT_EQ(takeOutputs(decoder.get(), outputs), S_OK);
    // Both would otherwise live to the end of the scope, past MFShutdown.
    reader = nullptr;
    decoder = nullptr;
    MFShutdown();
}

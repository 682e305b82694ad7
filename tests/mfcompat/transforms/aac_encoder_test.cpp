// The AAC encoder transform on its own: which formats it takes, how its
// types negotiate in either order, what its output type carries, and the
// times of the frames it makes.
#include <gtest/gtest.h>

#include <vector>

#include "transforms/aac_encoder.h"
#include "transforms/builtin_transforms.h"
#include "mfcompat/readwrite/sink_fixtures.h"

using namespace sinktest;

namespace {

// Sample times and durations count units of 100 ns, so ten million of them make a second.
constexpr LONGLONG kSecond = 10000000;

// Uses EXPECT, not ASSERT, because a fatal gtest assertion can only stand in a function that
// returns void.
ComPtr<IMFTransform> newEncoder() {
    ComPtr<IMFTransform> encoder;
    EXPECT_EQ(mfcompat::createAacEncoder(IID_IMFTransform, encoder.putVoid()), S_OK);
    return encoder;
}

// A missing key is recorded as a failure here, and the test then goes on with the 0 that value
// starts from.
UINT32 uint32Of(IMFAttributes* attributes, REFGUID key) {
    UINT32 value = 0;
    EXPECT_EQ(attributes->GetUINT32(key, &value), S_OK);
    return value;
}

// Time and duration are in 100 ns units, as read from the output sample.
struct Frame {
    LONGLONG time;
    LONGLONG duration;
    UINT32 cleanPoint;
};

// Asks for output until the encoder wants more input, which is the normal end. The other failures
// are recorded and also end the loop, so a broken encoder can't keep it running.
std::vector<Frame> pullAll(IMFTransform* encoder) {
    std::vector<Frame> frames;
    for (;;) {
        // A fresh, zeroed buffer for each call: its null pSample asks the encoder to supply the
        // sample itself.
        MFT_OUTPUT_DATA_BUFFER output{};
        DWORD status = 0;
        HRESULT hr = encoder->ProcessOutput(0, 1, &output, &status);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return frames;
        EXPECT_EQ(hr, S_OK);
        if (FAILED(hr)) return frames;
        ComPtr<IMFSample> sample;
        // The reference that came with the sample now belongs to the ComPtr, which releases it at
        // the end of the round.
        sample.attach(output.pSample);
        Frame f{};
        EXPECT_EQ(sample->GetSampleTime(&f.time), S_OK);
        EXPECT_EQ(sample->GetSampleDuration(&f.duration), S_OK);
        // The result isn't checked: without the attribute cleanPoint stays 0, which a test that
        // compares it with 1 reports.
        sample->GetUINT32(MFSampleExtension_CleanPoint, &f.cleanPoint);
        frames.push_back(f);
    }
}

// Feeds `frames` samples per channel in blocks of `block`, the block times
// given by `timeOf(first sample index)`, and drains.
template <typename TimeOf>
std::vector<Frame> encode(IMFTransform* encoder, UINT32 rate, UINT32 channels, size_t totalFrames, size_t block,
                          TimeOf timeOf) {
    // The length goes to sine in seconds: 44877 samples at 44100 Hz are about 1.0176 s.
    std::vector<int16_t> pcm = sine(rate, channels, static_cast<double>(totalFrames) / rate);
    std::vector<Frame> frames;
    for (size_t at = 0; at < totalFrames; at += block) {
        // The last block takes what is left. 44877 samples in blocks of 1000 give 44 full blocks
        // and one of 877.
        size_t count = std::min(block, totalFrames - at);
        // The PCM is interleaved, so offset and length are multiplied by the channel count, while
        // timeOf gets the index per channel.
        EXPECT_EQ(encoder->ProcessInput(0, pcmSample(pcm.data() + at * channels, count * channels, timeOf(at)).get(), 0),
                  S_OK);
        // Collecting after each block keeps finished frames from piling up in the encoder and
        // keeps the list in stream order.
        for (const Frame& f : pullAll(encoder)) frames.push_back(f);
    }
    EXPECT_EQ(encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
    // The drain makes the encoder give out what it still holds, so the pull after it is needed to
    // get the end of the sound.
    EXPECT_EQ(encoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    for (const Frame& f : pullAll(encoder)) frames.push_back(f);
    return frames;
}

// av_rescale rounds to the nearest unit: 1024 samples are 232200 units at 44100 Hz (from
// 232199.55) and 213333 at 48000 Hz.
LONGLONG samplesToHns(int64_t samples, UINT32 rate) { return av_rescale(samples, kSecond, rate); }

TEST(AacEncoderTest, TakesTheStandardRatesAndOneToEightChannels) {
    for (UINT32 rate : mfcompat::kAacSampleRates) {
        for (UINT32 channels = 1; channels <= 8; ++channels) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            // A new encoder for each pair, since a type that is already set limits what the other
            // side accepts.
            ComPtr<IMFTransform> encoder = newEncoder();
            EXPECT_EQ(encoder->SetInputType(0, pcmType(rate, channels).get(), 0), S_OK);
            EXPECT_EQ(encoder->SetOutputType(0, aacType(rate, channels).get(), 0), S_OK);
        }
    }
}

// A null side of a case is skipped. Where both sides are given, the input is refused first, so the
// output type is judged with no input type set.
TEST(AacEncoderTest, RefusesOtherFormats) {
    struct Case {
        const char* what;
        ComPtr<IMFMediaType> input;
        ComPtr<IMFMediaType> output;
    };
    ComPtr<IMFMediaType> adts = aacType(48000, 2);
    // Payload type 1 marks the stream as ADTS; the encoder's own output type says 0, raw payload.
    adts->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 1);
    ComPtr<IMFMediaType> badAlignment = pcmType(48000, 2);
    // A block of 16-bit stereo is 2 * 2 = 4 bytes, so 2 contradicts the channel count in the same
    // type.
    badAlignment->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 2);
    ComPtr<IMFMediaType> floatPcm = pcmType(48000, 2, 32);
    // Only the subtype changes; the type keeps the 32 bits per sample that float needs, so it is
    // the format itself that is refused.
    floatPcm->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    // The rates include 7350 Hz, which the AAC standard does list but this encoder refuses. The
    // channel counts 0 and 9 lie just outside the accepted range of 1 to 8.
    const Case cases[] = {
        {"7000 Hz", pcmType(7000, 2), aacType(7000, 2)},
        {"50000 Hz", pcmType(50000, 2), aacType(50000, 2)},
        {"7350 Hz", pcmType(7350, 2), aacType(7350, 2)},
        {"0 channels", pcmType(48000, 0), aacType(48000, 0)},
        {"9 channels", pcmType(48000, 9), aacType(48000, 9)},
        {"8-bit PCM", pcmType(48000, 2, 8), nullptr},
        {"float input", floatPcm, nullptr},
        {"block alignment of mono", badAlignment, nullptr},
        {"ADTS output", nullptr, adts},
        {"PCM as output", nullptr, pcmType(48000, 2)},
        {"AAC as input", aacType(48000, 2), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMFTransform> encoder = newEncoder();
        if (c.input) {
            EXPECT_EQ(encoder->SetInputType(0, c.input.get(), 0), MF_E_INVALIDMEDIATYPE);
        }
        if (c.output) {
            EXPECT_EQ(encoder->SetOutputType(0, c.output.get(), 0), MF_E_INVALIDMEDIATYPE);
        }
    }
}

TEST(AacEncoderTest, NegotiatesInEitherOrder) {
    // Output first: the input on offer is that rate and channel count.
    ComPtr<IMFTransform> encoder = newEncoder();
    ASSERT_EQ(encoder->SetOutputType(0, aacType(44100, 1, 96000).get(), 0), S_OK);
    ComPtr<IMFMediaType> offered;
    ASSERT_EQ(encoder->GetInputAvailableType(0, 0, offered.put()), S_OK);
    EXPECT_EQ(uint32Of(offered.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 44100u);
    EXPECT_EQ(uint32Of(offered.get(), MF_MT_AUDIO_NUM_CHANNELS), 1u);
    // One channel of 16-bit samples: 1 * 2 bytes.
    EXPECT_EQ(uint32Of(offered.get(), MF_MT_AUDIO_BLOCK_ALIGNMENT), 2u);
    // The output type fixes both rate and channel count, which leaves a single input type to
    // offer.
    EXPECT_EQ(encoder->GetInputAvailableType(0, 1, offered.put()), MF_E_NO_MORE_TYPES);
    // The first type differs from the output in its rate alone and the next in its channel count
    // alone, so each check is tested separately.
    EXPECT_EQ(encoder->SetInputType(0, pcmType(48000, 1).get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(encoder->SetInputType(0, pcmType(44100, 2).get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(encoder->SetInputType(0, offered.get(), 0), S_OK);

    // Input first: the outputs on offer keep its rate and channels.
    encoder = newEncoder();
    ASSERT_EQ(encoder->SetInputType(0, pcmType(48000, 2).get(), 0), S_OK);
    ASSERT_EQ(encoder->GetOutputAvailableType(0, 0, offered.put()), S_OK);
    EXPECT_EQ(uint32Of(offered.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 48000u);
    EXPECT_EQ(uint32Of(offered.get(), MF_MT_AUDIO_NUM_CHANNELS), 2u);
    EXPECT_EQ(uint32Of(offered.get(), MF_MT_AVG_BITRATE), 128000u);
    // The rate must match in this order too: the encoder doesn't resample.
    EXPECT_EQ(encoder->SetOutputType(0, aacType(44100, 2).get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(encoder->SetOutputType(0, offered.get(), 0), S_OK);

    // Before both are set there is nothing to encode.
    encoder = newEncoder();
    ASSERT_EQ(encoder->SetInputType(0, pcmType(48000, 2).get(), 0), S_OK);
    // 2048 values are 1024 stereo samples, a whole AAC frame, so the refusal can't come from too
    // little input.
    std::vector<int16_t> pcm(2048);
    EXPECT_EQ(encoder->ProcessInput(0, pcmSample(pcm.data(), pcm.size(), 0).get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    DWORD ids = 0;
    // E_NOTIMPL is how a transform says that its stream identifiers are simply numbered from 0,
    // which is why the calls here use stream 0.
    EXPECT_EQ(encoder->GetStreamIDs(1, &ids, 1, &ids), E_NOTIMPL);
}

TEST(AacEncoderTest, OutputTypeCarriesTheAudioSpecificConfigAndTheDelay) {
    struct Case {
        UINT32 rate, channels;
        // The two bytes hold 5 bits of object type, 4 of frequency index, 4 of channel
        // configuration and 3 zero bits. For 48000 Hz stereo that is 00010 0011 0010 000, or 0x11
        // 0x90. Eight channels are configuration 7, so 8000 Hz (index 11) gives 00010 1011 0111
        // 000, or 0x15 0xB8.
        std::vector<BYTE> asc;
    };
    // AAC-LC (object type 2), frequency index, channel configuration.
    const Case cases[] = {{48000, 2, {0x11, 0x90}}, {44100, 1, {0x12, 0x08}}, {8000, 8, {0x15, 0xB8}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        ComPtr<IMFTransform> encoder = newEncoder();
        ComPtr<IMFMediaType> output = aacType(c.rate, c.channels, 0);
        output->DeleteItem(MF_MT_AVG_BITRATE);  // the default rate applies
        // No input type is set in this test, so the output type alone must be enough to fill in
        // the configuration and the delay.
        ASSERT_EQ(encoder->SetOutputType(0, output.get(), 0), S_OK);
        ComPtr<IMFMediaType> current;
        ASSERT_EQ(encoder->GetOutputCurrentType(0, current.put()), S_OK);
        UINT32 size = 0;
        ASSERT_EQ(current->GetBlobSize(MF_MT_USER_DATA, &size), S_OK);
        std::vector<BYTE> userData(size);
        ASSERT_EQ(current->GetBlob(MF_MT_USER_DATA, userData.data(), size, &size), S_OK);
        // libavcodec may append an explicit "no SBR" extension to the two
        // bytes of the basic configuration.
        ASSERT_GE(size, mfcompat::kAacUserDataHeaderBytes + c.asc.size());
        EXPECT_EQ(userData[0], 0);  // raw payload
        // The configuration follows a header of fixed size; the size check above must pass before
        // these bytes are read.
        const auto asc = userData.begin() + mfcompat::kAacUserDataHeaderBytes;
        EXPECT_EQ(std::vector<BYTE>(asc, asc + 2), c.asc);
        // The helper has to agree with the bytes the encoder publishes, since both describe the
        // same stream.
        EXPECT_EQ(mfcompat::aacLcAudioSpecificConfig(c.rate, c.channels), c.asc);
        EXPECT_EQ(uint32Of(current.get(), MFCOMPAT_MT_AAC_ENCODER_DELAY), 1024u);
        EXPECT_EQ(uint32Of(current.get(), MF_MT_AVG_BITRATE), 128000u);
        // 128000 bits per second divided by 8.
        EXPECT_EQ(uint32Of(current.get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND), 16000u);
    }
}

// Frames tile the time line exactly from (first input time - priming) to
// (first input time + input duration), whatever the input block sizes.
TEST(AacEncoderTest, TimesFramesSampleExactlyFromTheFirstInput) {
    const UINT32 rate = 44100, channels = 2;
    // 44877 = 43 * 1024 + 845, so the last frame is only partly filled and its shortened duration
    // gets tested.
    const size_t total = 44100 + 777;
    // A start other than 0 shows whether frame times really follow the first input time.
    const LONGLONG start = 5 * kSecond;
    ComPtr<IMFTransform> encoder = newEncoder();
    ASSERT_EQ(encoder->SetInputType(0, pcmType(rate, channels).get(), 0), S_OK);
    ASSERT_EQ(encoder->SetOutputType(0, aacType(rate, channels).get(), 0), S_OK);
    std::vector<Frame> frames = encode(encoder.get(), rate, channels, total, 1000,
                                       [&](size_t at) { return start + samplesToHns(static_cast<int64_t>(at), rate); });

    // Here (44877 + 1023) / 1024 is 44, and the priming frame makes it 45.
    ASSERT_EQ(frames.size(), (total + 1023) / 1024 + 1);  // the priming frame, then one per 1024 inputs
    EXPECT_EQ(frames.front().time, start - samplesToHns(1024, rate));
    // Stops one short because each round looks at the next frame; the last one is checked after
    // the loop.
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        // A duration has to be the difference of two rounded times, not a rounded constant.
        // Relative to the start, frames 1, 2 and 3 begin at 0, 232200 and 464399, so their
        // durations differ by one unit.
        EXPECT_EQ(frames[i].time + frames[i].duration, frames[i + 1].time) << "frame " << i;
        EXPECT_EQ(frames[i].time, start + samplesToHns(static_cast<int64_t>(i) * 1024 - 1024, rate));
        EXPECT_EQ(frames[i].cleanPoint, 1u);
    }
    // The last frame begins at sample 44032 and ends with the input, so it lasts 845 samples
    // instead of 1024.
    EXPECT_EQ(frames.back().time + frames.back().duration, start + samplesToHns(static_cast<int64_t>(total), rate));
}

// Times rounded to milliseconds are jitter, not gaps, and a step back (two
// pieces of sound joined with an overlap) is no new start: the frames are
// the same as with exact times. A jump of a second ahead starts a new count
// there.
TEST(AacEncoderTest, IgnoresJitterAndStepsBackAndFollowsJumps) {
    const UINT32 rate = 48000, channels = 1;
    // At 48 kHz a block of 480 would last exactly 10 ms, and rounding to milliseconds would change
    // nothing. With 491 the block times fall between milliseconds.
    const size_t total = 48000, block = 480 + 11;
    auto exact = [&](size_t at) { return samplesToHns(static_cast<int64_t>(at), rate); };
    // Integer division cuts down to whole milliseconds: sample 491 is at 102292 units and gets
    // 100000.
    auto rounded = [&](size_t at) { return exact(at) / 10000 * 10000; };
    auto jumping = [&](size_t at) { return exact(at) + (at >= 24000 ? kSecond : 0); };
    // From sample 24000 on, the times lie 0.1 s earlier, so the first such block claims to start
    // before the previous one ended.
    auto steppingBack = [&](size_t at) { return exact(at) - (at >= 24000 ? kSecond / 10 : 0); };

    // Generic, since each time function has its own type. The new encoder keeps the time count of
    // one run out of the next.
    auto run = [&](auto timeOf) {
        ComPtr<IMFTransform> encoder = newEncoder();
        EXPECT_EQ(encoder->SetInputType(0, pcmType(rate, channels).get(), 0), S_OK);
        EXPECT_EQ(encoder->SetOutputType(0, aacType(rate, channels).get(), 0), S_OK);
        return encode(encoder.get(), rate, channels, total, block, timeOf);
    };
    std::vector<Frame> reference = run(exact), jumped = run(jumping);
    for (auto [name, frames] : {std::pair{"jittered", run(rounded)}, std::pair{"stepping back", run(steppingBack)}}) {
        ASSERT_EQ(frames.size(), reference.size()) << name;
        for (size_t i = 0; i < reference.size(); ++i) {
            EXPECT_EQ(frames[i].time, reference[i].time) << name << " frame " << i;
            EXPECT_EQ(frames[i].duration, reference[i].duration) << name << " frame " << i;
        }
    }
    // The block that jumps starts at sample 24058 (49 blocks of 491), so
    // frames starting after it are a second later than without the jump.
    ASSERT_EQ(jumped.size(), reference.size());
    // 24000 / 491 is 48, so the first block past sample 24000 is the one at 49 * 491 = 24059. The
    // + 1 is right because 24000 is no multiple of 491.
    const int64_t jumpAt = (24000 / block + 1) * block;
    for (size_t i = 0; i < reference.size(); ++i) {
        const int64_t first = static_cast<int64_t>(i) * 1024 - 1024;
        // A frame that begins before the jump keeps its time even if the jump falls inside it:
        // frame 24 starts at sample 23552 and stays, frame 25 starts at 24576 and moves by a
        // second.
        const LONGLONG shift = first >= jumpAt ? kSecond : 0;
        // Counted from another anchor, the rounding to 100 ns may differ by one.
        EXPECT_NEAR(jumped[i].time, reference[i].time + shift, 1) << "frame " << i;
    }
}

TEST(AacEncoderTest, FillsACallersSampleOrAsksForABiggerOne) {
    const UINT32 rate = 48000, channels = 2;
    ComPtr<IMFTransform> encoder = newEncoder();
    ASSERT_EQ(encoder->SetInputType(0, pcmType(rate, channels).get(), 0), S_OK);
    ASSERT_EQ(encoder->SetOutputType(0, aacType(rate, channels).get(), 0), S_OK);
    MFT_OUTPUT_DATA_BUFFER output{};
    DWORD status = 0;
    // With both types set but nothing fed, the answer is a request for input, not an error about
    // types.
    EXPECT_EQ(encoder->ProcessOutput(0, 1, &output, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);

    // 0.1 s is 4800 samples per channel, more than four frames of 1024, so output is ready without
    // a drain.
    std::vector<int16_t> pcm = sine(rate, channels, 0.1);
    ASSERT_EQ(encoder->ProcessInput(0, pcmSample(pcm.data(), pcm.size(), 0).get(), 0), S_OK);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(encoder->GetOutputStreamInfo(0, &info), S_OK);
    // With this flag the caller may choose: leave pSample null, or pass a sample of its own as
    // done below.
    EXPECT_TRUE(info.dwFlags & MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES);

    auto callerSample = [](DWORD size) {
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        MFCreateSample(sample.put());
        MFCreateMemoryBuffer(size, buffer.put());
        sample->AddBuffer(buffer.get());
        return sample;
    };
    // Four bytes are too few for the frame, while cbSize is the size the encoder itself asks for.
    // These pointers keep owning the samples; output.pSample only borrows them.
    ComPtr<IMFSample> tiny = callerSample(4), roomy = callerSample(info.cbSize);
    output.pSample = tiny.get();
    // This failure must not use up the frame, or the retry would return the second one.
    EXPECT_EQ(encoder->ProcessOutput(0, 1, &output, &status), MF_E_BUFFERTOOSMALL);
    output.pSample = roomy.get();
    ASSERT_EQ(encoder->ProcessOutput(0, 1, &output, &status), S_OK);
    LONGLONG time = 0;
    DWORD length = 0;
    EXPECT_EQ(roomy->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, -samplesToHns(1024, rate));  // the frame kept for the retry is the first one
    EXPECT_EQ(roomy->GetTotalLength(&length), S_OK);
    EXPECT_GT(length, 0u);
}

// The registry finds this transform for PCM -> AAC, and what it activates
// is this encoder.
TEST(AacEncoderTest, IsListedAsTheAudioEncoderForPcmToAac) {
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Audio, MFAudioFormat_PCM};
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Audio, MFAudioFormat_AAC};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_AUDIO_ENCODER, MFT_ENUM_FLAG_SYNCMFT, &input, &output, &activates, &count), S_OK);
    ASSERT_GE(count, 1u);
    ComPtr<IMFTransform> encoder;
    // The first entry of the list is the one tested, so this encoder must come ahead of the others
    // for this pair of types.
    EXPECT_EQ(activates[0]->ActivateObject(IID_IMFTransform, encoder.putVoid()), S_OK);
    // The caller owns each activation object and the array as well. Both are given back before the
    // fatal check below, which could leave the test early.
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->SetOutputType(0, aacType(44100, 2).get(), 0), S_OK);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(encoder->GetOutputCurrentType(0, current.put()), S_OK);
    // The delay attribute serves as the mark by which this encoder is recognised.
    EXPECT_EQ(uint32Of(current.get(), MFCOMPAT_MT_AAC_ENCODER_DELAY), 1024u);
    // Lets go of the transform while the platform is still running.
    encoder = nullptr;
    MFShutdown();
}

}  // namespace

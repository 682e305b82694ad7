// The sink writer end to end: files it writes are judged with ffprobe and
// ffmpeg (stream parameters, frame counts, durations, a clean decode,
// pictures identical to the source clip, audio close to the PCM input and
// in sync).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/test_support.h"
#include "transforms/builtin_transforms.h"
#include "mfcompat/readwrite/sink_fixtures.h"

using namespace sinktest;
using testsupport::probeFormat;
using testsupport::probeStream;

namespace {

// Feeds generated H.264 access units, sine PCM and encoder-made AAC frames through an
// IMFSinkWriter and measures the file left on disk. The tests share one call order: create the
// writer, AddStream with the output type, SetInputMediaType on the index it gave, BeginWriting,
// WriteSample, Finalize. The write helpers hand back the first failing HRESULT, so the same code
// serves a single-threaded test and worker threads. The expect helpers run once the writer is
// finalized and released, and compare the file with the constants below and with the very input
// that was written. The last test also reads the file while the writer still has it open.
constexpr int kFrames = 300;
// 300 frames at 30 a second last exactly the 10.0 s that expectCleanVideo and the two-stream tests
// state as a literal, and for which they make their PCM. Change either constant and those literals
// must follow.
constexpr int kFps = 30;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Names MP4 through the container attribute, so the choice does not hang on the file's extension.
// ASSERT macros need a void function, so a failure here is only recorded and the caller gets
// whatever pointer came out, which it should check before use.
ComPtr<IMFSinkWriter> createWriter(const std::string& path) {
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(attributes.put(), 1);
    attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_MPEG4);
    ComPtr<IMFSinkWriter> writer;
    EXPECT_EQ(MFCreateSinkWriterFromURL(testsupport::widen(path).c_str(), nullptr, attributes.get(), writer.put()),
              S_OK);
    return writer;
}

// What `ffmpeg -v error` says while decoding the whole file: nothing for a
// file that plays.
std::string decodeComplaints(const std::string& file) {
    // ffmpeg decodes into the null muxer, which throws the result away. `2>&1` brings its error
    // stream into the captured output, so a clean decode gives exactly the empty string.
    return testsupport::run("ffmpeg -v error -i " + testsupport::shellQuote(file) + " -f null - 2>&1").output;
}

// The same H.264 type goes in as output and as input type, which asks the writer to pass the
// stream through instead of encoding. With an empty `sequenceHeader` the attribute is left off,
// and the writer has to find SPS and PPS in the samples.
DWORD addVideo(IMFSinkWriter* writer, const std::vector<uint8_t>& sequenceHeader = {}) {
    // 99 is no index these tests expect, so an AddStream that left it unset could not pass for
    // stream 0.
    DWORD index = 99;
    ComPtr<IMFMediaType> type = h264Type(kWidth, kHeight, kFps);
    if (!sequenceHeader.empty())
        type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequenceHeader.data(), static_cast<UINT32>(sequenceHeader.size()));
    EXPECT_EQ(writer->AddStream(type.get(), &index), S_OK);
    EXPECT_EQ(writer->SetInputMediaType(index, type.get(), nullptr), S_OK);
    return index;
}

// AAC as the output type and PCM as the input type make the writer put an encoder between them.
// Rate and channels are the same on both sides, so nothing has to be resampled or remixed.
DWORD addPcmAudio(IMFSinkWriter* writer, UINT32 rate, UINT32 channels) {
    DWORD index = 99;
    EXPECT_EQ(writer->AddStream(aacType(rate, channels).get(), &index), S_OK);
    EXPECT_EQ(writer->SetInputMediaType(index, pcmType(rate, channels).get(), nullptr), S_OK);
    return index;
}

// Stops at the first failed sample and returns its HRESULT without marking the end of the segment.
// Returning the code instead of asserting lets the two-thread test carry it past join().
HRESULT writeVideo(IMFSinkWriter* writer, DWORD index, const std::vector<AccessUnit>& units) {
    for (const AccessUnit& unit : units) {
        HRESULT hr = writer->WriteSample(index, sampleOf(unit).get());
        if (FAILED(hr)) return hr;
    }
    return writer->NotifyEndOfSegment(index);
}

// Blocks of `blockFrames` samples per channel, timed from the sample count
// (rounded down to milliseconds when `millisecondTimes`, as hosts that count
// in milliseconds do).
HRESULT writePcm(IMFSinkWriter* writer, DWORD index, const std::vector<int16_t>& pcm, UINT32 rate,
                 UINT32 channels, size_t blockFrames, bool millisecondTimes = false) {
    const size_t frames = pcm.size() / channels;
    for (size_t at = 0; at < frames; at += blockFrames) {
        // The last block holds only what is left: 441000 samples per channel in blocks of 448 end
        // with one of 168.
        size_t count = std::min(blockFrames, frames - at);
        // Taken from the absolute position in 100 ns units, so rounding errors do not add up. At
        // 44100 Hz, sample 448 falls at 101587 and sample 896 at 203174; cut to milliseconds they
        // become 100000 and 200000, so the times step by 10 ms while each block lasts 10.16 ms.
        LONGLONG time = static_cast<LONGLONG>(at) * 10000000 / rate;
        if (millisecondTimes) time = time / 10000 * 10000;
        // `at` and `count` are per channel while the vector holds interleaved values, so both are
        // multiplied by `channels`.
        HRESULT hr = writer->WriteSample(index, pcmSample(pcm.data() + at * channels, count * channels, time).get());
        if (FAILED(hr)) return hr;
    }
    return writer->NotifyEndOfSegment(index);
}

// Suits only clips made with this file's constants. `reference` must be the file the access units
// came from, since the pictures are required to be identical and not just close.
void expectCleanVideo(const std::string& file, const std::string& reference) {
    EXPECT_EQ(probeStream(file, "v:0", "codec_name"), "h264");
    EXPECT_EQ(probeStream(file, "v:0", "profile"), "High");
    EXPECT_EQ(probeStream(file, "v:0", "width"), std::to_string(kWidth));
    EXPECT_EQ(probeStream(file, "v:0", "height"), std::to_string(kHeight));
    EXPECT_EQ(probeStream(file, "v:0", "is_avc"), "true");  // an avcC box, length-prefixed NAL units
    // nb_frames is what the MP4 index claims; the count below is checked apart from it, so an
    // index that disagrees with the stream shows up.
    EXPECT_EQ(probeStream(file, "v:0", "nb_frames"), std::to_string(kFrames));
    EXPECT_EQ(testsupport::countVideoFrames(file), kFrames);
    EXPECT_NEAR(toDouble(probeStream(file, "v:0", "duration")), 10.0, 1e-3);
    // With B-frames the first picture is decoded ahead of being shown. That lead must not turn
    // into a late start of the stream.
    EXPECT_NEAR(toDouble(probeStream(file, "v:0", "start_time")), 0.0, 1e-3);
    EXPECT_EQ(probeStream(file, "v:0", "r_frame_rate"), "30/1");
    // Passed through: the very pictures of the source clip.
    EXPECT_EQ(testsupport::psnr(file, reference), 1000.0);
}

// AAC is lossy and works in whole frames, so durations and lengths get one frame of slack and the
// waveform is judged by its signal-to-noise ratio after alignment.
void expectAudioMatches(const std::string& file, const std::vector<int16_t>& pcm, UINT32 rate, UINT32 channels) {
    const double seconds = static_cast<double>(pcm.size() / channels) / rate;
    // An AAC-LC frame holds 1024 samples per channel: 21.3 ms at 48000 Hz, 46.4 ms at 22050 Hz.
    const double frame = 1024.0 / rate;
    EXPECT_EQ(probeStream(file, "a:0", "codec_name"), "aac");
    EXPECT_EQ(probeStream(file, "a:0", "profile"), "LC");
    EXPECT_EQ(probeStream(file, "a:0", "sample_rate"), std::to_string(rate));
    EXPECT_EQ(probeStream(file, "a:0", "channels"), std::to_string(channels));
    // The encoder need not hit the rate exactly on a short clip: 108800 to 147200 bits a second
    // pass.
    EXPECT_NEAR(toDouble(probeStream(file, "a:0", "bit_rate")), 128000.0, 0.15 * 128000.0);
    EXPECT_NEAR(toDouble(probeStream(file, "a:0", "duration")), seconds, frame);
    EXPECT_NEAR(toDouble(probeStream(file, "a:0", "start_time")), 0.0, 1e-3);

    std::vector<int16_t> decoded = decodeAudio(file, channels);
    EXPECT_NEAR(static_cast<double>(decoded.size() / channels), static_cast<double>(pcm.size() / channels), 1024.0);
    Alignment alignment = bestAlignment(pcm, decoded, channels, 2048);
    // The priming is trimmed: the decoded audio starts with the first input
    // sample, not 1024 samples late.
    EXPECT_LE(std::abs(alignment.lag), 1) << "decoded audio is " << alignment.lag << " samples off";
    // 20 dB means the coding noise carries less than a hundredth of the signal's power. Dropped or
    // repeated blocks would break the alignment and fall below that.
    EXPECT_GT(alignment.snrDb, 20.0);
    ::testing::Test::RecordProperty("snr_db", std::to_string(alignment.snrDb));
}

// gtest builds a new fixture object for each test, so each has its own `dir` and the tests can
// reuse file names. A failed MFStartup in SetUp keeps the test body from running. COM pointers
// local to a test body are released before TearDown calls MFShutdown.
class SinkWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }
    testsupport::ScratchDir dir{"sinkwriter"};
};

// ---- H.264 passthrough ----------------------------------------------------------

struct VideoCase {
    const char* name;
    bool sequenceHeaderInType;  // else the writer takes SPS/PPS from the first sample
};

// SinkWriterTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SinkWriterVideoTest : public SinkWriterTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(SinkWriterVideoTest, PassesH264ThroughBitExactWithItsTiming) {
    const std::string reference = dir.file("reference.mp4"), out = dir.file("out.mp4");
    std::vector<AccessUnit> units = makeH264Clip(reference, kFrames, kWidth, kHeight, kFps);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    // If dts and pts were equal, a writer that mixed them up would still pass the timing checks.
    ASSERT_LT(units[0].dts, units[0].pts) << "the clip should have B-frame delay";

    ComPtr<IMFSinkWriter> writer = createWriter(out);
    ASSERT_TRUE(writer);
    // SPS and PPS as the encoder's output type would carry them.
    std::vector<uint8_t> header;
    if (GetParam().sequenceHeaderInType) {
        header = parameterSets(units[0].bytes);
        // An empty header would make addVideo leave the attribute off, and this case would quietly
        // repeat the other one.
        ASSERT_FALSE(header.empty());
    }
    DWORD video = addVideo(writer.get(), header);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    ASSERT_EQ(writeVideo(writer.get(), video, units), S_OK);

    MF_SINK_WRITER_STATISTICS stats{};
    // `cb` tells GetStatistics which size of structure the caller holds, so it must be set before
    // the call.
    stats.cb = sizeof stats;
    ASSERT_EQ(writer->GetStatistics(video, &stats), S_OK);
    EXPECT_EQ(stats.qwNumSamplesReceived, static_cast<QWORD>(kFrames));
    // This is the time of the unit written last, not the highest time seen: with B-frames the last
    // unit written need not be the last one shown.
    EXPECT_EQ(stats.llLastTimestampReceived, units.back().pts);
    ASSERT_EQ(writer->Finalize(), S_OK);
    writer = nullptr;

    expectCleanVideo(out, reference);
    EXPECT_EQ(decodeComplaints(out), "");
}

// gtest builds the test names from the lambda's result, so each case needs a name of its own made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Configurations, SinkWriterVideoTest,
                         ::testing::Values(VideoCase{"ParameterSetsFromFirstSample", false},
                                           VideoCase{"SequenceHeaderInType", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- PCM to AAC -----------------------------------------------------------------

struct AudioCase {
    const char* name;
    UINT32 rate;
    UINT32 channels;
    // Counted per channel: 1024 in 16-bit stereo is a block of 4096 bytes.
    size_t blockFrames;
    bool millisecondTimes;
};

class SinkWriterAudioTest : public SinkWriterTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(SinkWriterAudioTest, EncodesPcmToAacOfTheSameDurationInSync) {
    const AudioCase& c = GetParam();
    const std::string out = dir.file("audio.m4a");
    std::vector<int16_t> pcm = sine(c.rate, c.channels, 10.0);

    // No container attribute: the extension chooses MP4.
    ComPtr<IMFSinkWriter> writer;
    ASSERT_EQ(MFCreateSinkWriterFromURL(testsupport::widen(out).c_str(), nullptr, nullptr, writer.put()), S_OK);
    DWORD audio = addPcmAudio(writer.get(), c.rate, c.channels);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    ASSERT_EQ(writePcm(writer.get(), audio, pcm, c.rate, c.channels, c.blockFrames, c.millisecondTimes), S_OK);
    ASSERT_EQ(writer->Finalize(), S_OK);
    writer = nullptr;

    expectAudioMatches(out, pcm, c.rate, c.channels);
    EXPECT_EQ(decodeComplaints(out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SinkWriterAudioTest,
    ::testing::Values(AudioCase{"Stereo48kIn4096ByteBlocks", 48000, 2, 1024, false},
                      AudioCase{"Mono44k1In1000SampleBlocks", 44100, 1, 1000, false},
                      AudioCase{"Stereo44k1MillisecondTimes", 44100, 2, 441 + 7, true},
                      AudioCase{"Stereo22k05InOddBlocks", 22050, 2, 333, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The AAC frames of the encoder transform, written as AAC: the stream keeps
// their times (priming included) and the configuration of the input type.
TEST_F(SinkWriterTest, PassesAacThrough) {
    const UINT32 rate = 48000, channels = 2;
    std::vector<int16_t> pcm = sine(rate, channels, 4.0);
    ComPtr<IMFTransform> encoder;
    ASSERT_EQ(mfcompat::createAacEncoder(IID_IMFTransform, encoder.putVoid()), S_OK);
    ASSERT_EQ(encoder->SetInputType(0, pcmType(rate, channels).get(), 0), S_OK);
    ASSERT_EQ(encoder->SetOutputType(0, aacType(rate, channels).get(), 0), S_OK);
    ComPtr<IMFMediaType> aac;
    // Asked for once both types are set, so that it describes the stream the encoder will really
    // make. It is then the writer's input type and brings the AAC configuration along.
    ASSERT_EQ(encoder->GetOutputCurrentType(0, aac.put()), S_OK);

    const std::string out = dir.file("passthrough.mp4");
    ComPtr<IMFSinkWriter> writer = createWriter(out);
    DWORD index = 0;
    ASSERT_EQ(writer->AddStream(aacType(rate, channels).get(), &index), S_OK);
    ASSERT_EQ(writer->SetInputMediaType(index, aac.get(), nullptr), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);

    // Takes frames until ProcessOutput returns something other than S_OK, normally because it
    // needs more input. The buffer structure is new in each round, so pSample starts out null and
    // the encoder supplies the sample.
    auto writeReady = [&] {
        for (;;) {
            MFT_OUTPUT_DATA_BUFFER output{};
            DWORD status = 0;
            if (encoder->ProcessOutput(0, 1, &output, &status) != S_OK) return;
            ComPtr<IMFSample> frame;
            // The sample arrives with a reference that the caller has to release; attaching it
            // hands that duty to the ComPtr.
            frame.attach(output.pSample);
            EXPECT_EQ(writer->WriteSample(index, frame.get()), S_OK);
        }
    };
    ASSERT_EQ(encoder->ProcessInput(0, pcmSample(pcm.data(), pcm.size(), 0).get(), 0), S_OK);
    writeReady();
    // 4 s at 48000 Hz are 187.5 AAC frames. The half frame at the end, and whatever else the
    // encoder holds back, comes out only after the drain, hence the second writeReady.
    ASSERT_EQ(encoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    writeReady();
    ASSERT_EQ(writer->Finalize(), S_OK);
    writer = nullptr;

    expectAudioMatches(out, pcm, rate, channels);
    EXPECT_EQ(decodeComplaints(out), "");
}

// ---- both streams, two threads ---------------------------------------------------

TEST_F(SinkWriterTest, WritesVideoAndAudioFromTwoThreadsAtOnce) {
    const std::string reference = dir.file("reference.mp4"), out = dir.file("av.mp4");
    std::vector<AccessUnit> units = makeH264Clip(reference, kFrames, kWidth, kHeight, kFps);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    const UINT32 rate = 48000, channels = 2;
    std::vector<int16_t> pcm = sine(rate, channels, 10.0);

    ComPtr<IMFSinkWriter> writer = createWriter(out);
    ASSERT_TRUE(writer);
    DWORD video = addVideo(writer.get());
    DWORD audio = addPcmAudio(writer.get(), rate, channels);
    // Stream indexes follow the order of the AddStream calls.
    EXPECT_EQ(video, 0u);
    EXPECT_EQ(audio, 1u);
    ASSERT_EQ(writer->BeginWriting(), S_OK);

    // Each thread writes only its own result, and both are read after the joins, so no lock is
    // needed. E_FAIL at the start keeps a result that was never set from looking like success.
    HRESULT videoResult = E_FAIL, audioResult = E_FAIL;
    std::thread videoThread([&] { videoResult = writeVideo(writer.get(), video, units); });
    std::thread audioThread([&] { audioResult = writePcm(writer.get(), audio, pcm, rate, channels, 1000); });
    // Both threads are joined before the next ASSERT: returning from the test with a joinable
    // std::thread would end the whole process.
    videoThread.join();
    audioThread.join();
    EXPECT_EQ(videoResult, S_OK);
    EXPECT_EQ(audioResult, S_OK);
    ASSERT_EQ(writer->Finalize(), S_OK);
    writer = nullptr;

    expectCleanVideo(out, reference);
    expectAudioMatches(out, pcm, rate, channels);
    // The file lasts as long as its longest stream, and the audio may run over by part of a 21.3
    // ms AAC frame, hence 0.03 s.
    EXPECT_NEAR(toDouble(probeFormat(out, "duration")), 10.0, 0.03);
    EXPECT_EQ(decodeComplaints(out), "");
}

}  // namespace

// ---- fragments while writing, an ordinary file at Finalize ----------------------

namespace {

// Reads an MP4 box header: a big-endian 32-bit size, then a four-letter type. `header` gets the
// header's length, 8 or 16, which the caller needs to find the content. The whole header must lie
// within `bytes`.
uint64_t boxSizeAt(const std::vector<uint8_t>& bytes, size_t at, size_t& header) {
    auto be32 = [&](size_t p) {
        return uint32_t(bytes[p]) << 24 | uint32_t(bytes[p + 1]) << 16 | uint32_t(bytes[p + 2]) << 8 | bytes[p + 3];
    };
    header = 8;
    uint64_t size = be32(at);
    // A size of 1 means that the real size is a 64-bit number after the type, as for boxes beyond
    // 4 GB.
    if (size == 1) {
        header = 16;
        size = uint64_t(be32(at + 8)) << 32 | be32(at + 12);
    }
    return size;
}

// Every byte written before is kept, but for the header of the sample-less
// moov, which became that of one mdat running from it to the full moov.
bool sameBytesButCoveredFragments(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                  std::string& why) {
    // Also a guard for what follows, which reads `after` at offsets taken from `before`.
    if (after.size() <= before.size()) {
        why = "the file did not grow by its index";
        return false;
    }
    size_t first = 0;
    while (first < before.size() && before[first] == after[first]) ++first;
    // Suppose the moov lies at 32 and its size goes from 00 00 02 F0 to 00 01 23 45. The first
    // difference is at 33, so the search begins at 29 and steps forward to 32, where "moov" stands
    // four bytes further on.
    size_t start = first >= 4 ? first - 4 : 0;  // the size field may be equal in part
    while (start < first && std::string(before.begin() + start + 4, before.begin() + start + 8) != "moov") ++start;
    if (std::string(before.begin() + start + 4, before.begin() + start + 8) != "moov" ||
        std::string(after.begin() + start + 4, after.begin() + start + 8) != "mdat") {
        why = "byte " + std::to_string(first) + " changed outside the sample-less moov's header";
        return false;
    }
    size_t header = 0;
    const uint64_t covered = boxSizeAt(after, start, header);
    // The comparison starts behind the new header. If that one is 16 bytes long, its 64-bit size
    // has replaced the first 8 bytes of the old moov's content, which therefore may differ.
    if (!std::equal(before.begin() + static_cast<std::ptrdiff_t>(start + header), before.end(),
                    after.begin() + static_cast<std::ptrdiff_t>(start + header))) {
        why = "a byte after the new mdat header changed";
        return false;
    }
    // The mdat's size counts from its own start: at 32 with a size of 1000 it ends at 1032, where
    // the moov must begin.
    const size_t index = start + static_cast<size_t>(covered);
    if (index + 8 > after.size() || std::string(after.begin() + index + 4, after.begin() + index + 8) != "moov") {
        why = "the mdat does not end at the full moov";
        return false;
    }
    return true;
}

}  // namespace

// Half-way through, the file on disk is fragmented and plays; Finalize
// makes it an ordinary file in place: the same file (inode), every byte
// written before kept where it was but the sample-less moov's header, which
// became one mdat over all the fragments, and the full index after them.
TEST_F(SinkWriterTest, FinalizesInPlaceTheFileItWroteAsFragments) {
    const std::string reference = dir.file("reference.mp4"), out = dir.file("fragments.mp4");
    const std::string halfway = dir.file("halfway.mp4");
    std::vector<AccessUnit> units = makeH264Clip(reference, kFrames, kWidth, kHeight, kFps);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    const UINT32 rate = 48000, channels = 2;
    std::vector<int16_t> pcm = sine(rate, channels, 10.0);

    ComPtr<IMFSinkWriter> writer = createWriter(out);
    DWORD video = addVideo(writer.get());
    DWORD audio = addPcmAudio(writer.get(), rate, channels);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    // 48000 / 30 is exactly 1600, so 300 blocks use up the 10 s of PCM and each block has the same
    // time and length as its video frame.
    const size_t samplesPerFrame = rate / kFps;
    // Writes the streams in step, one picture and then its audio. An ASSERT in here leaves only
    // the lambda, not the test.
    auto writeFrames = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            ASSERT_EQ(writer->WriteSample(video, sampleOf(units[i]).get()), S_OK);
            const int16_t* block = pcm.data() + i * samplesPerFrame * channels;
            LONGLONG time = static_cast<LONGLONG>(i) * 10000000 / kFps;
            ASSERT_EQ(writer->WriteSample(audio, pcmSample(block, samplesPerFrame * channels, time).get()), S_OK);
        }
    };
    writeFrames(0, 200);
    // Read while the writer is still open, so this is what would be left if the program stopped
    // here. The copy is needed because the writer goes on changing the file itself.
    const std::vector<uint8_t> before = testsupport::readFile(out);
    ASSERT_TRUE(testsupport::writeFile(halfway, before));
    const std::string inode = testsupport::run("stat -c %i " + testsupport::shellQuote(out)).output;
    writeFrames(200, kFrames);
    ASSERT_EQ(writer->NotifyEndOfSegment(video), S_OK);
    ASSERT_EQ(writer->NotifyEndOfSegment(audio), S_OK);
    ASSERT_EQ(writer->Finalize(), S_OK);
    writer = nullptr;

    // Half-way: a sample-less moov, then fragments, which play.
    std::vector<std::string> halfwayBoxes = testsupport::topLevelBoxes(halfway);
    ASSERT_GE(halfwayBoxes.size(), 4u);
    EXPECT_EQ(std::count(halfwayBoxes.begin(), halfwayBoxes.end(), "moov"), 1);
    EXPECT_GE(std::count(halfwayBoxes.begin(), halfwayBoxes.end(), "moof"), 10);
    EXPECT_EQ(decodeComplaints(halfway), "");
    // Up to 30 frames, one second, may still wait in the writer for a fragment to be completed.
    EXPECT_GE(testsupport::countVideoFrames(halfway), 200 - 30);

    // At the end: the same file, grown by its index.
    EXPECT_EQ(testsupport::run("stat -c %i " + testsupport::shellQuote(out)).output, inode);
    std::string why;
    EXPECT_TRUE(sameBytesButCoveredFragments(before, testsupport::readFile(out), why)) << why;
    std::vector<std::string> boxes = testsupport::topLevelBoxes(out);
    // The fragments' bytes are still there, but inside the mdat, so they no longer count as boxes
    // of the top level.
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
    EXPECT_EQ(boxes.back(), "moov");
    EXPECT_EQ(decodeComplaints(out), "");
    expectCleanVideo(out, reference);
    expectAudioMatches(out, pcm, rate, channels);
}

// The sink writer's refusals: files it cannot create (and then leaves no
// trace of), names it cannot convert, formats it does not store, and calls
// out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <string>

#include "common/test_support.h"
#include "mfcompat/readwrite/sink_fixtures.h"

using namespace sinktest;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own scratch
// folder and can judge what the writer left behind by listing it. Refusals go through create,
// which hands back the raw HRESULT, while tests that need a working writer use writerFor.
class SinkErrorsTest : public ::testing::Test {
protected:
    // A failed startup is fatal here, so GoogleTest skips the test body, but it still runs
    // TearDown.
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }

    // The path goes in as c_str(), which is never null, so the null path case has to call
    // MFCreateSinkWriterFromURL directly.
    HRESULT create(const std::wstring& path, IMFAttributes* attributes, ComPtr<IMFSinkWriter>& writer) {
        return MFCreateSinkWriterFromURL(path.c_str(), nullptr, attributes, writer.put());
    }
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions compile only in functions
    // that return void.
    ComPtr<IMFSinkWriter> writerFor(const std::string& name) {
        ComPtr<IMFSinkWriter> writer;
        EXPECT_EQ(create(testsupport::widen(dir.file(name)), nullptr, writer), S_OK);
        return writer;
    }
    // Counts folders as well as files, so a test that makes a subfolder of its own cannot use it.
    bool folderIsEmpty() const { return fs::is_empty(dir.path()); }
    // Half a second of stereo sound, finalized: the file exists only once
    // something is recorded.
    static void recordBriefly(IMFSinkWriter* writer) {
        // Needs a fresh writer with no streams. A failed ASSERT here returns only from this
        // helper; the calling test records the failure and carries on.
        DWORD index = 0;
        ASSERT_EQ(writer->AddStream(aacType(48000, 2).get(), &index), S_OK);
        ASSERT_EQ(writer->SetInputMediaType(index, pcmType(48000, 2).get(), nullptr), S_OK);
        ASSERT_EQ(writer->BeginWriting(), S_OK);
        // 0.5 s at 48000 Hz is 24000 frames, so 48000 interleaved values for two channels. The
        // size passed on below counts values, not frames.
        std::vector<int16_t> pcm = sine(48000, 2, 0.5);
        ASSERT_EQ(writer->WriteSample(index, pcmSample(pcm.data(), pcm.size(), 0).get()), S_OK);
        ASSERT_EQ(writer->Finalize(), S_OK);
    }

    // As a member, it outlives the writers that test bodies hold as locals, so those are released
    // while the folder object still exists.
    testsupport::ScratchDir dir{"sinkerrors"};
};

// Names the container explicitly instead of leaving it to the file extension. The 1 is an initial
// capacity, not a limit.
ComPtr<IMFAttributes> containerAttribute(REFGUID container) {
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(attributes.put(), 1);
    attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, container);
    return attributes;
}

// Paths that fail for root too: a regular file used as a folder, a folder
// that does not exist, and the proc and sys file systems, which take no new
// files.
TEST_F(SinkErrorsTest, FailsAtCreationWhereNoFileCanBeMade) {
    // Must exist before the loop: without it the first case would only repeat the missing folder
    // case.
    ASSERT_TRUE(testsupport::writeFile(dir.file("plain"), {1, 2, 3}));
    struct Case {
        std::string path;
        HRESULT expected;
    };
    // The expected codes differ by how the file system refuses: a path that cannot be resolved
    // gives path not found, while a place that exists but takes no file gives access denied.
    const Case cases[] = {
        {dir.file("plain") + "/x.mp4", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {dir.file("missing") + "/x.mp4", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"/proc/corvane-sink-test.mp4", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"/sys/corvane-sink-test.mp4", E_ACCESSDENIED},
        {dir.path().string() + "/.mp4/", E_ACCESSDENIED},  // a folder name, not a file
    };
    // Makes the last path lead to a real folder, so that case tests opening a directory as a file
    // and not another missing path.
    fs::create_directory(dir.file(".mp4"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ComPtr<IMFSinkWriter> writer;
        // The attribute settles the container, so the refusal must come from the file system and
        // not from an extension that is not recognised, as could happen with the path ending in a
        // slash.
        EXPECT_EQ(create(testsupport::widen(c.path), containerAttribute(MFTranscodeContainerType_MPEG4).get(), writer),
                  c.expected);
        EXPECT_FALSE(writer);
        // The last case's path does exist, as the folder made above, so only something that is not
        // a folder counts as a trace.
        EXPECT_FALSE(fs::exists(c.path) && !fs::is_directory(c.path));
    }
    // The writer must not create missing parent folders on its way to failing.
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST_F(SinkErrorsTest, NamesConvertThroughTheLocaleElseAsUtf8) {
    // The tests run in the "C" locale, which converts nothing beyond ASCII:
    // the name is written as UTF-8. A lone surrogate converts in no encoding.
    std::wstring accented = testsupport::widen(dir.file("caf")) + L"\u00e9.mp4";
    // A universal character name may not denote a surrogate, hence the \x escape. It takes as many
    // hex digits as follow, and ends here because a dot is not one.
    std::wstring surrogate = testsupport::widen(dir.file("x")) + L"\xD800.mp4";
    // Copied into a string, since later setlocale calls may overwrite the storage the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        // setlocale returns null for a locale the system does not have, in which case that pass is
        // skipped.
        if (!std::setlocale(LC_CTYPE, locale)) continue;
        SCOPED_TRACE(locale);
        ComPtr<IMFSinkWriter> writer;
        EXPECT_EQ(create(surrogate, nullptr, writer), HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
        // Holds on the second pass only because the first one removes its accented file at the
        // end.
        EXPECT_TRUE(folderIsEmpty());
        ASSERT_EQ(create(accented, nullptr, writer), S_OK);
        recordBriefly(writer.get());
        // Lets go of the writer before its file is checked and deleted.
        writer = nullptr;
        // U+00E9 in UTF-8: the top two bits of 0xE9 go into 0xC0 | 0x03 = 0xC3, the low six into
        // 0x80 | 0x29 = 0xA9. Spelling out the bytes makes the check independent of the locale in
        // force.
        EXPECT_TRUE(fs::exists(dir.file("caf") + "\xC3\xA9.mp4"));
        fs::remove(dir.file("caf") + "\xC3\xA9.mp4");
    }
    // The locale belongs to the whole process, so without this later tests would run in the last
    // one the loop set.
    std::setlocale(LC_CTYPE, previous.c_str());
}

TEST_F(SinkErrorsTest, ChoosesTheContainerByAttributeOrExtension) {
    struct Case {
        const char* name;
        bool mpeg4Attribute;
        HRESULT expected;
        const char* formatName;  // ffprobe's, for files made
    };
    // The upper-case M4V shows that case does not matter, and e.bin can pass only through its
    // attribute. ffprobe reports the same list of names for the whole MP4 and QuickTime family, so
    // the check cannot tell mov from mp4.
    const Case cases[] = {
        {"a.mp4", false, S_OK, "mov,mp4,m4a,3gp,3g2,mj2"},
        {"b.M4V", false, S_OK, "mov,mp4,m4a,3gp,3g2,mj2"},
        {"c.m4a", false, S_OK, "mov,mp4,m4a,3gp,3g2,mj2"},
        {"d.mov", false, S_OK, "mov,mp4,m4a,3gp,3g2,mj2"},
        {"e.bin", true, S_OK, "mov,mp4,m4a,3gp,3g2,mj2"},
        {"f.avi", false, MF_E_UNSUPPORTED_BYTESTREAM_TYPE, nullptr},
        {"noextension", false, MF_E_UNSUPPORTED_BYTESTREAM_TYPE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IMFSinkWriter> writer;
        ComPtr<IMFAttributes> attributes;
        // Otherwise the pointer stays empty and the writer receives null attributes, leaving the
        // extension to decide.
        if (c.mpeg4Attribute) attributes = containerAttribute(MFTranscodeContainerType_MPEG4);
        ASSERT_EQ(create(testsupport::widen(dir.file(c.name)), attributes.get(), writer), c.expected);
        // Refused cases stop here, so neither the recording nor the comparison with a null
        // formatName is reached for them.
        if (FAILED(c.expected)) {
            EXPECT_FALSE(fs::exists(dir.file(c.name)));
            continue;
        }
        recordBriefly(writer.get());
        EXPECT_EQ(testsupport::probeFormat(dir.file(c.name), "format_name"), c.formatName);
    }
    // Another container type is refused whatever the extension.
    ComPtr<IMFSinkWriter> writer;
    // The .mp4 extension alone would be accepted, as a.mp4 was, so this refusal shows that the
    // attribute overrides it.
    EXPECT_EQ(create(testsupport::widen(dir.file("g.mp4")), containerAttribute(MFTranscodeContainerType_FMPEG4).get(),
                     writer),
              MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
    EXPECT_FALSE(fs::exists(dir.file("g.mp4")));
}

TEST_F(SinkErrorsTest, RefusesBadArguments) {
    ComPtr<IMFSinkWriter> writer;
    // Both pointer checks call the function directly, because create always supplies a path and a
    // place for the writer.
    EXPECT_EQ(MFCreateSinkWriterFromURL(nullptr, nullptr, nullptr, writer.put()), E_POINTER);
    EXPECT_EQ(MFCreateSinkWriterFromURL(L"x.mp4", nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(create(L"", nullptr, writer), E_INVALIDARG);
    // Writing to a byte stream is not offered; the pointer is never used.
    int notAStream = 0;
    // The address of an int serves merely as a pointer that is not null. The path is valid too, so
    // the byte stream is the one thing left to refuse.
    EXPECT_EQ(MFCreateSinkWriterFromURL(testsupport::widen(dir.file("s.mp4")).c_str(),
                                        reinterpret_cast<IMFByteStream*>(&notAStream), nullptr, writer.put()),
              E_NOTIMPL);
    EXPECT_TRUE(folderIsEmpty());
}

TEST_F(SinkErrorsTest, StoresOnlyH264AndAac) {
    // Each altered type below starts from one the writer accepts and changes a single attribute,
    // so a refusal can be put down to that attribute.
    ComPtr<IMFMediaType> noSize = h264Type(64, 64, 30);
    noSize->DeleteItem(MF_MT_FRAME_SIZE);
    ComPtr<IMFMediaType> noRate = h264Type(64, 64, 30);
    noRate->DeleteItem(MF_MT_FRAME_RATE);
    ComPtr<IMFMediaType> adts = aacType(48000, 2);
    // Payload type 1 marks AAC frames that carry ADTS headers; 0, the default, means raw frames.
    adts->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 1);
    ComPtr<IMFMediaType> mp3 = aacType(48000, 2);
    mp3->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_MP3);
    struct Case {
        const char* what;
        ComPtr<IMFMediaType> type;
    };
    // AAC defines a fixed list of sampling rates. 7000 Hz lies below its lowest, and 50000 Hz
    // falls between two listed rates, 48000 and 64000.
    const Case cases[] = {
        {"NV12 video", videoType(MFVideoFormat_NV12, 64, 64)},
        {"HEVC video", videoType(MFVideoFormat_HEVC, 64, 64)},
        {"H.264 without a frame size", noSize},
        {"H.264 without a frame rate", noRate},
        {"MP3 audio", mp3},
        {"PCM audio", pcmType(48000, 2)},
        {"AAC at 7000 Hz", aacType(7000, 2)},
        {"AAC at 50000 Hz", aacType(50000, 2)},
        {"AAC with no channels", aacType(48000, 0)},
        {"AAC with 9 channels", aacType(48000, 9)},
        {"ADTS AAC", adts},
    };
    ComPtr<IMFSinkWriter> writer = writerFor("types.mp4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker value, set again on each pass, that shows a refused AddStream leaves the
        // caller's index untouched.
        DWORD index = 77;
        EXPECT_EQ(writer->AddStream(c.type.get(), &index), MF_E_INVALIDMEDIATYPE);
        EXPECT_EQ(index, 77u);
    }
    DWORD index = 77;
    EXPECT_EQ(writer->AddStream(nullptr, &index), E_POINTER);
    // Failed streams took no index.
    EXPECT_EQ(writer->AddStream(h264Type(64, 64, 30).get(), &index), S_OK);
    // Twelve attempts failed on this writer, eleven from the table and the null one, yet the first
    // success still gets index 0.
    EXPECT_EQ(index, 0u);
}

TEST_F(SinkErrorsTest, TakesOnlyInputsItCanStore) {
    ComPtr<IMFSinkWriter> writer = writerFor("inputs.mp4");
    DWORD video = 0, audio = 0;
    ASSERT_EQ(writer->AddStream(h264Type(64, 64, 30).get(), &video), S_OK);
    ASSERT_EQ(writer->AddStream(aacType(48000, 2).get(), &audio), S_OK);
    ComPtr<IMFMediaType> aacOtherRate = aacType(44100, 2);
    struct Case {
        const char* what;
        DWORD stream;
        ComPtr<IMFMediaType> type;
        HRESULT expected;
    };
    // NV12 of the right size would need a video encoder, so it gets the codec error, while types
    // that contradict the stream are invalid. Two streams exist, so index 2 is the first beyond
    // the end.
    const Case cases[] = {
        {"NV12 into H.264", video, videoType(MFVideoFormat_NV12, 64, 64), MF_E_TOPO_CODEC_NOT_FOUND},
        {"H.264 of another size", video, h264Type(128, 64, 30), MF_E_INVALIDMEDIATYPE},
        {"audio into video", video, pcmType(48000, 2), MF_E_INVALIDMEDIATYPE},
        {"PCM of another rate", audio, pcmType(44100, 2), MF_E_INVALIDMEDIATYPE},
        {"PCM of other channels", audio, pcmType(48000, 1), MF_E_INVALIDMEDIATYPE},
        {"8-bit PCM", audio, pcmType(48000, 2, 8), MF_E_INVALIDMEDIATYPE},
        {"AAC of another rate", audio, aacOtherRate, MF_E_INVALIDMEDIATYPE},
        {"video into audio", audio, h264Type(64, 64, 30), MF_E_INVALIDMEDIATYPE},
        {"a stream that does not exist", 2, pcmType(48000, 2), MF_E_INVALIDSTREAMNUMBER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(writer->SetInputMediaType(c.stream, c.type.get(), nullptr), c.expected);
    }
    // Without every input type there is no writing.
    EXPECT_EQ(writer->BeginWriting(), MF_E_INVALIDREQUEST);
    // The same writer still accepts proper types: neither the refusals nor the early BeginWriting
    // harmed it.
    EXPECT_EQ(writer->SetInputMediaType(video, h264Type(64, 64, 30).get(), nullptr), S_OK);
    EXPECT_EQ(writer->SetInputMediaType(audio, pcmType(48000, 2).get(), nullptr), S_OK);
    EXPECT_EQ(writer->BeginWriting(), S_OK);
}

// Walks one writer through its three states: setting up, writing and finalized. Each state is
// probed with calls that belong to another, and the next successful step proves that the refused
// calls changed nothing.
TEST_F(SinkErrorsTest, KeepsItsCallsInOrder) {
    ComPtr<IMFSinkWriter> writer = writerFor("order.mp4");
    // 0.1 s at 48000 Hz is 4800 frames, the figure the encoded sample count is checked against
    // further down.
    std::vector<int16_t> pcm = sine(48000, 2, 0.1);
    ComPtr<IMFSample> sample = pcmSample(pcm.data(), pcm.size(), 0);

    // Having no streams has a code of its own, distinct from the general out-of-order error used
    // below.
    EXPECT_EQ(writer->BeginWriting(), MF_E_SINK_NO_STREAMS);
    DWORD audio = 0;
    ASSERT_EQ(writer->AddStream(aacType(48000, 2).get(), &audio), S_OK);
    ASSERT_EQ(writer->SetInputMediaType(audio, pcmType(48000, 2).get(), nullptr), S_OK);
    EXPECT_EQ(writer->WriteSample(audio, sample.get()), MF_E_INVALIDREQUEST);
    EXPECT_EQ(writer->NotifyEndOfSegment(audio), MF_E_INVALIDREQUEST);
    EXPECT_EQ(writer->Finalize(), MF_E_INVALIDREQUEST);

    ASSERT_EQ(writer->BeginWriting(), S_OK);
    DWORD more = 0;
    // Once writing has begun, the set of streams and their input types are frozen.
    EXPECT_EQ(writer->BeginWriting(), MF_E_INVALIDREQUEST);
    EXPECT_EQ(writer->AddStream(aacType(48000, 2).get(), &more), MF_E_INVALIDREQUEST);
    EXPECT_EQ(writer->SetInputMediaType(audio, pcmType(48000, 2).get(), nullptr), MF_E_INVALIDREQUEST);
    // The one stream has index 0, so 1 is just past the end. The state is right by now, which lets
    // the index error show.
    EXPECT_EQ(writer->WriteSample(1, sample.get()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(writer->NotifyEndOfSegment(1), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(writer->WriteSample(audio, nullptr), E_POINTER);
    EXPECT_EQ(writer->WriteSample(audio, sample.get()), S_OK);
    // 10000000 units of 100 ns are 1 s, well after the 0.1 s sample.
    EXPECT_EQ(writer->SendStreamTick(audio, 10000000), S_OK);
    EXPECT_EQ(writer->NotifyEndOfSegment(audio), S_OK);
    // An ended stream takes no more samples: the encoder has been drained.
    EXPECT_EQ(writer->WriteSample(audio, sample.get()), MF_E_INVALIDREQUEST);
    MF_SINK_WRITER_STATISTICS stats{};
    // The caller states the structure's size in cb before the call, as is usual for Windows
    // structures of this kind.
    stats.cb = sizeof stats;
    EXPECT_EQ(writer->GetStatistics(audio, &stats), S_OK);
    // Of all the WriteSample calls so far only one succeeded; the refused ones are not counted.
    EXPECT_EQ(stats.qwNumSamplesReceived, 1u);
    // The stream has ended and its encoder is drained, so nothing encoded may still be waiting to
    // be passed on.
    EXPECT_EQ(stats.qwNumSamplesEncoded, stats.qwNumSamplesProcessed);
    // An AAC frame holds 1024 samples and 4800 / 1024 is about 4.7, so the sound alone needs five.
    // The lower bound leaves the amount of priming open.
    EXPECT_GE(stats.qwNumSamplesEncoded, 5u);  // 4800 samples: priming plus five frames
    EXPECT_EQ(writer->GetStatistics(3, &stats), MF_E_INVALIDSTREAMNUMBER);

    ASSERT_EQ(writer->Finalize(), S_OK);
    // After Finalize the shutdown error replaces the out-of-order one, even for calls such as
    // BeginWriting that were refused with MF_E_INVALIDREQUEST earlier.
    EXPECT_EQ(writer->Finalize(), MF_E_SHUTDOWN);
    EXPECT_EQ(writer->WriteSample(audio, sample.get()), MF_E_SHUTDOWN);
    EXPECT_EQ(writer->AddStream(aacType(48000, 2).get(), &more), MF_E_SHUTDOWN);
    EXPECT_EQ(writer->BeginWriting(), MF_E_SHUTDOWN);
    EXPECT_EQ(writer->NotifyEndOfSegment(audio), MF_E_SHUTDOWN);
    EXPECT_EQ(writer->GetStatistics(audio, &stats), MF_E_SHUTDOWN);
}

// Releasing a writer that was never finalised closes the file, which then
// has no index; nothing crashes or leaks on the way.
// Released without Finalize (a host that crashed, as far as the file can
// tell): what was written stays as fragments that play, the samples still
// held included; a writer that recorded nothing leaves no file.
TEST_F(SinkErrorsTest, ReleasingUnfinalisedKeepsWhatWasWrittenAsFragments) {
    std::vector<int16_t> pcm = sine(48000, 2, 2.5);
    {
        // The inner scope matters: the writer is released at its closing brace, before the tools
        // below read the file.
        ComPtr<IMFSinkWriter> writer = writerFor("unfinished.mp4");
        DWORD audio = 0;
        ASSERT_EQ(writer->AddStream(aacType(48000, 2).get(), &audio), S_OK);
        ASSERT_EQ(writer->SetInputMediaType(audio, pcmType(48000, 2).get(), nullptr), S_OK);
        ASSERT_EQ(writer->BeginWriting(), S_OK);
        ASSERT_EQ(writer->WriteSample(audio, pcmSample(pcm.data(), pcm.size(), 0).get()), S_OK);
    }
    const std::string unfinished = dir.file("unfinished.mp4");
    const std::string quoted = testsupport::shellQuote(unfinished);
    // ffmpeg decodes everything and discards it. With -v error it prints nothing but errors, and
    // 2>&1 brings those into the output, so an empty string means a full decode without complaint.
    EXPECT_EQ(testsupport::run("ffmpeg -v error -i " + quoted + " -f null - 2>&1").output, "");
    EXPECT_NEAR(toDouble(testsupport::probeStream(unfinished, "a:0", "duration")), 2.5, 0.05);
    std::vector<std::string> boxes = testsupport::topLevelBoxes(unfinished);
    // 2.5 s / 0.5 s gives five fragments, which includes the sound still held when the writer was
    // released.
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 5) << "a fragment every half second";
    { ComPtr<IMFSinkWriter> writer = writerFor("unbegun.mp4"); }
    {
        // The header is written at once (the AAC stream knows its
        // configuration), no sample follows.
        ComPtr<IMFSinkWriter> writer = writerFor("nothing written.mp4");
        DWORD audio = 0;
        ASSERT_EQ(writer->AddStream(aacType(48000, 2).get(), &audio), S_OK);
        ASSERT_EQ(writer->SetInputMediaType(audio, pcmType(48000, 2).get(), nullptr), S_OK);
        // Releasing the writer after this has to remove a file that may already hold a header,
        // unlike the writer above that never began.
        ASSERT_EQ(writer->BeginWriting(), S_OK);
    }
    EXPECT_EQ(fs::directory_iterator(dir.path())->path(), unfinished);
    // Together with the line before, this shows that the recorded file is the only entry, so the
    // other two writers left none.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A stream that never gets a sample holds back the header until Finalize,
// which then writes the streams that have samples.
TEST_F(SinkErrorsTest, FinalizesWhenAVideoStreamNeverGotASample) {
    std::vector<int16_t> pcm = sine(48000, 2, 1.0);
    ComPtr<IMFSinkWriter> writer = writerFor("novideo.mp4");
    DWORD video = 0, audio = 0;
    ASSERT_EQ(writer->AddStream(h264Type(64, 64, 30).get(), &video), S_OK);
    // The video stream needs its input type even though no sample follows, because BeginWriting
    // refuses while any stream lacks one.
    ASSERT_EQ(writer->SetInputMediaType(video, h264Type(64, 64, 30).get(), nullptr), S_OK);
    ASSERT_EQ(writer->AddStream(aacType(48000, 2).get(), &audio), S_OK);
    ASSERT_EQ(writer->SetInputMediaType(audio, pcmType(48000, 2).get(), nullptr), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    ASSERT_EQ(writer->WriteSample(audio, pcmSample(pcm.data(), pcm.size(), 0).get()), S_OK);
    ASSERT_EQ(writer->Finalize(), S_OK);
    EXPECT_EQ(testsupport::probeStream(dir.file("novideo.mp4"), "a:0", "codec_name"), "aac");
    // The tolerance is one AAC frame, 1024 / 48000 or about 0.021 s, as sound is stored in whole
    // frames.
    EXPECT_NEAR(toDouble(testsupport::probeStream(dir.file("novideo.mp4"), "a:0", "duration")), 1.0, 1024.0 / 48000);
    // ffprobe prints nothing for a selector that matches no stream, so the empty answer means the
    // file has no video track.
    EXPECT_EQ(testsupport::probeStream(dir.file("novideo.mp4"), "v", "codec_name"), "");
}

// A caller's bad sample is refused without spoiling the file.
TEST_F(SinkErrorsTest, RefusesAnUntimedSampleAndGoesOn) {
    ComPtr<IMFSinkWriter> writer = writerFor("untimed.mp4");
    DWORD audio = 0;
    ASSERT_EQ(writer->AddStream(aacType(48000, 2).get(), &audio), S_OK);
    ComPtr<IMFMediaType> aac = aacType(48000, 2);
    // Input and output types agree, so AAC frames are stored as they come and no encoder is
    // involved.
    ASSERT_EQ(writer->SetInputMediaType(audio, aac.get(), nullptr), S_OK);  // passthrough
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    ComPtr<IMFSample> untimed;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(untimed.put());
    MFCreateMemoryBuffer(16, buffer.put());
    // A new memory buffer has a current length of 0. Setting it makes the sample complete but for
    // its time, so the error can concern nothing else; the content of the 16 bytes does not
    // matter.
    buffer->SetCurrentLength(16);
    untimed->AddBuffer(buffer.get());
    EXPECT_EQ(writer->WriteSample(audio, untimed.get()), MF_E_NO_SAMPLE_TIMESTAMP);
    // Nothing else was written: an empty track, and no error to report.
    EXPECT_EQ(writer->Finalize(), S_OK);
}

}  // namespace

// The source reader's streams, native samples, presentation attributes and
// failures, judged with ffprobe.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "reader_fixtures.h"

using namespace readertest;
using testsupport::run;
using testsupport::shellQuote;

namespace {

// Times are seconds on the container's own clock, so a caller has to take off the file's start
// time before comparing them with what the reader reports.
struct ProbedPacket {
    double pts;
    double dts;
    bool key;
};

// With csv=p=0 ffprobe prints one bare line per packet, in file order, which is decode order. A
// line such as "0.080000,0.040000,K__" becomes pts 0.08, dts 0.04 and key true. Text that is not a
// number turns into 0 through atof, and a failed probe gives an empty vector, so the caller checks
// the size before indexing.
std::vector<ProbedPacket> probePackets(const std::string& path) {
    std::string out = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,dts_time,flags "
                          "-of csv=p=0 " + shellQuote(path)).output;
    std::vector<ProbedPacket> packets;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string pts, dts, flags;
        std::getline(fields, pts, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, flags, ',');
        packets.push_back({std::atof(pts.c_str()), std::atof(dts.c_str()), flags.find('K') != std::string::npos});
    }
    return packets;
}

// Returns the open's result and also checks that a reader comes back exactly when the call
// succeeds. The reader is released on return, so the file is not held afterwards.
HRESULT openFailure(const std::string& path) {
    ComPtr<IMFSourceReader> reader;
    HRESULT hr = MFCreateSourceReaderFromURL(testsupport::widen(path).c_str(), nullptr, reader.put());
    EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(reader));
    return hr;
}

TEST(SourceReader, NativeSamplesAreTheContainersPackets) {
    std::string path = h264Mp4();
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path, false);
    std::vector<ProbedPacket> packets = probePackets(path);
    // The reader is expected to count from zero, wherever the container's clock begins. With a
    // start of 1.4 s, a packet at 1.48 s must arrive as 0.08 s, that is 800,000 units of 100 ns.
    double start = std::atof(testsupport::probeFormat(path, "start_time").c_str());
    ASSERT_EQ(packets.size(), 50u);
    size_t index = 0;
    LONGLONG lastDecodeTime = INT64_MIN;
    // The loop has no condition of its own. It leaves at the end-of-stream flag, or through the
    // size check below if the reader hands out more samples than ffprobe counted. Afterwards index
    // is the number of samples read.
    for (;; ++index) {
        // 99 is no stream of this file, so a call that leaves the index unwritten fails the check
        // for stream 0.
        DWORD actual = 99, flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &actual, &flags, &time, sample.put()),
                  S_OK);
        EXPECT_EQ(actual, 0u);
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            EXPECT_FALSE(sample);
            break;
        }
        ASSERT_TRUE(sample);
        ASSERT_LT(index, packets.size());
        // The tolerance of 1e-4 s is 1000 ticks of 100 ns, which leaves room for the rounding in
        // ffprobe's decimal text but is far below the 0.04 s between pictures at 25 per second.
        EXPECT_NEAR(time / 1e7, packets[index].pts - start, 1e-4) << "packet " << index;
        // The result of GetUINT32 is not checked: a missing attribute leaves 0 here and so counts
        // as "not a key picture", which must then agree with ffprobe's flag.
        UINT32 clean = 0;
        sample->GetUINT32(MFSampleExtension_CleanPoint, &clean);
        EXPECT_EQ(clean != 0, packets[index].key) << "packet " << index;
        UINT64 decodeTime = 0;
        ASSERT_EQ(sample->GetUINT64(MFSampleExtension_DecodeTimestamp, &decodeTime), S_OK);
        // Decode times must rise strictly, while presentation times may step back where pictures
        // are reordered. The attribute is unsigned, so the cast restores the sign of a decode time
        // that lies before zero.
        EXPECT_GT(static_cast<LONGLONG>(decodeTime), lastDecodeTime) << "decode order";
        lastDecodeTime = static_cast<LONGLONG>(decodeTime);
        DWORD length = 0;
        sample->GetTotalLength(&length);
        EXPECT_GT(length, 0u);
    }
    EXPECT_EQ(index, packets.size());
}

// Transport streams cut and joined: the second piece's clock is 1000 s on
// from the first's. ffmpeg reads one timeline of 2 s, and so must the
// source, in both streams, or every service sees a quarter-hour gap.
TEST(SourceReader, JoinedTransportStreamsReadAsOneTimeline) {
    const std::string piece = fixtures::pictures("160x120", 25, 1) + " " + fixtures::tone(1) +
                              " -c:v libx264 -pix_fmt yuv420p -c:a aac -f mpegts";
    std::string first = clip("piece-1.ts", piece), second = clip("piece-2.ts", piece + " -output_ts_offset 1000");
    ASSERT_FALSE(first.empty() || second.empty());
    std::string joined = first + "-joined.ts";
    {
        // The inner scope closes the stream, and so flushes the last bytes, before the reader
        // opens the file. Plain concatenation is enough because a transport stream has no
        // file-wide header or index.
        std::ofstream out(joined, std::ios::binary);
        for (const std::string& part : {first, second}) out << std::ifstream(part, std::ios::binary).rdbuf();
    }
    auto reader = openReader(joined, false);
    // INT64_MIN stands for "no sample yet". The first sample of each stream is therefore not
    // compared, and the subtraction below cannot overflow on it.
    LONGLONG last[2] = {INT64_MIN, INT64_MIN};
    bool ended[2] = {false, false};
    // The guard turns a reader that never ends into a failed check after the loop instead of a
    // hang. Two seconds at 25 pictures need only 50 video reads, so 1000 leaves plenty of room.
    for (int guard = 0; guard < 1000 && !(ended[0] && ended[1]); ++guard) {
        DWORD actual = 9, flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, &actual, &flags, &time, sample.put()), S_OK);
        ASSERT_LT(actual, 2u);
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            ended[actual] = true;
            continue;
        }
        // Neighbouring samples may differ by less than 5,000,000 ticks, half a second, in either
        // direction, since reordered pictures can step back. An uncorrected 1000 s jump would be
        // 10,000,000,000 ticks.
        if (last[actual] != INT64_MIN) {
            EXPECT_LT(std::llabs(time - last[actual]), 5'000'000) << "stream " << actual << " leaps at " << time / 1e7;
        }
        last[actual] = time;
    }
    EXPECT_TRUE(ended[0] && ended[1]);
    // Two pieces of one second should end near 20,000,000 ticks. The limit of 2.5 s catches a
    // timeline that drifts in steps too small for the check between neighbours.
    EXPECT_LT(last[0], 25'000'000);
    EXPECT_LT(last[1], 25'000'000);
}

TEST(SourceReader, EndOfStreamIsAFlagWithNoSampleAndStaysSo) {
    auto reader = openReader(h264Mp4());
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    EXPECT_EQ(readPictures(reader.get(), -1).size(), 50u);
    // The stream is already drained, so both reads come after the end. Each must still succeed,
    // which means a caller has to look at the flag, not the HRESULT, to know when to stop.
    for (int i = 0; i < 2; ++i) {
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, sample.put()),
                  S_OK);
        EXPECT_TRUE(flags & MF_SOURCE_READERF_ENDOFSTREAM);
        EXPECT_FALSE(sample);
    }
}

TEST(SourceReader, StreamsAndTheirNativeTypes) {
    auto reader = openReader(h264Mp4());
    ComPtr<IMFMediaType> video, audio, none;
    ASSERT_EQ(reader->GetNativeMediaType(0, 0, video.put()), S_OK);
    ASSERT_EQ(reader->GetNativeMediaType(1, 0, audio.put()), S_OK);
    // The two codes differ so that a caller can walk the types of a stream until one code and the
    // streams of a file until the other. Here that walk finds one video type and two streams.
    EXPECT_EQ(reader->GetNativeMediaType(0, 1, none.put()), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(reader->GetNativeMediaType(2, 0, none.put()), MF_E_INVALIDSTREAMNUMBER);
    GUID major{}, subtype{};
    video->GetGUID(MF_MT_MAJOR_TYPE, &major);
    video->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(major, MFMediaType_Video);
    EXPECT_EQ(subtype, MFVideoFormat_H264);
    UINT32 w = 0, h = 0, num = 0, den = 0;
    EXPECT_EQ(readPair(video.get(), MF_MT_FRAME_SIZE, w, h), S_OK);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    EXPECT_EQ(readPair(video.get(), MF_MT_FRAME_RATE, num, den), S_OK);
    // Only the ratio counts: 25/1 and 50/2 would both pass.
    EXPECT_DOUBLE_EQ(double(num) / den, 25.0);
    UINT32 interlace = 0;
    EXPECT_EQ(video->GetUINT32(MF_MT_INTERLACE_MODE, &interlace), S_OK);
    EXPECT_EQ(interlace, UINT32(MFVideoInterlace_Progressive));
    audio->GetGUID(MF_MT_MAJOR_TYPE, &major);
    audio->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(major, MFMediaType_Audio);
    EXPECT_EQ(subtype, MFAudioFormat_AAC);
    UINT32 rate = 0, channels = 0;
    audio->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    audio->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    // ffprobe's answer is text, so the number is turned into text as well. A rate left at 0 by a
    // failed read becomes "0" and does not match.
    EXPECT_EQ(std::to_string(rate), testsupport::probeStream(h264Mp4(), "a:0", "sample_rate"));
    EXPECT_EQ(std::to_string(channels), testsupport::probeStream(h264Mp4(), "a:0", "channels"));

    // First of each kind selected by default; the aliases name them.
    BOOL selected = FALSE;
    EXPECT_EQ(reader->GetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &selected), S_OK);
    EXPECT_TRUE(selected);
    EXPECT_EQ(reader->GetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &selected), S_OK);
    EXPECT_TRUE(selected);
}

TEST(SourceReader, ReadingAnUnselectedStreamIsRefused) {
    auto reader = openReader(h264Mp4());
    ASSERT_EQ(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, FALSE), S_OK);
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr, sample.put()),
              MF_E_INVALIDREQUEST);
    // With nothing selected, a read from any stream is refused outright; it does not report an end
    // of stream. An index the file lacks, such as 7 below, gets a different code from a stream
    // that exists but is switched off.
    EXPECT_EQ(reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE), S_OK);
    EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, &flags, nullptr, sample.put()),
              MF_E_INVALIDREQUEST);
    EXPECT_EQ(reader->ReadSample(7, 0, nullptr, &flags, nullptr, sample.put()), MF_E_INVALIDSTREAMNUMBER);
}

TEST(SourceReader, AnyStreamInterleavesBothStreamsToTheirEnds) {
    std::string path = h264Mp4();
    auto reader = openReader(path);
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    // Both arrays are indexed by the stream number ReadSample returns, 0 for video and 1 for
    // audio, which is why that number is checked to be below 2 before use.
    int counts[2] = {0, 0};
    bool ended[2] = {false, false};
    for (int guard = 0; guard < 1000 && !(ended[0] && ended[1]); ++guard) {
        DWORD actual = 9, flags = 0;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, &actual, &flags, nullptr, sample.put()), S_OK);
        ASSERT_LT(actual, 2u);
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            // Each stream may announce its end once. After that, reads from any stream must go on
            // with the other one, or this check fails on the repeat.
            EXPECT_FALSE(ended[actual]);
            ended[actual] = true;
            continue;
        }
        ASSERT_TRUE(sample);
        ++counts[actual];
    }
    EXPECT_TRUE(ended[0] && ended[1]);
    EXPECT_EQ(counts[0], 50);
    // No output type is set for audio here, so its samples are expected one for one with the
    // container's packets, which ffprobe counts by reading the whole stream. The video count is of
    // decoded pictures instead.
    std::string audioPackets = run("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                                   "stream=nb_read_packets -of csv=p=0 " + shellQuote(path)).output;
    EXPECT_EQ(counts[1], std::atoi(audioPackets.c_str()));
}

TEST(SourceReader, VideoReadsWhileTheSelectedAudioWaits) {
    // Both streams selected (the default) and only video read: audio packets
    // queue, video is complete.
    auto reader = openReader(h264Mp4());
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_NV12), S_OK);
    EXPECT_EQ(readPictures(reader.get(), -1).size(), 50u);
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr, sample.put()), S_OK);
    EXPECT_TRUE(sample) << "queued audio is still there";
}

TEST(SourceReader, PresentationAttributes) {
    struct Case {
        std::string path;
        bool slowSeek;
    };
    std::string ts = clip("p.ts", fixtures::pictures("320x240", 25, 2) + " -c:v libx264 -pix_fmt yuv420p");
    std::string mkv = clip("p.mkv", fixtures::pictures("320x240", 25, 2) + " -c:v libx264 -pix_fmt yuv420p");
    // MP4 and Matroska files carry an index to seek by; a transport stream has none, so it is the
    // one case expected to report slow seeking.
    for (const Case& c : {Case{h264Mp4(), false}, Case{mkv, false}, Case{ts, true}}) {
        SCOPED_TRACE(c.path);
        auto reader = openReader(c.path);
        // One variant is reused for all three queries. The values read are plain integers held
        // inside it, so there is nothing to free between calls.
        PROPVARIANT value;
        ASSERT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE,
                                                   MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS, &value),
                  S_OK);
        ASSERT_EQ(value.vt, VT_UI4);
        EXPECT_TRUE(value.ulVal & MFMEDIASOURCE_CAN_SEEK);
        EXPECT_TRUE(value.ulVal & MFMEDIASOURCE_CAN_PAUSE);
        EXPECT_EQ((value.ulVal & MFMEDIASOURCE_HAS_SLOW_SEEK) != 0, c.slowSeek);
        ASSERT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &value), S_OK);
        ASSERT_EQ(value.vt, VT_UI8);
        double duration = std::atof(testsupport::probeFormat(c.path, "duration").c_str());
        EXPECT_NEAR(value.uhVal.QuadPart / 1e7, duration, 0.01);
        ASSERT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_TOTAL_FILE_SIZE, &value), S_OK);
        EXPECT_EQ(value.uhVal.QuadPart, std::filesystem::file_size(c.path));
    }
}

TEST(SourceReader, PositionNeedsHundredNanosecondsAsI8) {
    auto reader = openReader(h264Mp4());
    PROPVARIANT position;
    // 10,000,000 ticks of 100 ns are one second. The first call pairs this well-formed value with
    // an unknown time format; the second pairs the default format, GUID_NULL, with a 32-bit value.
    // Each call is thus wrong in one respect only.
    InitPropVariantFromInt64(10000000, &position);
    GUID otherFormat = mfcompat::guidFromName("some time format");
    EXPECT_EQ(reader->SetCurrentPosition(otherFormat, position), MF_E_UNSUPPORTED_TIME_FORMAT);
    InitPropVariantFromUInt32(1000, &position);
    EXPECT_TRUE(FAILED(reader->SetCurrentPosition(GUID_NULL, position)));
}

TEST(SourceReader, OpensFileUrlsWithEscapes) {
    std::string path = h264Mp4();
    // The name holds a space and a percent sign, the latter being the escape character itself. The
    // URL spells them %20 and %25, so the open succeeds only if both are decoded, and decoded
    // once.
    std::filesystem::path spaced = std::filesystem::path(path).parent_path() / "with space%.mp4";
    std::filesystem::copy_file(path, spaced, std::filesystem::copy_options::overwrite_existing);
    std::string url = "file://" + spaced.parent_path().string() + "/with%20space%25.mp4";
    ComPtr<IMFSourceReader> reader;
    EXPECT_EQ(MFCreateSourceReaderFromURL(testsupport::widen(url).c_str(), nullptr, reader.put()), S_OK);
    EXPECT_EQ(openFailure("http://example.invalid/clip.mp4"), MF_E_UNSUPPORTED_SCHEME);
}

TEST(SourceReader, WidePathsConvertThroughTheLocaleElseAsUtf8) {
    std::string path = h264Mp4();
    std::string folder = std::filesystem::path(path).parent_path().string();
    // The two bytes C3 A9 are the UTF-8 form of U+00E9, so the narrow name on disk and the wide
    // name below mean the same file.
    std::filesystem::copy_file(path, folder + "/caf\xC3\xA9.mp4", std::filesystem::copy_options::overwrite_existing);
    std::wstring wide = testsupport::widen(folder) + L"/caf\u00E9.mp4";
    // The name is copied into a string because a later setlocale call may overwrite the storage
    // the returned pointer refers to.
    std::string saved = setlocale(LC_CTYPE, nullptr);
    ComPtr<IMFSourceReader> reader;
    // The "C" locale cannot express U+00E9, so this open has to go through the UTF-8 fallback. The
    // lone surrogate appended afterwards has no UTF-8 form either and must give the translation
    // error.
    ASSERT_TRUE(setlocale(LC_CTYPE, "C"));
    EXPECT_EQ(MFCreateSourceReaderFromURL(wide.c_str(), nullptr, reader.put()), S_OK);
    EXPECT_EQ(MFCreateSourceReaderFromURL((wide + L"\xD800").c_str(), nullptr, reader.put()),
              HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
    // setlocale returns null and changes nothing where this locale is not installed; the check is
    // then skipped.
    if (setlocale(LC_CTYPE, "C.UTF-8")) {
        EXPECT_EQ(MFCreateSourceReaderFromURL(wide.c_str(), nullptr, reader.put()), S_OK);
    }
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(SourceReader, FilesThatAreNotMedia) {
    testsupport::ScratchDir dir("bad");
    // A missing file and a missing folder have separate codes, as on Windows.
    EXPECT_EQ(openFailure(dir.file("missing.mp4")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(openFailure(dir.file("no/folder/clip.mp4")), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    std::vector<uint8_t> garbage(64 * 1024);
    // The fixed seed repeats the same bytes on every run with the same C library. They are tried
    // under two extensions, so a media file name must not be enough to get them opened.
    srand(7);
    for (auto& byte : garbage) byte = static_cast<uint8_t>(rand());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : {Case{"empty.mp4", {}}, Case{"garbage.mp4", garbage}, Case{"garbage.bin", garbage},
                          Case{"text.txt", std::vector<uint8_t>(5000, 'a')}}) {
        std::string path = dir.file(c.name);
        ASSERT_TRUE(testsupport::writeFile(path, c.bytes));
        HRESULT hr = openFailure(path);
        EXPECT_TRUE(hr == MF_E_UNSUPPORTED_BYTESTREAM_TYPE || hr == MF_E_INVALID_FILE_FORMAT)
            << c.name << " gave " << std::hex << hr;
    }
}

TEST(SourceReader, AudioOnlyFileHasNoVideoStream) {
    std::string path = clip("audio.m4a", fixtures::tone(1) + " -c:a aac");
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path);
    ASSERT_TRUE(reader);
    // The alias for the first video stream finds nothing here and gives the same code as an index
    // out of range, while the audio alias still resolves.
    EXPECT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), MF_E_INVALIDSTREAMNUMBER);
    BOOL selected = FALSE;
    EXPECT_EQ(reader->GetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &selected), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(reader->GetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &selected), S_OK);
    EXPECT_TRUE(selected);
}

TEST(SourceReader, CutFileOpensOrFailsAndReadingEnds) {
    std::string whole = clip("cut_source.mp4",
                             fixtures::pictures("320x240", 25, 2) + " -c:v libx264 -pix_fmt yuv420p");
    testsupport::ScratchDir dir("cut");
    std::vector<uint8_t> bytes = testsupport::readFile(whole);
    // Cut with the index at the end (moov last) and with it first.
    std::string faststart = clip("cut_faststart.mp4", "-i " + shellQuote(whole) + " -c copy -movflags +faststart");
    for (const std::string& source : {whole, faststart}) {
        std::vector<uint8_t> data = testsupport::readFile(source);
        // Half the bytes remain. With the index last, the cut removes it; with the index first, it
        // survives but lists samples beyond the new end. A refusal to open is accepted in either
        // case.
        data.resize(data.size() / 2);
        std::string path = dir.file("half.mp4");
        ASSERT_TRUE(testsupport::writeFile(path, data));
        ComPtr<IMFSourceReader> reader;
        HRESULT hr = MFCreateSourceReaderFromURL(testsupport::widen(path).c_str(), nullptr, reader.put());
        if (FAILED(hr)) continue;
        ComPtr<IMFMediaType> type;
        MFCreateMediaType(type.put());
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
        if (FAILED(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get()))) continue;
        int read = 0;
        // The source has 25 x 2 = 50 pictures, so 200 reads are four times what a whole file could
        // give. An error or the end flag leaves the loop early, and read then holds the number of
        // successful reads.
        for (; read < 200; ++read) {
            DWORD flags = 0;
            ComPtr<IMFSample> sample;
            hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, sample.put());
            if (FAILED(hr) || (flags & MF_SOURCE_READERF_ENDOFSTREAM)) break;
        }
        EXPECT_LT(read, 200) << "reading ends";
        EXPECT_LE(read, 50);
    }
}

}  // namespace

// As Windows' file sharing does it: while a reader holds its file, a writer
// of the process is refused it under any of its names; once the reader is
// gone the file is free.
TEST(SourceReaderSharing, WritersAreRefusedTheFileWhileTheReaderHoldsIt) {
    std::string path = clip("shared.mp4", fixtures::pictures("160x120", 10, 1) + " -c:v libx264 -preset ultrafast");
    ASSERT_FALSE(path.empty());
    std::string link = path + ".link.mp4";
    // create_symlink fails if the name already exists, so a link left by an earlier run is removed
    // first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(path, link);
    const std::vector<uint8_t> original = testsupport::readFile(path);
    // The writer is released as the lambda returns, so one attempt cannot hold the file against
    // the next.
    auto tryWriter = [](const std::string& name) {
        ComPtr<IMFSinkWriter> writer;
        return MFCreateSinkWriterFromURL(testsupport::widen(name).c_str(), nullptr, nullptr, writer.put());
    };
    {
        ComPtr<IMFSourceReader> reader = openReader(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ(tryWriter(path), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
        // The link is another path to the same file, so comparing names would not be enough to
        // refuse it. The bytes are compared next because a refused writer must not have truncated
        // the file.
        EXPECT_EQ(tryWriter(link), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(testsupport::readFile(path), original);
    }
    EXPECT_EQ(tryWriter(link), S_OK);
}

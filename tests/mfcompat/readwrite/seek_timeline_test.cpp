// Seeks on the presentation timeline of files whose presentation and decode
// timelines differ (an edit list that starts inside the media, a start
// offset, B-frames): the reader lands on the key frame shown last at or
// before the time, and its pictures from there are ffmpeg's. The expected
// times come from ffprobe's packet and frame lists of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "reader_fixtures.h"

using namespace readertest;

namespace {

constexpr char kSource[] = "-f lavfi -i testsrc2=s=320x240:r=25:d=6 ";
constexpr char kOneSecondGroups[] = " -g 25 -keyint_min 25 -sc_threshold 0 -bf 3 ";
constexpr LONGLONG kSecond = 10'000'000;
constexpr double kTimeTolerance = 10'000;  // 1 ms, ffprobe's printed times are rounded

struct TimelineCase {
    const char* name;
    const char* encoder;
    const char* encode;  // ffmpeg's arguments for the encoded clip
    const char* cutAt;   // where a copy of it starts ("-ss T -c copy"), or empty
    const char* extension = ".mp4";
};

// A copy from 1.3 s keeps the key frame at 1 s and the pictures before
// 1.3 s as references: its edit list starts 0.3 s into the kept media.
const TimelineCase kTimelines[] = {
    {"EditListH264", "libx264", "-c:v libx264 -pix_fmt yuv420p", "1.3"},
    {"EditListHevc", "libx265", "-c:v libx265 -x265-params log-level=error:bframes=3", "1.3"},
    {"StartOffsetH264", "libx264", "-c:v libx264 -pix_fmt yuv420p -output_ts_offset 5", ""},
    // A transport stream starts at 1.4 s and seeks by searching the file.
    {"TransportStreamH264", "libx264", "-c:v libx264 -pix_fmt yuv420p", "", ".ts"},
};

void PrintTo(const TimelineCase& c, std::ostream* out) { *out << c.name; }

std::string makeClip(const TimelineCase& c) {
    std::string encoded = clip(std::string("t_") + c.name + "_encoded" + c.extension,
                               kSource + std::string(c.encode) + kOneSecondGroups);
    if (encoded.empty() || !*c.cutAt) return encoded;
    return clip(std::string("t_") + c.name + c.extension,
                std::string("-ss ") + c.cutAt + " -i " + testsupport::shellQuote(encoded) + " -c copy");
}

// Times in 100 ns from the file's start, as ffprobe lists them.
struct Timeline {
    std::vector<LONGLONG> keyFrames;  // every key packet (those before the start too), in file order
    std::vector<LONGLONG> pictures;   // the decoded pictures ffmpeg shows, in order
};

LONGLONG hns(double seconds) { return static_cast<LONGLONG>(seconds * 1e7 + (seconds < 0 ? -0.5 : 0.5)); }

Timeline timelineOf(const std::string& path) {
    std::string quoted = testsupport::shellQuote(path);
    double start = std::strtod(
        testsupport::run("ffprobe -v error -show_entries format=start_time -of csv=p=0 " + quoted).output.c_str(),
        nullptr);
    Timeline timeline;
    std::istringstream packets(
        testsupport::run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 " +
                         quoted)
            .output);
    for (std::string line; std::getline(packets, line);) {
        double pts = 0;
        char flags[16] = {};
        if (std::sscanf(line.c_str(), "%lf,%15s", &pts, flags) == 2 && std::string(flags).find('K') != std::string::npos)
            timeline.keyFrames.push_back(hns(pts - start));
    }
    std::istringstream frames(
        testsupport::run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " + quoted)
            .output);
    for (std::string line; std::getline(frames, line);)
        if (!line.empty()) timeline.pictures.push_back(hns(std::strtod(line.c_str(), nullptr) - start));
    return timeline;
}

LONGLONG lastKeyFrameAtOrBefore(const Timeline& timeline, LONGLONG time) {
    LONGLONG found = timeline.keyFrames.front();
    for (LONGLONG key : timeline.keyFrames)
        if (key <= time + 1000 && key > found) found = key;
    return found;
}

void seek(IMFSourceReader* reader, LONGLONG time) {
    PROPVARIANT position;
    InitPropVariantFromInt64(time, &position);
    ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, position), S_OK);
}

ComPtr<IMFSample> readOne(IMFSourceReader* reader, LONGLONG& time) {
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &time, sample.put()), S_OK);
    return (flags & MF_SOURCE_READERF_ENDOFSTREAM) ? nullptr : sample;
}

class TimelineSeek : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(TimelineSeek, LandsOnTheLastKeyFrameShownAtOrBeforeTheTime) {
    const TimelineCase& c = GetParam();
    if (!haveEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder;
    std::string path = makeClip(c);
    ASSERT_FALSE(path.empty());
    Timeline timeline = timelineOf(path);
    ASSERT_GE(timeline.keyFrames.size(), 3u);

    // At each key frame of the presentation's first seconds, and just
    // before it (where the one before is still the one to start from).
    std::vector<LONGLONG> targets;
    for (LONGLONG key : timeline.keyFrames)
        if (key > 0 && key < 4 * kSecond) targets.insert(targets.end(), {key, key - kSecond / 50});
    ASSERT_GE(targets.size(), 4u);
    auto reader = openReader(path, false);
    for (LONGLONG target : targets) {
        seek(reader.get(), target);
        LONGLONG time = 0;
        ComPtr<IMFSample> sample = readOne(reader.get(), time);
        ASSERT_TRUE(sample) << "seek to " << target;
        EXPECT_NEAR(static_cast<double>(time), static_cast<double>(lastKeyFrameAtOrBefore(timeline, target)),
                    kTimeTolerance)
            << "seek to " << target;
        UINT32 clean = 0;
        EXPECT_TRUE(SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean)) && clean);
    }
}

TEST_P(TimelineSeek, DecodedPicturesFromTheKeyFrameAreFfmpegs) {
    const TimelineCase& c = GetParam();
    if (!haveEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder;
    std::string path = makeClip(c);
    ASSERT_FALSE(path.empty());
    Timeline timeline = timelineOf(path);
    auto reader = openReader(path);
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    for (LONGLONG key : timeline.keyFrames) {
        if (key <= 0 || key >= 4 * kSecond) continue;
        seek(reader.get(), key);
        LONGLONG time = 0;
        ComPtr<IMFSample> sample = readOne(reader.get(), time);
        ASSERT_TRUE(sample);
        // The key frame itself comes first: no picture of the group before.
        EXPECT_NEAR(static_cast<double>(time), static_cast<double>(key), kTimeTolerance);
        auto shown = std::lower_bound(timeline.pictures.begin(), timeline.pictures.end(), key - 1000);
        ASSERT_NE(shown, timeline.pictures.end());
        std::vector<uint8_t> expected =
            ffmpegPicture(path, static_cast<int>(shown - timeline.pictures.begin()), "bgra");
        std::vector<uint8_t> got = sampleBytes(sample.get());
        ASSERT_EQ(expected.size(), size_t{320 * 240 * 4});
        ASSERT_GE(got.size(), expected.size());
        EXPECT_GT(psnrBgra(got.data(), 320 * 4, expected.data(), 320 * 4, 320, 240), 40.0) << "at " << key;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TimelineSeek, ::testing::ValuesIn(kTimelines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

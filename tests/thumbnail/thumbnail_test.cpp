/*
 * Checks the pictures GetThumbNail and GetThumbNail2 write by comparing them with frames ffmpeg
 * takes from the same clip. The tests generate their media in a scratch folder, call the library,
 * read the JPEG's size with a probe, and have ffmpeg render a reference at that very size for a
 * PSNR comparison. A parameterised suite covers shape, rotation and codec against three boxes. The
 * remaining tests cover the choice of frame, the equality of the two entry points, failing inputs,
 * concurrent calls and the caller's COM state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "corvane/corvane.h"

using namespace testsupport;

namespace {

// A still, asymmetric picture (so that a wrong turn or crop shows) held for
// `seconds`, encoded as `codecOptions`.
bool makeClip(const std::string& path, const std::string& size, const std::string& codecOptions,
              const std::string& extraOutputOptions = "", double seconds = 3) {
    // Tagged BT.709, so that the reader and ffmpeg's reference agree on the
    // colours whatever their defaults for untagged pictures.
    const std::string frames = std::to_string(static_cast<int>(seconds * 25));
    // The base keeps the extension of the final path, as in clip.mp4.base.mp4, because ffmpeg
    // picks the container from it.
    const std::string base = path + ".base" + std::filesystem::path(path).extension().string();
    if (!fixtures::make(base, "-f lavfi -i testsrc2=s=" + size + ":r=25 -vf \"trim=end_frame=1,loop=" + frames +
                                  ":1:0,scale=out_color_matrix=bt709:out_range=tv\" -frames:v " + frames +
                                  " -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 " +
                                  codecOptions))
        return false;
    // Container-level options (a display matrix) survive only a stream copy.
    return fixtures::make(path, "-i " + shellQuote(base) + " -c copy " + extraOutputOptions);
}

// Serves both for measured pictures and for requested boxes, where 0x0 stands for no box.
struct ImageSize {
    int width = 0, height = 0;
};
// A probe that prints no number gives 0 through atoi, so an unreadable JPEG shows up as a size
// mismatch rather than as an error here.
ImageSize jpegSize(const std::string& path) {
    ImageSize s;
    s.width = std::atoi(probeStream(path, "v:0", "width").c_str());
    s.height = std::atoi(probeStream(path, "v:0", "height").c_str());
    return s;
}

// ffmpeg's own frame at `seconds`, upright (its autorotation), scaled to the size given.
double psnrAgainstFfmpeg(const std::string& clip, const std::string& jpeg, ImageSize size, double seconds = 0) {
    std::string reference = jpeg + ".ref.png";
    std::string cmd = "ffmpeg -v error -y -ss " + std::to_string(seconds) + " -i " + shellQuote(clip) +
                      " -frames:v 1 -vf scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) +
                      ":flags=bicubic,format=rgb24 " + shellQuote(reference);
    // -1 lies below the 28 dB the callers ask for, so a reference that could not be made fails the
    // test instead of passing unnoticed.
    if (run(cmd).exitCode != 0) return -1;
    // Compared as 4:2:0 video pictures are: JPEG's own 4:2:0 chroma makes
    // small pictures of saturated bars differ by more in RGB than the eye sees.
    return psnr(jpeg, reference, "format=yuv420p", "format=yuv420p");
}

// One row of the parameterised suite. The name becomes both the file name and the gtest parameter
// name, so it must be unique and hold only letters, digits and underscores.
struct Clip {
    const char* name;
    const char* size;
    const char* codec;
    // Applied during the stream copy, not the encode; empty when the clip needs none.
    const char* extra;
    ImageSize expected[3];  // for boxes 0x0, 320x180, 200x200
};

class ThumbnailClips : public ::testing::TestWithParam<Clip> {};

}  // namespace

// Makes the clip once, then asks for a thumbnail in each of the three boxes; the order of the
// boxes must match the order of the expected sizes in Clip.
TEST_P(ThumbnailClips, UprightUndistortedAndFittedToTheBox) {
    const Clip& c = GetParam();
    ScratchDir dir{"thumb"};
    std::string clip = dir.file(std::string(c.name) + (std::string(c.codec).find("vp9") != std::string::npos ? ".webm" : ".mp4"));
    ASSERT_TRUE(makeClip(clip, c.size, c.codec, c.extra));
    const ImageSize boxes[3] = {{0, 0}, {320, 180}, {200, 200}};
    for (int b = 0; b < 3; ++b) {
        std::string jpeg = dir.file("thumb" + std::to_string(b) + ".jpg");
        HRESULT hr = GetThumbNail2(widen(clip).c_str(), widen(jpeg).c_str(), boxes[b].width, boxes[b].height);
        ASSERT_EQ(hr, S_OK) << "box " << boxes[b].width << "x" << boxes[b].height;
        ImageSize got = jpegSize(jpeg);
        EXPECT_EQ(got.width, c.expected[b].width) << "box " << b;
        EXPECT_EQ(got.height, c.expected[b].height) << "box " << b;
        // The reference is scaled to the size the JPEG really has, so this judges content, turn
        // and crop, while a wrong size is left to the two checks above.
        EXPECT_GE(psnrAgainstFfmpeg(clip, jpeg, got), 28.0) << "box " << b;
    }
}

// Fitted sides round down: 1920x1080 in 200x200 gives 200 x 112.5, hence 112, and an upright
// 720x1280 in 320x180 gives 101.25 x 180, hence 101. The anamorphic clip keeps its 1440 columns
// and loses height instead, 1440 * 9 / 16 = 810.
INSTANTIATE_TEST_SUITE_P(
    Clips, ThumbnailClips,
    ::testing::Values(
        Clip{"fullhd_h264", "1920x1080", "-c:v libx264 -preset ultrafast", "", {{1920, 1080}, {320, 180}, {200, 112}}},
        Clip{"hd_h264", "1280x720", "-c:v libx264 -preset ultrafast", "", {{1280, 720}, {320, 180}, {200, 112}}},
        Clip{"anamorphic", "1440x1080", "-c:v libx264 -preset ultrafast -aspect 16:9", "",
             {{1440, 810}, {320, 180}, {200, 112}}},
        Clip{"portrait90", "1280x720", "-c:v libx264 -preset ultrafast", "-metadata:s:v:0 rotate=90",
             {{720, 1280}, {101, 180}, {112, 200}}},
        Clip{"upsidedown", "1280x720", "-c:v libx264 -preset ultrafast", "-metadata:s:v:0 rotate=180",
             {{1280, 720}, {320, 180}, {200, 112}}},
        Clip{"portrait270", "1280x720", "-c:v libx264 -preset ultrafast", "-metadata:s:v:0 rotate=270",
             {{720, 1280}, {101, 180}, {112, 200}}},
        Clip{"vp9_webm", "640x360", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 500k", "",
             {{640, 360}, {320, 180}, {200, 112}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Thumbnail, BlackStartGivesTheDetailedKeyFrame) {
    ScratchDir dir{"black"};
    std::string clip = dir.file("black-start.mp4");
    // 1 s black, 1 s flat grey, then detail; a key frame every second.
    ASSERT_TRUE(fixtures::make(
        clip, "-f lavfi -i color=black:size=640x360:rate=25:duration=1 "
              "-f lavfi -i color=gray:size=640x360:rate=25:duration=1 " +
                  fixtures::pictures("640x360", 25, 2) +
                  " -filter_complex '[0:v][1:v][2:v]concat=n=3:v=1,scale=out_color_matrix=bt709:out_range=tv[v]' "
                  "-map '[v]' -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                  "-c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0"));
    std::string jpeg = dir.file("thumb.jpg");
    ASSERT_EQ(GetThumbNail(widen(clip).c_str(), widen(jpeg).c_str()), S_OK);
    // With 25 frames a second and a key frame every 25, the first detailed frame is a key frame at
    // exactly 2.0 s. This comparison is what rules out the flat grey second, which would pass the
    // brightness check below.
    EXPECT_GE(psnrAgainstFfmpeg(clip, jpeg, {640, 360}, 2.0), 28.0);
    // Not black: its average luma is well above black's 16.
    std::string stats = run("ffmpeg -v error -i " + shellQuote(jpeg) +
                            " -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -").output;
    size_t at = stats.find("YAVG=");
    ASSERT_NE(at, std::string::npos);
    // Skips the five characters of "YAVG=" to reach the number; the assertion before it keeps a
    // failed search from being used as an offset.
    EXPECT_GT(std::atof(stats.c_str() + at + 5), 40.0);
}

TEST(Thumbnail, GetThumbNailIsTheUnboxedGetThumbNail2) {
    ScratchDir dir{"same"};
    std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, "640x360", "-c:v libx264 -preset ultrafast"));
    std::string a = dir.file("a.jpg"), b = dir.file("b.jpg");
    ASSERT_EQ(GetThumbNail(widen(clip).c_str(), widen(a).c_str()), S_OK);
    ASSERT_EQ(GetThumbNail2(widen(clip).c_str(), widen(b).c_str(), 0, 0), S_OK);
    // Byte equality, not likeness: both calls must choose the same frame, size and encoder
    // settings.
    EXPECT_EQ(readFile(a), readFile(b));
}

TEST(Thumbnail, BadInputsFailAndWriteNothing) {
    ScratchDir dir{"bad"};
    std::string good = dir.file("good.mp4");
    ASSERT_TRUE(makeClip(good, "320x240", "-c:v libx264 -preset ultrafast"));
    std::string audioOnly = dir.file("audio.m4a");
    ASSERT_TRUE(fixtures::make(audioOnly, fixtures::aacTone()));
    std::string empty = dir.file("empty.mp4");
    writeFile(empty, {});
    std::string truncated = dir.file("truncated.mp4");
    std::vector<uint8_t> bytes = readFile(good);
    // ffmpeg writes an MP4's index after the media data unless told otherwise, so keeping the
    // first third loses the index.
    bytes.resize(bytes.size() / 3);
    writeFile(truncated, bytes);
    struct Case {
        std::string source, jpeg;
    };
    // Each row has its own JPEG name, so a file left by one row cannot be blamed on another. The
    // last row pairs a good source with a folder that does not exist.
    const Case cases[] = {{dir.file("missing.mp4"), dir.file("1.jpg")},
                          {audioOnly, dir.file("2.jpg")},
                          {empty, dir.file("3.jpg")},
                          {truncated, dir.file("4.jpg")},
                          {good, dir.file("no-folder") + "/5.jpg"}};
    for (const auto& c : cases) {
        HRESULT hr = GetThumbNail2(widen(c.source).c_str(), widen(c.jpeg).c_str(), 320, 180);
        EXPECT_TRUE(FAILED(hr)) << c.source << " -> " << c.jpeg;
        EXPECT_FALSE(std::filesystem::exists(c.jpeg)) << c.jpeg;
    }
    // The call must not create the absent folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no-folder")));
}

TEST(Thumbnail, EightThreadsAtOnce) {
    ScratchDir dir{"threads"};
    std::vector<std::string> clips;
    const char* sizes[] = {"320x240", "640x360", "480x270", "352x288"};
    for (int i = 0; i < 8; ++i) {
        clips.push_back(dir.file("clip" + std::to_string(i) + ".mp4"));
        ASSERT_TRUE(makeClip(clips.back(), sizes[i % 4], "-c:v libx264 -preset ultrafast"));
    }
    // Sized before the threads start, so each writes its own element and nothing reallocates.
    // E_FAIL makes a result that was never stored count as a failure.
    std::vector<HRESULT> results(8, E_FAIL);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            results[i] = GetThumbNail2(widen(clips[i]).c_str(), widen(clips[i] + ".jpg").c_str(), 200, 200);
        });
    // All threads are joined before the first assertion, since an early return with a joinable
    // thread would terminate the program.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(results[i], S_OK) << clips[i];
        ImageSize size = jpegSize(clips[i] + ".jpg");
        EXPECT_GE(psnrAgainstFfmpeg(clips[i], clips[i] + ".jpg", size), 28.0) << clips[i];
    }
}

TEST(Thumbnail, LeavesTheCallersApartmentAsItWas) {
    ScratchDir dir{"apartment"};
    std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, "320x240", "-c:v libx264 -preset ultrafast"));
    // COM is initialised per thread, so a fresh thread begins without an apartment of its own,
    // whatever the test runner's thread has done.
    std::thread caller([&] {
        // A multithreaded apartment: the call's own apartment-threaded start-up
        // is refused, so it must not end the caller's.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(GetThumbNail(widen(clip).c_str(), widen(dir.file("a.jpg")).c_str()), S_OK);
        // S_FALSE means this thread already had the apartment; S_OK here would show that the call
        // had ended it. A successful S_FALSE still counts, hence two CoUninitialize calls.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);  // still initialised
        CoUninitialize();
        CoUninitialize();
        // Without an apartment of its own, the call starts and ends one.
        EXPECT_EQ(GetThumbNail(widen(clip).c_str(), widen(dir.file("b.jpg")).c_str()), S_OK);
        // A leftover multithreaded apartment would give S_FALSE here, and a leftover
        // apartment-threaded one RPC_E_CHANGED_MODE.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // nothing was left behind
        CoUninitialize();
    });
    caller.join();
}

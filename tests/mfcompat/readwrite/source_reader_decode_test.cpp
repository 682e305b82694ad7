// Decoded video from the source reader, judged against ffmpeg's own decode
// of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "reader_fixtures.h"

using namespace readertest;

namespace {

// Makes short clips with ffmpeg, reads them through a source reader and compares chosen pictures
// with the ones ffmpeg gives for the same index. A test typically opens the clip, looks at the
// native type, sets an output format, reads pictures and then measures their PSNR. Floors in
// decibels take the place of equality because two decoders and colour converters may round
// differently. Most of the tests are driven by tables, where a row holds the ffmpeg arguments and
// the expected result. Times are in 100 ns units throughout, except where ffprobe gives seconds.
const std::string kSource = fixtures::pictures("320x240", 25, 2) + " ";

// One clip and what the reader should report for it. `encoder` is used only to skip the row when
// ffmpeg was built without it, and `subtype` is the expected native format.
struct ContainerCase {
    const char* name;
    const char* file;
    const char* encode;
    const char* encoder;
    GUID subtype;
    int width = 320;
    int height = 240;
    const char* reference = "";  // ffmpeg's filters for the picture to compare with
    // 40 dB allows a mean squared error of about 6.5, roughly 2.5 steps out of 255 per value.
    double psnrFloor = 40;
};

// send_frame gives one picture for each input frame, so picture 10 is still picture 10 after the
// filter. deint=interlaced leaves frames alone that are not marked as interlaced.
constexpr char kDeinterlaced[] = "yadif=mode=send_frame:deint=interlaced";
// 36 dB allows a mean squared error of about 16.3 where the usual floor of 40 allows 6.5.
constexpr double kDeinterlacedFloor = 36;

// Rows that stop after the subtype get 320x240, no filter and the 40 dB floor. The H.263 row sets
// 176x144 because baseline H.263 knows only a few fixed picture sizes, and 320x240 is not one of
// them.
const ContainerCase kContainers[] = {
    {"H264Mp4", "c_h264.mp4", "-c:v libx264 -pix_fmt yuv420p", "libx264", MFVideoFormat_H264},
    {"H264Ts", "c_h264.ts", "-c:v libx264 -pix_fmt yuv420p", "libx264", MFVideoFormat_H264},
    {"Vp9Webm", "c_vp9.webm", "-c:v libvpx-vp9 -b:v 1M -deadline realtime -cpu-used 8", "libvpx-vp9",
     MFVideoFormat_VP90},
    {"Vp8Webm", "c_vp8.webm", "-c:v libvpx -b:v 1M -deadline realtime", "libvpx", MFVideoFormat_VP80},
    {"Mpeg4Avi", "c_mpeg4.avi", "-c:v mpeg4 -q:v 2", "mpeg4", MFVideoFormat_MP4V},
    {"HevcMkv", "c_hevc.mkv", "-c:v libx265 -preset ultrafast -x265-params log-level=error", "libx265",
     MFVideoFormat_HEVC},
    {"HevcBFramesMp4", "c_hevc_b.mp4", "-c:v libx265 -x265-params log-level=error:bframes=4", "libx265",
     MFVideoFormat_HEVC},
    // RGB32 comes with video processing, which deinterlaces: the pictures
    // are ffmpeg's deinterlaced ones, up to how each rebuilds moving lines.
    {"InterlacedMpeg2Ts", "c_mpeg2_i.ts", "-vf interlace -c:v mpeg2video -q:v 2 -flags +ilme+ildct -top 1",
     "mpeg2video", MFVideoFormat_MPEG2, 320, 240, kDeinterlaced, kDeinterlacedFloor},
    {"InterlacedH264Mp4", "c_h264_i.mp4", "-vf interlace -c:v libx264 -pix_fmt yuv420p -flags +ilme+ildct",
     "libx264", MFVideoFormat_H264, 320, 240, kDeinterlaced, kDeinterlacedFloor},
    // 3GP tags H.263 "s263", which the AVI table gives to Sorenson's codec:
    // the subtype names H.263 whatever the container called it.
    // An AVI's BI_RGB pictures: stored bottom-up, 24 bits a pixel.
    {"RawBgrAvi", "c_raw_bgr.avi", "-c:v rawvideo -pix_fmt bgr24", "rawvideo", MFVideoFormat_RGB24},
    {"H263In3gp", "c_h263.3gp", "-c:v h263 -q:v 2", "h263", mfcompat::fourccGuid(MAKEFOURCC('H', '2', '6', '3')), 176,
     144},
};

class ContainerDecode : public ::testing::TestWithParam<ContainerCase> {};

// The native type is checked before the output is set, then the whole clip is read for its count
// and times, and one picture from the middle is compared pixel by pixel.
TEST_P(ContainerDecode, Rgb32PicturesMatchFfmpegDecode) {
    const ContainerCase& c = GetParam();
    if (!haveEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder;
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::string path = clip(c.file, fixtures::pictures(size, 25, 2) + " " + c.encode);
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path);
    ASSERT_TRUE(reader);
    ComPtr<IMFMediaType> native;
    ASSERT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.put()), S_OK);
    GUID subtype{};
    native->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, c.subtype);
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);

    std::vector<Picture> pictures = readPictures(reader.get(), -1);
    // The whole stream is read here, so a picture lost at the start, or left in the decoder at the
    // end, shows in the count.
    EXPECT_EQ(static_cast<int64_t>(pictures.size()), testsupport::countVideoFrames(path));
    // Picture 10 is looked at below, so at least 11 are needed.
    ASSERT_GT(pictures.size(), 10u);
    // 1000000 is 100 ms: a small offset from the container or from B-frame delay is accepted.
    EXPECT_LT(pictures[0].time, 1000000) << "presentation starts near 0";
    EXPECT_TRUE(pictures[0].cleanPoint);
    // Strictly rising times show that the pictures come in the order of presentation, although
    // B-frames are decoded in another order.
    for (size_t i = 1; i < pictures.size(); ++i) EXPECT_GT(pictures[i].time, pictures[i - 1].time) << i;

    const size_t bytes = size_t(c.width) * size_t(c.height) * 4;
    std::vector<uint8_t> reference = ffmpegPicture(path, 10, "bgra", c.reference);
    ASSERT_EQ(reference.size(), bytes);
    const Picture& ours = pictures[10];
    ASSERT_EQ(ours.width, UINT32(c.width));
    // The exact size also rules out padding: 320x240 must give 307200 bytes. Both sizes in the
    // table are multiples of 16, so the decoder has no reason to enlarge the frame.
    ASSERT_EQ(ours.bytes.size(), bytes);
    double quality = psnrBgra(ours.bytes.data(), c.width * 4, reference.data(), c.width * 4, c.width, c.height);
    EXPECT_GE(quality, c.psnrFloor);
    RecordProperty("psnr", std::to_string(quality));
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerDecode, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

// A sample's pixels are its own picture whenever they are first looked at:
// after later pictures were decoded, and after the reader that made it (with
// its decoder and converter) is gone.
TEST(SourceReaderDecode, Rgb32SamplesKeptPastTheReaderShowTheirOwnPictures) {
    std::string path = h264Mp4();
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    std::vector<ComPtr<IMFSample>> kept;
    // Twelve samples, because the highest index looked at below is 11. Their pixels are not
    // touched in this loop.
    while (kept.size() < 12) {
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, sample.put()),
                  S_OK);
        // At the end of the stream ReadSample still succeeds but gives no sample, so without this
        // check a clip that is too short would loop forever.
        ASSERT_FALSE(flags & MF_SOURCE_READERF_ENDOFSTREAM);
        // A successful call may come without a sample; only real pictures count towards the index.
        if (sample) kept.push_back(sample);
    }
    // Must come before the first look at the pixels, or the test would not show that the samples
    // outlive the reader.
    reader = nullptr;
    // Out of order on purpose: samples that shared one buffer, or were converted from the
    // decoder's latest frame, would show the wrong picture for at least one of these.
    for (int index : {11, 3, 10}) {
        std::vector<uint8_t> ours = sampleBytes(kept[size_t(index)].get());
        std::vector<uint8_t> reference = ffmpegPicture(path, index, "bgra");
        ASSERT_EQ(ours.size(), reference.size()) << index;
        EXPECT_GE(psnrBgra(ours.data(), 320 * 4, reference.data(), 320 * 4, 320, 240), 40.0) << index;
    }
}

// ---- uncompressed layouts ------------------------------------------------------

struct LayoutCase {
    const char* name;
    GUID subtype;
    const char* pixelFormat;
    // When true, the format must be refused by a reader opened without video processing and
    // accepted by one opened with it.
    bool needsVideoProcessing;
};

const LayoutCase kLayouts[] = {
    {"Nv12", MFVideoFormat_NV12, "nv12", false},
    {"I420", MFVideoFormat_I420, "yuv420p", false},
    {"Iyuv", MFVideoFormat_IYUV, "yuv420p", false},
    {"Yuy2", MFVideoFormat_YUY2, "yuyv422", false},
    {"Rgb32", MFVideoFormat_RGB32, "bgra", true},
};

class OutputLayout : public ::testing::TestWithParam<LayoutCase> {};

// The first reader is opened without video processing. Rows that need none go on with it; the
// RGB32 row must fail on it and gets a second reader.
TEST_P(OutputLayout, MatchesFfmpegConversionAndNeedsProcessingOnlyForRgb) {
    const LayoutCase& c = GetParam();
    std::string path = h264Mp4();
    ASSERT_FALSE(path.empty());
    auto plain = openReader(path, false);
    HRESULT hr = setVideoOutput(plain.get(), c.subtype);
    if (c.needsVideoProcessing) {
        EXPECT_TRUE(FAILED(hr));
        plain = openReader(path, true);
        hr = setVideoOutput(plain.get(), c.subtype);
    }
    ASSERT_EQ(hr, S_OK);
    std::vector<Picture> pictures = readPictures(plain.get(), 8);
    ASSERT_EQ(pictures.size(), 8u);
    std::vector<uint8_t> reference = ffmpegPicture(path, 7, c.pixelFormat);
    ASSERT_FALSE(reference.empty());
    // At 320x240 this is 115200 bytes for the 4:2:0 layouts, 153600 for YUY2 and 307200 for RGB32,
    // with no padding between rows or planes.
    ASSERT_EQ(pictures[7].bytes.size(), reference.size());
    // Compares the raw bytes, so planes that were swapped or misplaced lower the result just as
    // wrong pixels do.
    EXPECT_GE(psnrBytes(pictures[7].bytes.data(), reference.data(), reference.size()), 40.0);

    ComPtr<IMFMediaType> current;
    plain->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.put());
    GUID subtype{};
    current->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, c.subtype);
    UINT32 stride = 0;
    EXPECT_EQ(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride), S_OK);
    // For planar layouts the stride is that of the luma plane, one byte a pixel. This gives 320
    // for those, 640 for YUY2 and 1280 for RGB32; the positive value also says that the top row
    // comes first.
    UINT32 bytesPerPixel = c.subtype == MFVideoFormat_RGB32 ? 4 : c.subtype == MFVideoFormat_YUY2 ? 2 : 1;
    EXPECT_EQ(stride, 320u * bytesPerPixel);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OutputLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the decoder's frame and the picture inside it -----------------------------------

struct FrameCase {
    const char* name;
    const char* file;
    const char* arguments;
    UINT32 width, height;            // the picture
    UINT32 frameWidth, frameHeight;  // the decoder's frame
};

// H.264 codes whole macroblocks of 16x16, so 1080 rows become 1088 (68 x 16) and 330x250 becomes
// 336x256. The VP9 row expects a frame of the picture's own size and so covers the case without an
// aperture.
const FrameCase kFrames[] = {
    {"H264FullHd", "f_1080.mp4",
     "-f lavfi -i testsrc2=s=1920x1080:r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", 1920, 1080, 1920,
     1088},
    {"H264OddSize", "f_330.mp4", "-f lavfi -i testsrc2=s=330x250:r=25:d=1 -c:v libx264 -pix_fmt yuv420p", 330, 250,
     336, 256},
    {"Vp9OddSize", "f_330.webm",
     "-f lavfi -i testsrc2=s=330x250:r=25:d=1 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 1M", 330, 250, 330,
     250},
};

class DecoderFrame : public ::testing::TestWithParam<FrameCase> {};

// Checks the type first (frame size, aperture, stride), then the picture inside the frame against
// ffmpeg's, then the border around it. The border must repeat the picture's edge, so that scaling
// or filtering across it brings in no foreign colour.
TEST_P(DecoderFrame, PictureSitsTopLeftWithApertureAndRepeatedEdges) {
    const FrameCase& c = GetParam();
    std::string path = clip(c.file, c.arguments);
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path);
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    ComPtr<IMFMediaType> type;
    reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type.put());
    UINT64 size = 0;
    type->GetUINT64(MF_MT_FRAME_SIZE, &size);
    // MF_MT_FRAME_SIZE packs the width into the upper 32 bits and the height into the lower.
    EXPECT_EQ(size >> 32, c.frameWidth);
    EXPECT_EQ(size & 0xFFFFFFFF, c.frameHeight);
    MFVideoArea area{};
    UINT32 blobSize = 0;
    HRESULT aperture = type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area,
                                     &blobSize);
    // The aperture is present only if the frame is larger than the picture. Otherwise the
    // attribute must be missing, not just equal to the whole frame.
    if (c.frameWidth != c.width || c.frameHeight != c.height) {
        ASSERT_EQ(aperture, S_OK);
        EXPECT_EQ(area.OffsetX.value, 0);
        EXPECT_EQ(area.OffsetY.value, 0);
        EXPECT_EQ(area.Area.cx, static_cast<LONG>(c.width));
        EXPECT_EQ(area.Area.cy, static_cast<LONG>(c.height));
    } else {
        EXPECT_TRUE(FAILED(aperture));
    }
    UINT32 stride = 0;
    type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride);
    // Rows are as long as the frame, not the picture: 336 x 4 = 1344 bytes for the 330 pixel wide
    // H.264 clip.
    EXPECT_EQ(stride, c.frameWidth * 4);

    std::vector<Picture> pictures = readPictures(reader.get(), 5);
    ASSERT_EQ(pictures.size(), 5u);
    const std::vector<uint8_t>& ours = pictures[4].bytes;
    ASSERT_EQ(ours.size(), size_t(c.frameWidth) * c.frameHeight * 4);
    // Untagged HD pictures are BT.709; the reference is converted likewise.
    std::string matrix = c.height > 576 ? "scale=in_color_matrix=bt709" : "";
    std::vector<uint8_t> reference = ffmpegPicture(path, 4, "bgra", matrix);
    ASSERT_EQ(reference.size(), size_t(c.width) * c.height * 4);
    // Each side has its own stride, and only the picture's width and height are compared, so the
    // border does not count here.
    double quality = psnrBgra(ours.data(), int(stride), reference.data(), int(c.width) * 4, int(c.width), int(c.height));
    EXPECT_GE(quality, 40.0);
    RecordProperty("psnr", std::to_string(quality));
    const uint8_t* lastRow = ours.data() + size_t(c.height - 1) * stride;
    // For 1080 rows in a frame of 1088 these are rows 1080 to 1087, each equal to row 1079 over
    // the picture's width.
    for (UINT32 y = c.height; y < c.frameHeight; ++y)
        EXPECT_EQ(0, std::memcmp(ours.data() + size_t(y) * stride, lastRow, c.width * 4)) << "row " << y;
    // Every 17th row is enough, and as 17 is no multiple of 16 the rows fall at different places
    // within the macroblocks. In the 336 wide frame the columns 330 to 335 must equal column 329.
    for (UINT32 y = 0; y < c.height; y += 17) {
        const uint8_t* row = ours.data() + size_t(y) * stride;
        for (UINT32 x = c.width; x < c.frameWidth; ++x)
            EXPECT_EQ(0, std::memcmp(row + x * 4, row + (c.width - 1) * 4, 4)) << "row " << y << " column " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, DecoderFrame, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- rotation ---------------------------------------------------------------------

// The stored picture turned clockwise by `degrees`.
std::vector<uint8_t> turnClockwise(const std::vector<uint8_t>& bgra, int width, int height, int stride,
                                   UINT32 degrees, int& outWidth, int& outHeight) {
    // A quarter turn swaps width and height; 180 degrees keeps them.
    bool quarter = degrees == 90 || degrees == 270;
    outWidth = quarter ? height : width;
    outHeight = quarter ? width : height;
    std::vector<uint8_t> out(size_t(outWidth) * outHeight * 4);
    for (int y = 0; y < outHeight; ++y)
        for (int x = 0; x < outWidth; ++x) {
            // Works backwards: for each output pixel it finds the stored pixel that lands there,
            // so no output pixel is left unset. At 90 degrees with 320x240 stored, output (0, 0)
            // comes from (0, 239), the bottom left corner, and output (239, 0) from (0, 0). The
            // stored rows are `stride` bytes apart, while the result has no padding.
            int sx = x, sy = y;
            if (degrees == 90) sx = y, sy = height - 1 - x;
            if (degrees == 180) sx = width - 1 - x, sy = height - 1 - y;
            if (degrees == 270) sx = width - 1 - y, sy = x;
            std::memcpy(&out[(size_t(y) * outWidth + x) * 4], &bgra[size_t(sy) * stride + size_t(sx) * 4], 4);
        }
    return out;
}

class Rotation : public ::testing::TestWithParam<int> {};

// The reported angle is judged by its effect and not against the tag: turning the stored picture
// clockwise by it must give what ffmpeg shows. A reader that reported 90 for 270 would fail on the
// pixels.
TEST_P(Rotation, TurningByTheReportedAngleGivesWhatFfmpegAutorotateShows) {
    int tag = GetParam();
    // Encoded once; the tagged files are made from it with `-c copy`, so they differ in their
    // metadata and not in their coded pictures.
    std::string base = clip("rot_base.mp4", fixtures::pictures("320x240", 25, 1) + " -c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(base.empty());
    std::string path = clip("rot" + std::to_string(tag) + ".mp4",
                            "-i " + testsupport::shellQuote(base) + " -c copy -metadata:s:v:0 rotate=" +
                                std::to_string(tag));
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path);
    ComPtr<IMFMediaType> native;
    reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.put());
    // Starts at 1, which is no valid angle, so a value that was not filled in fails the check
    // below.
    UINT32 rotation = 1;
    ASSERT_EQ(native->GetUINT32(MF_MT_VIDEO_ROTATION, &rotation), S_OK);
    ASSERT_TRUE(rotation == 90 || rotation == 180 || rotation == 270) << rotation;
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    ComPtr<IMFMediaType> current;
    reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.put());
    UINT32 currentRotation = 1;
    current->GetUINT32(MF_MT_VIDEO_ROTATION, &currentRotation);
    // The decoded type must still carry the angle, because the pixels are delivered unturned and
    // the caller has to do the turning.
    EXPECT_EQ(currentRotation, rotation);

    std::vector<Picture> pictures = readPictures(reader.get(), 1);
    ASSERT_EQ(pictures.size(), 1u);
    int width = 0, height = 0;
    std::vector<uint8_t> upright = turnClockwise(pictures[0].bytes, 320, 240, 320 * 4, rotation, width, height);
    std::vector<uint8_t> shown = ffmpegPicture(path, 0, "bgra", "", true);
    // 240x320 and 320x240 have the same number of bytes, so this does not prove the orientation;
    // the comparison below does.
    ASSERT_EQ(shown.size(), upright.size());
    EXPECT_GE(psnrBgra(upright.data(), width * 4, shown.data(), width * 4, width, height), 40.0)
        << "reported " << rotation << " for rotate=" << tag;
}

INSTANTIATE_TEST_SUITE_P(Angles, Rotation, ::testing::Values(90, 180, 270));

TEST(SourceReaderDecode, UnrotatedClipReportsZero) {
    auto reader = openReader(h264Mp4());
    ComPtr<IMFMediaType> native;
    reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.put());
    // The result of GetUINT32 is not looked at; starting from 1 makes a missing attribute fail, so
    // an unrotated clip has to report 0 explicitly.
    UINT32 rotation = 1;
    native->GetUINT32(MF_MT_VIDEO_ROTATION, &rotation);
    EXPECT_EQ(rotation, 0u);
}

// ---- aspect ratio and seeking ---------------------------------------------------------

TEST(SourceReaderDecode, PixelAspectRatioComesFromTheStream) {
    // kSource ends in a space, so further arguments can be appended directly.
    std::string path = clip("par43.mp4", std::string(kSource) + "-vf setsar=4/3 -c:v libx264 -pix_fmt yuv420p");
    auto reader = openReader(path);
    ComPtr<IMFMediaType> native, current;
    reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.put());
    UINT32 num = 0, den = 0;
    ASSERT_EQ(readPair(native.get(), MF_MT_PIXEL_ASPECT_RATIO, num, den), S_OK);
    EXPECT_EQ(num, 4u);
    EXPECT_EQ(den, 3u);
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.put());
    // The ratio has to survive the change to a decoded format, as the decoded pixels are no
    // squarer than the coded ones.
    ASSERT_EQ(readPair(current.get(), MF_MT_PIXEL_ASPECT_RATIO, num, den), S_OK);
    EXPECT_EQ(num, 4u);
    EXPECT_EQ(den, 3u);

    auto square = openReader(h264Mp4());
    ComPtr<IMFMediaType> squareType;
    square->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, squareType.put());
    ASSERT_EQ(readPair(squareType.get(), MF_MT_PIXEL_ASPECT_RATIO, num, den), S_OK);
    // Any equal pair means square pixels. `num` and `den` still hold 4 and 3 from above, so a call
    // that left them alone would fail here.
    EXPECT_EQ(num, den);
}

struct SeekCase {
    const char* name;
    const char* file;
    const char* encode;
    // Whether to seek with a decoder behind the reader or on the compressed samples themselves.
    bool decode;
};

// A key frame interval of 25, as maximum and minimum, at 25 frames a second puts key frames at 0,
// 1, 2 and 3 s. For x264 the scene cut detection is switched off too, since it could add others;
// the expected times below depend on this grid.
const SeekCase kSeeks[] = {
    {"Mp4Decoded", "s.mp4", "-c:v libx264 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0", true},
    {"Mp4Native", "s.mp4", "-c:v libx264 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0", false},
    {"MkvDecoded", "s.mkv", "-c:v libx264 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0", true},
    {"WebmDecoded", "s.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -keyint_min 25", true},
};

class Seek : public ::testing::TestWithParam<SeekCase> {};

// The first sample after a seek must be the key frame itself, marked as a clean point. The caller
// is the one to skip forward to the exact time.
TEST_P(Seek, LandsOnTheKeyFrameAtOrBeforeTheTime) {
    const SeekCase& c = GetParam();
    std::string path = clip(c.file, fixtures::pictures("320x240", 25, 4) + " " + c.encode);
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path);
    if (c.decode) {
        ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    }
    // Read a little first: the seek must also drop what is under way.
    readPictures(reader.get(), 3);
    // 1.98 s lies just before a key frame whose decode time (B-frames) is
    // earlier than 1.98 s: the key frame at or before is still the one at 1 s.
    for (LONGLONG target : {25000000LL, 10000000LL, 35000000LL, 19800000LL}) {
        // The targets go forwards and backwards on the same reader, so each seek starts from the
        // state the last one left.
        PROPVARIANT position;
        InitPropVariantFromInt64(target, &position);
        // GUID_NULL says that the position is a time in 100 ns units, passed as a 64-bit integer.
        ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, position), S_OK);
        DWORD flags = 0;
        LONGLONG time = -1;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &time, sample.put()),
                  S_OK);
        ASSERT_TRUE(sample);
        // Integer division rounds down to the whole second: 25000000 gives 20000000, 10000000
        // stays as it is, 35000000 gives 30000000 and 19800000 gives 10000000.
        LONGLONG expected = target / 10000000 * 10000000;
        // 10000 is 1 ms, enough for containers that store their times in milliseconds.
        EXPECT_NEAR(static_cast<double>(time), static_cast<double>(expected), 10000.0) << "seek to " << target;
        UINT32 clean = 0;
        EXPECT_EQ(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean), S_OK);
        EXPECT_TRUE(clean);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, Seek, ::testing::ValuesIn(kSeeks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(SourceReaderDecode, InterlacingIsOnTheNativeAndTheDecodedType) {
    struct Case {
        const char* file;
        const char* encode;
        const char* encoder;
        MFVideoInterlaceMode mode;
    } cases[] = {
        {"il_h264.mp4", "-c:v libx264 -pix_fmt yuv420p", "libx264", MFVideoInterlace_Progressive},
        {"il_h264_tff.mp4", "-vf interlace -c:v libx264 -pix_fmt yuv420p -flags +ilme+ildct", "libx264",
         MFVideoInterlace_FieldInterleavedUpperFirst},
        {"il_h264_bff.ts", "-vf interlace=scan=bff -c:v libx264 -pix_fmt yuv420p -flags +ilme+ildct -x264opts bff=1",
         "libx264", MFVideoInterlace_FieldInterleavedLowerFirst},
        {"il_mpeg2_tff.ts", "-vf interlace -c:v mpeg2video -flags +ilme+ildct -top 1", "mpeg2video",
         MFVideoInterlace_FieldInterleavedUpperFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Goes on with the next clip; GTEST_SKIP would end the test and drop the cases after this
        // one.
        if (!haveEncoder(c.encoder)) continue;
        std::string path = clip(c.file, std::string(kSource) + c.encode);
        ASSERT_FALSE(path.empty());
        auto reader = openReader(path);
        ASSERT_TRUE(reader);
        ComPtr<IMFMediaType> native, decoded;
        ASSERT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.put()), S_OK);
        // NV12 needs no conversion to RGB, and its fields stay woven, so the decoded type must
        // still name their order. With RGB32 the pictures come out deinterlaced instead.
        ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_NV12), S_OK);
        ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, decoded.put()), S_OK);
        // 0 is the unknown interlace mode and appears in no case, so an attribute that is not set
        // cannot match.
        UINT32 nativeMode = 0, decodedMode = 0;
        EXPECT_EQ(native->GetUINT32(MF_MT_INTERLACE_MODE, &nativeMode), S_OK);
        EXPECT_EQ(decoded->GetUINT32(MF_MT_INTERLACE_MODE, &decodedMode), S_OK);
        EXPECT_EQ(nativeMode, UINT32(c.mode));
        EXPECT_EQ(decodedMode, UINT32(c.mode));
    }
}

// With video processing an interlaced stream comes out progressive, as
// ffmpeg's deinterlacer shows it: the woven fields of a moving picture
// would comb every moving edge.
TEST(SourceReaderDecode, InterlacedPicturesAreDeinterlacedForRgb32) {
    const int width = 320, height = 240;
    // The source scrolls at 50 frames a second and tinterlace weaves each two of them into one
    // frame. The two fields of a picture are thus from different moments, and its edges comb
    // unless it is deinterlaced.
    std::string path = clip("il_moving.mp4",
                            fixtures::pictures("320x240", 50, 1) + " "
                            "-vf scroll=horizontal=0.01,tinterlace=mode=interleave_top,fieldorder=tff "
                            "-c:v libx264 -pix_fmt yuv420p -flags +ildct+ilme -top 1");
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    std::vector<Picture> pictures = readPictures(reader.get(), 6);
    ASSERT_EQ(pictures.size(), 6u);
    const Picture& ours = pictures[5];
    ASSERT_EQ(ours.bytes.size(), size_t(width) * height * 4);
    // The same picture twice, once through yadif and once as stored; the reader's picture has to
    // be close to the first and clearly further from the second.
    std::vector<uint8_t> deinterlaced = ffmpegPicture(path, 5, "bgra", "yadif=mode=send_frame:deint=interlaced");
    std::vector<uint8_t> woven = ffmpegPicture(path, 5, "bgra");
    ASSERT_EQ(deinterlaced.size(), ours.bytes.size());
    ASSERT_EQ(woven.size(), ours.bytes.size());
    double toDeinterlaced = psnrBgra(ours.bytes.data(), width * 4, deinterlaced.data(), width * 4, width, height);
    double toWoven = psnrBgra(ours.bytes.data(), width * 4, woven.data(), width * 4, width, height);
    std::cout << "against ffmpeg's deinterlaced picture " << toDeinterlaced << " dB, its woven one " << toWoven
              << " dB\n";
    EXPECT_GE(toDeinterlaced, 30.0);
    // 3 dB is half the error power. Without this margin, a reader that passed on the woven picture
    // might still reach the floor above if the motion were small.
    EXPECT_GT(toDeinterlaced, toWoven + 3.0);
}

// A stream whose parameter sets change mid-way (an FLV sequence header, a
// second MP4 sample description) without repeating them in its pictures:
// the container hands the new ones beside the first packet they govern, and
// every picture after the change decodes at its new size.
TEST(SourceReaderDecode, ParameterSetsThatChangeMidStreamReachTheDecoder) {
    // Two streams of 50 pictures each, with different sizes. `-bf 0` rules out reordering across
    // the join, and sps-id=3 gives the second stream a parameter set number of its own.
    std::string first = clip("setup_first.h264", "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -c:v libx264 -pix_fmt yuv420p "
                                                  "-bf 0 -f h264");
    std::string second = clip("setup_second.h264", "-f lavfi -i testsrc=s=640x360:r=25:d=2 -c:v libx264 -pix_fmt "
                                                    "yuv420p -bf 0 -x264-params sps-id=3 -f h264");
    ASSERT_FALSE(first.empty() || second.empty());
    // extract_extradata moves each key frame's parameter sets out of the
    // picture; the FLV muxer writes a new sequence header where they change.
    std::string path = clip("setup_change.flv", "-fflags +genpts -r 25 -i " +
                                                    testsupport::shellQuote("concat:" + first + "|" + second) +
                                                    " -c copy -bsf:v extract_extradata=remove=1");
    ASSERT_FALSE(path.empty());
    auto reader = openReader(path);
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    std::vector<Picture> pictures = readPictures(reader.get(), -1);
    // 50 + 50: no picture may be lost where the decoder changes over.
    ASSERT_EQ(pictures.size(), 100u);
    const Picture& last = pictures.back();
    ASSERT_EQ(last.width, 640u);
    // 360 is no multiple of 16, so the decoder's frame may be higher than the picture, 368 rows
    // for instance. 640 is one, so the width must be exact.
    ASSERT_GE(last.height, 360u);
    // The last of the 100 pictures is number 49 within the second stream.
    std::vector<uint8_t> expected = ffmpegPicture(second, 49, "bgra");
    ASSERT_EQ(expected.size(), size_t{640 * 360 * 4});
    // A stride of 640 x 4 holds because the width has no padding, and only the first 360 rows are
    // compared.
    EXPECT_GT(psnrBgra(last.bytes.data(), 640 * 4, expected.data(), 640 * 4, 640, 360), 40.0);
}

// A recording that starts inside a group of pictures, as a broadcast cut
// anywhere does: its first pictures refer to pictures it does not hold.
// The reader gives none of them (some decoders make them over grey without
// a mark); its first picture is the first key frame's, whole, at that key
// frame's time.
struct CutCase {
    const char* name;
    const char* file;
    const char* encode;
};

// Both rows use groups of 50 pictures, two seconds, so that a cut a third of the way in has a key
// frame behind it. For H.264, dump_extra repeats the parameter sets at each key frame; the ones at
// the start of the recording are lost with the cut.
const CutCase kCuts[] = {
    // MPEG-4 Part 2 gives its pictures made from missing references unmarked.
    {"Mpeg4BFrames", "cut_mpeg4.ts", "-c:v mpeg4 -q:v 3 -g 50 -bf 2"},
    // H.264 open groups with recovery points: the decoder holds back the
    // leading pictures itself.
    {"H264OpenGop", "cut_h264.ts",
     "-c:v libx264 -pix_fmt yuv420p -flags +global_header -bsf:v dump_extra=freq=keyframe "
     "-x264-params keyint=50:min-keyint=50:scenecut=0:open-gop=1:bframes=3"},
};

class CutRecording : public ::testing::TestWithParam<CutCase> {};

// Makes a whole recording, cuts off its beginning, asks ffprobe for the first key frame of what is
// left, and expects the reader's first picture to be that one in both time and content.
TEST_P(CutRecording, StartsWithTheFirstKeyFramesWholePicture) {
    const CutCase& cut = GetParam();
    std::string whole = clip(cut.file, "-f lavfi -i testsrc=s=320x240:r=25:d=4 -f mpegts " + std::string(cut.encode));
    ASSERT_FALSE(whole.empty());
    // A third of the way in, on a transport packet's boundary: inside the
    // first group of two seconds.
    std::vector<uint8_t> bytes = testsupport::readFile(whole);
    // Dividing by 188 and multiplying again rounds down to the start of a transport packet: of
    // 1000000 bytes a third is 333333, which becomes 333324.
    size_t from = bytes.size() / 3 / 188 * 188;
    std::string path = whole + ".cut.ts";
    ASSERT_TRUE(testsupport::writeFile(path, std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.end())));
    // With `-skip_frame nokey` only key frames are listed, and head keeps the first time.
    std::string keyTime = testsupport::run("ffprobe -v error -select_streams v:0 -skip_frame nokey -show_entries "
                                           "frame=pts_time -of csv=p=0 " + testsupport::shellQuote(path) +
                                           " 2>/dev/null | head -1")
                              .output;
    double key = std::strtod(keyTime.c_str(), nullptr);
    // The cut file's own start, which is earlier than the key frame because the broken pictures
    // before it still have times.
    double start = std::strtod(testsupport::probeFormat(path, "start_time").c_str(), nullptr);
    double wholeStart = std::strtod(testsupport::probeStream(whole, "v:0", "start_time").c_str(), nullptr);
    // The cut must really leave pictures before the key frame, or there would be nothing for the
    // reader to hold back. It also catches an empty answer from ffprobe, which strtod turns into
    // 0.
    ASSERT_GT(key, start);

    auto reader = openReader(path);
    ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
    std::vector<Picture> pictures = readPictures(reader.get(), 1);
    ASSERT_EQ(pictures.size(), 1u);
    // The reader counts from the start of the file, ffprobe gives the stream's own times, so the
    // start is subtracted. 0.02 s is half a picture at 25 a second, enough to tell neighbours
    // apart.
    EXPECT_NEAR(pictures[0].time / 1e7, key - start, 0.02) << "the first picture's time against the key frame's";
    // The uncut recording's picture at the key frame's time.
    int index = static_cast<int>(std::lround((key - wholeStart) * 25));
    // The index counts pictures from the start of the uncut file: a start of 1.4 s and a key frame
    // at 3.4 s give 50. It is rounded, not truncated, since a result such as 49.9999 would
    // otherwise fetch the picture before.
    std::vector<uint8_t> expected = ffmpegPicture(whole, index, "bgra");
    ASSERT_EQ(expected.size(), pictures[0].bytes.size());
    EXPECT_GT(psnrBgra(pictures[0].bytes.data(), 320 * 4, expected.data(), 320 * 4, 320, 240), 35.0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutRecording, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

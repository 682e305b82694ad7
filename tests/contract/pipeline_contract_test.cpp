// Every result code that corvane.h documents for the pipeline, under the
// condition it states, one row each, through the public header alone.
#include <gtest/gtest.h>

#include <corvane/corvane.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"

namespace {

// A grey I420 picture of any size, pushed whole or as a region.
struct Picture {
    // Declaration order matters: members are initialised from top to bottom, and the plane
    // pointers are taken from the byte buffer, so the buffer has to be built first.
    int32_t width, height;
    std::vector<uint8_t> bytes;
    // These point into this object's own buffer. A copied Picture would still point at the
    // source's bytes, so the rows use a Picture in place or bind a reference to it.
    const uint8_t* planes[3];
    int32_t widths[3], heights[3], strides[3];

    // One allocation holds Y, then U, then V. For 320x240 that is 76800 + 19200 + 19200 = 115200
    // bytes, with the planes starting at 0, 76800 and 96000. Width and height must be even,
    // because the halves are integer divisions and an odd size would make the chroma planes
    // disagree with the total.
    Picture(int32_t w, int32_t h)
        : width(w), height(h), bytes(size_t(w) * h * 3 / 2, 128),
          planes{bytes.data(), bytes.data() + w * h, bytes.data() + w * h + (w / 2) * (h / 2)},
          widths{w, w / 2, w / 2}, heights{h, h / 2, h / 2}, strides{w, w / 2, w / 2} {}

    // The crop is at 0,0 and covers the whole picture. A different pixelFormat changes just the
    // number passed: the three I420 planes stay as they are, so a row can test the reaction to the
    // format with memory that is otherwise valid.
    int32_t push(sys_enc_mux_pip_interface* p, int64_t ms, int32_t pixelFormat = 0) const {
        return p->pushVideoFrame(0, 0, width, height, pixelFormat, planes, widths, heights, strides, 0, ms);
    }
};

// At 48000 Hz a block lasts 2048 / 48000 s, about 42.7 ms, which is why a block that follows one
// at 0 is stamped 43.
const std::vector<int16_t> kPcm(4096, 0);  // 2048 stereo frames of silence

// The length is given in bytes, not samples: 4096 values of 2 bytes make 8192.
int32_t pushPcm(sys_enc_mux_pip_interface* p, int64_t ms) {
    return p->pushAudioSamples(0, 0, kPcm.data(), uint32_t(kPcm.size() * sizeof(int16_t)), ms);
}

// One pipeline in a scratch folder; released (file finished) afterwards.
struct Host {
    // Declared first so that it is destroyed last: the destructor body releases the pipeline and
    // finishes the file before the folder under it is removed.
    testsupport::ScratchDir dir{"contract"};
    // Owned by this struct and released once in the destructor. A row that releases it itself has
    // to put a new instance here, as release_NothingRecordedLeavesNoFile does, or the destructor
    // would release the same one again.
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    Picture frame{320, 240};
    ~Host() { p->release(); }

    // Returns a string by value, so its c_str() lasts until the end of the calling expression. Use
    // it inside the call, not through a stored pointer.
    std::string path(const char* name) const { return dir.file(name); }
    // The follow-up checks look for this same name, out.mp4, so a row that relies on them should
    // open its file here.
    int32_t open() { return p->open(path("out.mp4").c_str()); }
    // Open, with a 320x240 box at 30 fps.
    void withVideo() {
        // A fatal assertion leaves just the function it stands in, which must return void. After a
        // failure here the caller carries on with its next step, though the test is already marked
        // as failed.
        ASSERT_EQ(open(), 0);
        // The size is a box that the first frame is fitted into. A 2x2000 picture would shrink by
        // 240 / 2000 to a width of 0.24, hence the row that expects such a first frame to be
        // refused.
        ASSERT_EQ(p->setVideoFormat(320, 240, 30), 0);
    }
    // Writing begins with the first accepted frame, not with open or the format call. That frame
    // is stamped 0, so rows that build on this state push at 33 ms or later.
    void writingVideo() {
        withVideo();
        ASSERT_EQ(frame.push(p, 0), 0);
    }
    // Stopped but not closed, which is a state of its own: a push here is expected to give
    // NOT_WRITTEN, while after close it gives NO_FILE.
    void finished() {
        writingVideo();
        ASSERT_EQ(p->stop(), 0);
    }
};

// A row's call returns the code under test; `then`, where given, checks what
// the header promises after it (the next push, the file left behind).
struct Row {
    // Becomes part of the gtest test name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    // Brings a fresh Host into the wanted state and returns the result of the last call. Results
    // of setup calls made directly in a lambda are not checked, so a broken setup shows up as an
    // unexpected final code.
    std::function<int32_t(Host&)> call;
    int32_t expected;
    // Runs on the same Host after the code has matched. An empty function means there is nothing
    // more to check.
    std::function<void(Host&)> then = nullptr;
};

// The planes a host holds for a picture of rows x bytesPerRow luma bytes
// (chroma at half of each), each its own allocation of exactly that size, so
// that AddressSanitizer stops any read outside them.
struct HostPlanes {
    // Declared before the pointer table, which is filled from their data() during construction.
    std::vector<uint8_t> y, u, v;
    const uint8_t* planes[3];
    int32_t strides[3];

    // HostPlanes(320, 240) allocates 76800 luma bytes and twice 19200 chroma bytes, with strides
    // 320, 160, 160. Rows pass it as a temporary, which lives until the push has returned. A row
    // that changes a stride or a pointer afterwards leaves the allocations alone, so it describes
    // the same memory wrongly on purpose.
    HostPlanes(int32_t bytesPerRow, int32_t rows)
        : y(size_t(bytesPerRow) * rows, 128), u(size_t(bytesPerRow / 2) * (rows / 2), 128),
          v(size_t(bytesPerRow / 2) * (rows / 2), 128), planes{y.data(), u.data(), v.data()},
          strides{bytesPerRow, bytesPerRow / 2, bytesPerRow / 2} {}
};

// The part of the host's picture a push names, with the plane sizes of that
// part; by default a whole 320x240 picture.
struct Region {
    // All members have defaults, so {} is the whole picture and a row changes just the value it is
    // about. Rows that list values in braces rely on this order: crop, size, plane widths, plane
    // heights.
    int32_t cropX = 0, cropY = 0, width = 320, height = 240;
    int32_t widths[3] = {320, 160, 160};
    int32_t heights[3] = {240, 120, 120};
};

// The default stamp of 33 suits a pipeline that has already written a frame at 0. Rows that test
// the first frame pass 0 instead.
int32_t pushRegion(Host& h, const HostPlanes& host, const Region& r, int64_t ms = 33) {
    // The planes are handed over from their first byte and the crop goes separately, so finding
    // the region is left to the pipeline. With cropY 7000000 and a stride of 320 the offset is
    // 2,240,000,000 bytes, more than an int32 holds (2,147,483,647), and the push must be refused.
    return h.p->pushVideoFrame(r.cropX, r.cropY, r.width, r.height, 0, host.planes, r.widths, r.heights,
                               host.strides, 0, ms);
}

// A refused push changes nothing: the next good frame is recorded.
void aGoodFrameFollows(Host& h) { EXPECT_EQ(h.frame.push(h.p, 66), 0); }

// Stamped 43 so that it follows the 2048-frame block at 0 without overlapping it.
void aGoodBlockFollows(Host& h) { EXPECT_EQ(pushPcm(h.p, 43), 0); }

// Keeps the size valid so that the rate alone decides the result. The rows expect 0.001 and 1e6 to
// be accepted, and 0.0009 and 2e6 to be refused.
int32_t frameRate(Host& h, float rate) { return h.p->setVideoFormat(320, 240, rate); }

// Comparisons such as < and > are false for NaN, so a range check written as "refuse if below or
// above" would let it through.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();
// Greater than zero yet far below the lowest accepted rate, so a check for a positive value alone
// does not catch it.
const float kSubnormal = std::numeric_limits<float>::denorm_min();
// A media time counts 100-ns units, 10000 to the millisecond. The maximum divided by 10000 rounds
// down to 922337203685477; one more, times 10000, is 9223372036854780000, just above the int64
// maximum of 9223372036854775807. That tests the exact edge, while kMaxMs itself lies far beyond
// it.
const int64_t kMaxMs = std::numeric_limits<int64_t>::max();
// Covers the other end: times 10000 it would overflow below the smallest int64.
const int64_t kMinMs = std::numeric_limits<int64_t>::min();
// The first millisecond count whose 100-ns time no int64 holds.
const int64_t kFirstMsBeyondMediaTime = kMaxMs / 10000 + 1;

// The audio format needs an open file, so open comes first. No video format is set, because with
// one configured an audio block is refused with BEFORE_VIDEO until a frame has been written.
void openAudioOnly(Host& h) {
    ASSERT_EQ(h.open(), 0);
    ASSERT_EQ(h.p->setAudioFormat(48000, 2), 0);
}

// With no video configured, the first block itself begins writing, so the pushes that follow test
// a running file rather than a first block.
void writingAudioOnly(Host& h) {
    openAudioOnly(h);
    ASSERT_EQ(pushPcm(h.p, 0), 0);
}

// u8path reads the bytes as UTF-8 whatever the locale is, which the row with the name beyond ASCII
// depends on.
bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::u8path(path)); }

// Looks for the name used by Host::open, so it proves something just for rows that opened their
// file that way.
void noFileIsLeft(Host& h) { EXPECT_FALSE(exists(h.path("out.mp4"))); }

// The file, once finished, is encoded at 320x240: a refused first frame of
// another shape did not fix the size.
void encodedAt320x240(Host& h) {
    // The file has to be finished before ffprobe can read it; the Host is still alive here, so its
    // destructor has not done that yet.
    ASSERT_EQ(h.p->stop(), 0);
    // probeStream returns text, and an empty string on failure, so a missing file or stream fails
    // this comparison as well.
    EXPECT_EQ(testsupport::probeStream(h.path("out.mp4"), "v:0", "width"), "320");
    EXPECT_EQ(testsupport::probeStream(h.path("out.mp4"), "v:0", "height"), "240");
    // Exactly one: the good frame pushed after the refusal, with no trace of the refused one.
    EXPECT_EQ(testsupport::countVideoFrames(h.path("out.mp4")), 1);
}

// A name beyond ASCII in a process that never set its locale.
const char kUtf8Name[] = "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.mp4";

// A null locale argument asks for the current setting without changing it. The check guards the
// premise of the row: had something set a UTF-8 locale earlier in the process, the open would
// prove less. It is an EXPECT because a fatal assertion cannot be used in a function that returns
// a value.
int32_t openUtf8NameInTheCLocale(Host& h) {
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    return h.p->open(h.path(kUtf8Name).c_str());
}

// Goes on from the open done in the row's call: it records one frame, then closes so that the file
// is complete before it is looked up and decoded under the same bytes.
void recordedUnderTheUtf8Name(Host& h) {
    ASSERT_EQ(h.p->setVideoFormat(320, 240, 30), 0);
    ASSERT_EQ(h.frame.push(h.p, 0), 0);
    ASSERT_EQ(h.p->close(), 0);
    EXPECT_TRUE(exists(h.path(kUtf8Name)));
    EXPECT_EQ(testsupport::countVideoFrames(h.path(kUtf8Name)), 1);
}

// open on a thread whose COM apartment is multithreaded: the pipeline's
// single-threaded apartment cannot start there.
int32_t openOnAMultithreadedThread(Host& host) {
    int32_t result = 1;
    // An apartment belongs to a thread and its kind cannot be changed while it is initialised, so
    // a new thread is used and the test's own thread stays untouched.
    std::thread([&] {
        // Must come before the instance is created and opened, so that the thread is already
        // multithreaded when the pipeline asks for its own apartment.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A separate instance, made and released on this thread; the Host lends just its folder.
        sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
        result = p->open(host.path("mta.mp4").c_str());
        // Released before CoUninitialize, while COM is still available on this thread.
        p->release();
        CoUninitialize();
    }).join();
    // The thread has been joined, so the result captured by reference is complete and no longer
    // shared.
    return result;
}

// Rows are grouped by method and do not depend on each other, since each runs on its own Host.
// Some fix which check wins: a zero width while writing gives INVALIDARG and a valid size gives
// WRITING, so arguments are judged before state. Others separate near neighbours: an unknown pixel
// format gives SCALING if the picture must be resized, and NOT_WRITTEN if it already has the
// encoded size.
const Row kRows[] = {
    // open
    {"open_NewFile", [](Host& h) { return h.open(); }, 0},
    {"open_SecondWhileOpen", [](Host& h) { h.open(); return h.open(); }, CORVANE_PIP_OPEN_E_ALREADY_OPEN},
    {"open_MissingFolder", [](Host& h) { return h.p->open(h.path("missing/out.mp4").c_str()); },
     CORVANE_PIP_OPEN_E_NOT_CREATED},
    {"open_NullPath", [](Host& h) { return h.p->open(nullptr); }, CORVANE_PIP_OPEN_E_NOT_CREATED},
    {"open_ThroughAFile", [](Host& h) { return h.p->open("/etc/passwd/out.mp4"); }, CORVANE_PIP_OPEN_E_NOT_CREATED},
    {"open_MultithreadedApartment", openOnAMultithreadedThread, CORVANE_PIP_OPEN_E_NOT_CREATED},
    {"open_Utf8NameInTheCLocale", openUtf8NameInTheCLocale, 0, recordedUnderTheUtf8Name},
    {"open_NameNoEncodingHolds", [](Host& h) { return h.p->open(h.path("caf\xe9.mp4").c_str()); },
     CORVANE_PIP_OPEN_E_NOT_CREATED},
    {"open_AgainAfterClose", [](Host& h) { h.writingVideo(); h.p->close(); return h.p->open(h.path("b.mp4").c_str()); }, 0},

    // setVideoFormat
    {"setVideoFormat_BeforeOpen", [](Host& h) { return h.p->setVideoFormat(640, 480, 25); }, 0},
    {"setVideoFormat_LargerThanTheBox", [](Host& h) { return h.p->setVideoFormat(1920, 1080, 30); }, 0},
    {"setVideoFormat_WidthZero", [](Host& h) { return h.p->setVideoFormat(0, 480, 25); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_HeightNegative", [](Host& h) { return h.p->setVideoFormat(640, -1, 25); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_WidthZeroWhileWriting", [](Host& h) { h.writingVideo(); return h.p->setVideoFormat(0, 480, 25); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_WhileWriting", [](Host& h) { h.writingVideo(); return h.p->setVideoFormat(640, 480, 25); },
     CORVANE_PIP_VIDEOFORMAT_E_WRITING},
    {"setVideoFormat_AfterStop", [](Host& h) { h.finished(); return h.p->setVideoFormat(640, 480, 25); }, 0},
    {"setVideoFormat_RateAtTheLowestEdge", [](Host& h) { return frameRate(h, 0.001f); }, 0},
    {"setVideoFormat_RateAtTheHighestEdge", [](Host& h) { return frameRate(h, 1e6f); }, 0},
    {"setVideoFormat_RateNaN", [](Host& h) { return frameRate(h, kNaN); }, CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_RateInfinite", [](Host& h) { return frameRate(h, kInfinity); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_RateMinusInfinite", [](Host& h) { return frameRate(h, -kInfinity); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_RateZero", [](Host& h) { return frameRate(h, 0.0f); }, CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_RateNegative", [](Host& h) { return frameRate(h, -30.0f); }, CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_RateSubnormal", [](Host& h) { return frameRate(h, kSubnormal); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_RateBelowTheLowest", [](Host& h) { return frameRate(h, 0.0009f); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_RateAboveTheHighest", [](Host& h) { return frameRate(h, 2e6f); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_RateNaNWhileWriting", [](Host& h) { h.writingVideo(); return frameRate(h, kNaN); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"setVideoFormat_RefusedRateKeepsTheStoredOne",
     [](Host& h) { h.withVideo(); return frameRate(h, 0.0f); }, CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG,
     [](Host& h) { EXPECT_EQ(h.frame.push(h.p, 0), 0); aGoodFrameFollows(h); }},

    // setAudioFormat
    {"setAudioFormat_Added", [](Host& h) { h.open(); return h.p->setAudioFormat(44100, 1); }, 0},
    {"setAudioFormat_BeforeOpen", [](Host& h) { return h.p->setAudioFormat(48000, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_NO_FILE},
    {"setAudioFormat_RateZero", [](Host& h) { h.open(); return h.p->setAudioFormat(0, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG},
    {"setAudioFormat_NoChannels", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, 0); },
     CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG},
    {"setAudioFormat_Twice",
     [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); return h.p->setAudioFormat(48000, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_EXISTS},
    {"setAudioFormat_WhileWriting", [](Host& h) { h.writingVideo(); return h.p->setAudioFormat(48000, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_WRITING},
    {"setAudioFormat_RateAacCannotCarry", [](Host& h) { h.open(); return h.p->setAudioFormat(7000, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED},
    {"setAudioFormat_NineChannels", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, 9); },
     CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED},

    // pushVideoFrame
    {"pushVideoFrame_FirstFrame", [](Host& h) { h.withVideo(); return h.frame.push(h.p, 0); }, 0},
    {"pushVideoFrame_ScaledToTheEncodedSize",
     [](Host& h) { h.writingVideo(); return Picture(640, 480).push(h.p, 33); }, 0},
    {"pushVideoFrame_RegionOfALargerPicture",
     [](Host& h) {
         h.withVideo();
         Picture large(400, 300);
         int32_t widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120};
         // Sizes describe the region, strides the whole picture. Luma spans columns 4 to 324 of
         // 400 and rows 6 to 246 of 300; chroma spans 2 to 162 of 200 and 3 to 123 of 150. Even
         // crop offsets land on whole chroma samples.
         return h.p->pushVideoFrame(4, 6, 320, 240, 0, large.planes, widths, heights, large.strides, 0, 0);
     },
     0},
    {"pushVideoFrame_BeforeOpen", [](Host& h) { return h.frame.push(h.p, 0); }, CORVANE_PIP_PUSHVIDEO_E_NO_FILE},
    {"pushVideoFrame_NoVideoFormat", [](Host& h) { h.open(); return h.frame.push(h.p, 0); },
     CORVANE_PIP_PUSHVIDEO_E_NO_FORMAT},
    {"pushVideoFrame_NullPlanes",
     [](Host& h) {
         h.withVideo();
         const Picture& f = h.frame;
         // The table of planes itself is null here, unlike the later rows where the table exists
         // and its entries are null.
         return h.p->pushVideoFrame(0, 0, 320, 240, 0, nullptr, f.widths, f.heights, f.strides, 0, 0);
     },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"pushVideoFrame_NullStrides",
     [](Host& h) {
         h.writingVideo();
         const Picture& f = h.frame;
         return h.p->pushVideoFrame(0, 0, 320, 240, 0, f.planes, f.widths, f.heights, nullptr, 0, 33);
     },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"pushVideoFrame_WidthZero",
     [](Host& h) {
         h.withVideo();
         const Picture& f = h.frame;
         // Just the picture width is zero; the plane sizes still describe a full 320x240 picture,
         // so nothing else can cause the refusal.
         return h.p->pushVideoFrame(0, 0, 0, 240, 0, f.planes, f.widths, f.heights, f.strides, 0, 0);
     },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"pushVideoFrame_FirstFrameFitsBelowTwoPixels",
     [](Host& h) { h.withVideo(); return Picture(2, 2000).push(h.p, 0); }, CORVANE_PIP_PUSHVIDEO_E_INVALIDARG,
     aGoodFrameFollows},
    {"pushVideoFrame_TwoPlaneNeedsScaling",
     [](Host& h) { h.writingVideo(); return Picture(640, 480).push(h.p, 33, 1); },
     CORVANE_PIP_PUSHVIDEO_E_TWO_PLANE},
    {"pushVideoFrame_UnknownFormatNeedsScaling",
     [](Host& h) { h.writingVideo(); return Picture(640, 480).push(h.p, 33, 9); }, CORVANE_PIP_PUSHVIDEO_E_SCALING},
    {"pushVideoFrame_TwoPlaneAtTheEncodedSize", [](Host& h) { h.writingVideo(); return h.frame.push(h.p, 33, 1); },
     CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN},
    {"pushVideoFrame_UnknownFormatAtTheEncodedSize", [](Host& h) { h.writingVideo(); return h.frame.push(h.p, 33, 9); },
     CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN},
    {"pushVideoFrame_PlanesWiderThanTheEncodedSize",
     [](Host& h) {
         h.writingVideo();
         const Picture& f = h.frame;
         // The picture matches the encoded size, so no scaling is involved, but its luma plane
         // claims 640. The expected code is NOT_WRITTEN, whereas planes narrower than the picture
         // give INVALIDARG.
         int32_t tooWide[3] = {640, 160, 160};
         return h.p->pushVideoFrame(0, 0, 320, 240, 0, f.planes, tooWide, f.heights, f.strides, 0, 33);
     },
     CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN},
    {"pushVideoFrame_AfterStop", [](Host& h) { h.finished(); return h.frame.push(h.p, 100); },
     CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN},

    // pushVideoFrame: regions and planes outside the host's memory
    {"pushVideoFrame_FirstFrameNegativeCropX",
     [](Host& h) { h.withVideo(); Region r; r.cropX = -2; return pushRegion(h, HostPlanes(320, 240), r, 0); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG,
     aGoodFrameFollows},
    {"pushVideoFrame_NegativeCropX",
     [](Host& h) { h.writingVideo(); Region r; r.cropX = -2; return pushRegion(h, HostPlanes(320, 240), r); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG,
     aGoodFrameFollows},
    {"pushVideoFrame_NegativeCropY",
     [](Host& h) { h.writingVideo(); Region r; r.cropY = -2; return pushRegion(h, HostPlanes(320, 240), r); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG,
     aGoodFrameFollows},
    {"pushVideoFrame_RegionPastTheLumaStride",
     [](Host& h) { h.writingVideo(); Region r; r.cropX = 2; return pushRegion(h, HostPlanes(320, 240), r); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG,
     aGoodFrameFollows},
    {"pushVideoFrame_RegionPastTheChromaStride",
     [](Host& h) {
         h.writingVideo();
         // 336 is exactly crop 16 plus width 320. The chroma rows made here are 168 wide, which
         // would still fit the region, so they are replaced below.
         HostPlanes host(336, 240);  // luma rows wide enough for the crop, chroma rows not
         host.u = std::vector<uint8_t>(160 * 120, 128), host.v = std::vector<uint8_t>(160 * 120, 128);
         // Assigning new vectors left the old pointers dangling, so the table must be set again.
         host.planes[1] = host.u.data(), host.planes[2] = host.v.data();
         host.strides[1] = host.strides[2] = 160;
         Region r;
         // Halved for chroma, the crop is 8, and 8 + 160 = 168 passes the stride of 160, while
         // luma still fits.
         r.cropX = 16;
         return pushRegion(h, host, r);
     },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_FirstFrameRegionPastTheStrideNeedingScaling",
     [](Host& h) {
         h.withVideo();
         // 8 + 640 = 648 runs past the 640-byte rows. The picture is larger than the 320x240 box,
         // so the bounds must also hold for a first frame that is to be scaled.
         Region r{8, 0, 640, 360, {640, 320, 320}, {360, 180, 180}};
         return pushRegion(h, HostPlanes(640, 360), r, 0);
     },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_RegionPastTheStrideNeedingScaling",
     [](Host& h) {
         h.writingVideo();
         // The same overrun of 8 bytes, now with the encoded size already fixed at 320x240, so
         // that scaling is needed for a later frame.
         Region r{8, 0, 640, 480, {640, 320, 320}, {480, 240, 240}};
         return pushRegion(h, HostPlanes(640, 480), r);
     },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_StrideZero",
     [](Host& h) { h.writingVideo(); HostPlanes host(320, 240); host.strides[0] = 0; return pushRegion(h, host, {}); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_ChromaStrideZero",
     [](Host& h) { h.writingVideo(); HostPlanes host(320, 240); host.strides[2] = 0; return pushRegion(h, host, {}); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_StrideBelowTheWidth",
     [](Host& h) { h.writingVideo(); return pushRegion(h, HostPlanes(300, 240), {}); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_FirstFrameStrideBelowTheWidth",
     [](Host& h) { h.withVideo(); return pushRegion(h, HostPlanes(300, 240), {}, 0); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_LumaRowsNarrowerThanThePicture",
     [](Host& h) { h.writingVideo(); Region r; r.widths[0] = 200; return pushRegion(h, HostPlanes(200, 240), r); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_FewerLumaRowsThanThePicture",
     [](Host& h) { h.writingVideo(); Region r; r.heights[0] = 100; return pushRegion(h, HostPlanes(320, 100), r); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_ChromaRowsNarrowerThanThePicture",
     [](Host& h) { h.writingVideo(); Region r; r.widths[2] = 100; return pushRegion(h, HostPlanes(320, 240), r); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_FewerChromaRowsThanThePicture",
     [](Host& h) { h.writingVideo(); Region r; r.heights[1] = 60; return pushRegion(h, HostPlanes(320, 240), r); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_RowsPastTwoGigabytes",
     [](Host& h) { h.writingVideo(); Region r; r.cropY = 7000000; return pushRegion(h, HostPlanes(320, 240), r); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG,
     aGoodFrameFollows},
    {"pushVideoFrame_LastRowPastTheLargestInt32",
     [](Host& h) { h.writingVideo(); Region r; r.cropY = 0x7fffff00; return pushRegion(h, HostPlanes(320, 240), r); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_FirstFrameNullPlanesWithZeroSizes",
     [](Host& h) {
         h.withVideo();
         const uint8_t* none[3] = {nullptr, nullptr, nullptr};
         int32_t zero[3] = {0, 0, 0};
         // The arrays are valid, but their entries are null and their sizes zero, while the
         // picture still claims 320x240. Zero-sized planes must not pass as having nothing to
         // read.
         return h.p->pushVideoFrame(0, 0, 320, 240, 0, none, zero, zero, zero, 0, 0);
     },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_NullPlanesWithZeroSizes",
     [](Host& h) {
         h.writingVideo();
         const uint8_t* none[3] = {nullptr, nullptr, nullptr};
         int32_t zero[3] = {0, 0, 0};
         // Real strides are passed this time, so a check on the strides alone would not refuse
         // this push.
         return h.p->pushVideoFrame(0, 0, 320, 240, 0, none, zero, zero, h.frame.strides, 0, 33);
     },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},
    {"pushVideoFrame_OneNullPlane",
     [](Host& h) {
         h.writingVideo();
         HostPlanes host(320, 240);
         // The first and last planes stay valid, so looking at just one of them is not enough.
         host.planes[1] = nullptr;
         return pushRegion(h, host, {});
     },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG, aGoodFrameFollows},

    // pushVideoFrame: stamps without a media time, pushes after stop and close
    {"pushVideoFrame_TimestampInt64Max", [](Host& h) { h.writingVideo(); return h.frame.push(h.p, kMaxMs); },
     CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN,
     aGoodFrameFollows},
    {"pushVideoFrame_TimestampPastTheMediaTime",
     [](Host& h) { h.writingVideo(); return h.frame.push(h.p, kFirstMsBeyondMediaTime); },
     CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN, aGoodFrameFollows},
    {"pushVideoFrame_FirstFrameTimestampInt64Max",
     [](Host& h) { h.withVideo(); return h.frame.push(h.p, kMaxMs); }, CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN,
     [](Host& h) { EXPECT_EQ(h.frame.push(h.p, 0), 0); aGoodFrameFollows(h); }},
    {"pushVideoFrame_RefusedFirstFrameDoesNotFixTheSize",
     [](Host& h) { h.withVideo(); return Picture(320, 180).push(h.p, kMaxMs); }, CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN,
     [](Host& h) { ASSERT_EQ(h.frame.push(h.p, 0), 0); encodedAt320x240(h); }},
    {"pushVideoFrame_RefusedFirstFrameToScaleDoesNotFixTheSize",
     [](Host& h) { h.withVideo(); return Picture(640, 360).push(h.p, 0, 9); }, CORVANE_PIP_PUSHVIDEO_E_SCALING,
     [](Host& h) { ASSERT_EQ(h.frame.push(h.p, 0), 0); encodedAt320x240(h); }},
    {"pushVideoFrame_AfterStopWithAudio",
     [](Host& h) {
         // The order is needed: the audio format after open, both formats before the first frame,
         // and the frame before any audio.
         h.open(); h.p->setAudioFormat(48000, 2); h.p->setVideoFormat(320, 240, 30); h.frame.push(h.p, 0);
         // Both streams hold data when stop is called, so the refusal is tested on a finished file
         // with two streams.
         pushPcm(h.p, 0); h.p->stop();
         return h.frame.push(h.p, 33);
     },
     CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN},
    // A stop with nothing to finish changes nothing: the next push begins writing.
    {"pushVideoFrame_AfterAStopWithNothingToFinish",
     [](Host& h) { h.withVideo(); h.p->stop(); return h.frame.push(h.p, 0); }, 0,
     [](Host& h) { ASSERT_EQ(h.p->close(), 0); EXPECT_EQ(testsupport::countVideoFrames(h.path("out.mp4")), 1); }},
    {"pushVideoFrame_AfterClose", [](Host& h) { h.writingVideo(); h.p->close(); return h.frame.push(h.p, 33); },
     CORVANE_PIP_PUSHVIDEO_E_NO_FILE},
    {"pushVideoFrame_AfterStopAndClose",
     [](Host& h) { h.finished(); h.p->close(); return h.frame.push(h.p, 33); }, CORVANE_PIP_PUSHVIDEO_E_NO_FILE},

    // pushAudioSamples
    {"pushAudioSamples_AfterTheFirstFrame",
     [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); h.p->setVideoFormat(320, 240, 30); h.frame.push(h.p, 0);
                   return pushPcm(h.p, 0); }, 0},
    {"pushAudioSamples_AloneBeginsWriting", [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); return pushPcm(h.p, 0); }, 0},
    {"pushAudioSamples_BeforeOpen", [](Host& h) { return pushPcm(h.p, 0); }, CORVANE_PIP_PUSHAUDIO_E_NO_FILE},
    {"pushAudioSamples_NoAudioStream", [](Host& h) { h.open(); return pushPcm(h.p, 0); },
     CORVANE_PIP_PUSHAUDIO_E_NO_STREAM},
    {"pushAudioSamples_VideoConfiguredNoFrameYet",
     [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); h.p->setVideoFormat(320, 240, 30); return pushPcm(h.p, 0); },
     CORVANE_PIP_PUSHAUDIO_E_BEFORE_VIDEO},
    {"pushAudioSamples_NullDataWithALength",
     [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); pushPcm(h.p, 0); return h.p->pushAudioSamples(0, 0, nullptr, 64, 50); },
     CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN},
    {"pushAudioSamples_AfterStop",
     [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); pushPcm(h.p, 0); h.p->stop(); return pushPcm(h.p, 50); },
     CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN},
    {"pushAudioSamples_AfterStopWithVideo",
     [](Host& h) {
         h.open(); h.p->setAudioFormat(48000, 2); h.p->setVideoFormat(320, 240, 30); h.frame.push(h.p, 0);
         pushPcm(h.p, 0); h.p->stop();
         // Stamped right after the first block, so the stamp itself is acceptable and the stop is
         // the reason for the refusal.
         return pushPcm(h.p, 43);
     },
     CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN},
    {"pushAudioSamples_AfterAStopWithNothingToFinish",
     [](Host& h) { openAudioOnly(h); h.p->stop(); return pushPcm(h.p, 0); }, 0,
     [](Host& h) { ASSERT_EQ(h.p->close(), 0); EXPECT_EQ(testsupport::probeStream(h.path("out.mp4"), "a:0", "codec_name"), "aac"); }},
    {"pushAudioSamples_AfterClose", [](Host& h) { writingAudioOnly(h); h.p->close(); return pushPcm(h.p, 43); },
     CORVANE_PIP_PUSHAUDIO_E_NO_FILE},
    {"pushAudioSamples_TimestampInt64Max", [](Host& h) { writingAudioOnly(h); return pushPcm(h.p, kMaxMs); },
     CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN,
     aGoodBlockFollows},
    {"pushAudioSamples_TimestampPastTheMediaTime",
     [](Host& h) { writingAudioOnly(h); return pushPcm(h.p, kFirstMsBeyondMediaTime); },
     CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN, aGoodBlockFollows},
    {"pushAudioSamples_TimestampInt64Min", [](Host& h) { writingAudioOnly(h); return pushPcm(h.p, kMinMs); },
     CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN,
     aGoodBlockFollows},
    {"pushAudioSamples_FirstBlockTimestampInt64Max", [](Host& h) { openAudioOnly(h); return pushPcm(h.p, kMaxMs); },
     CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN, [](Host& h) { EXPECT_EQ(pushPcm(h.p, 0), 0); aGoodBlockFollows(h); }},

    // stop and close
    {"stop_NothingBegun", [](Host& h) { h.open(); return h.p->stop(); }, 0},
    {"stop_FinishesTheFile", [](Host& h) { h.writingVideo(); return h.p->stop(); }, 0},
    {"stop_Twice", [](Host& h) { h.finished(); return h.p->stop(); }, 0},
    {"close_NothingOpen", [](Host& h) { return h.p->close(); }, 0},
    {"close_WhileWriting", [](Host& h) { h.writingVideo(); return h.p->close(); }, 0,
     [](Host& h) { EXPECT_EQ(testsupport::countVideoFrames(h.path("out.mp4")), 1); }},
    {"close_NothingRecordedLeavesNoFile", [](Host& h) { h.withVideo(); return h.p->close(); }, 0, noFileIsLeft},
    {"close_OnlyRefusedFramesLeavesNoFile",
     [](Host& h) { h.withVideo(); Picture(320, 240).push(h.p, 0, 1); h.frame.push(h.p, kMaxMs); return h.p->close(); },
     0, noFileIsLeft},
    {"close_AfterAStopWithNothingBegunLeavesNoFile",
     [](Host& h) { openAudioOnly(h); h.p->stop(); return h.p->close(); }, 0, noFileIsLeft},
    {"release_NothingRecordedLeavesNoFile",
     [](Host& h) { h.withVideo(); h.p->release(); h.p = CreateSysEncMuxPipInstance(); return 0; }, 0, noFileIsLeft},
};

// Printed by name in failure messages.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class PipelineContract : public ::testing::TestWithParam<Row> {};

// A new Host per row gives a fresh folder and instance, so no state passes from one row to the
// next.
TEST_P(PipelineContract, ReturnsTheDocumentedCode) {
    Host host;
    // Fatal on purpose: if the code is wrong, the follow-up, which assumes the state after that
    // result, is skipped. The Host is still released on the way out.
    ASSERT_EQ(GetParam().call(host), GetParam().expected);
    if (GetParam().then) GetParam().then(host);
}

// Gives readable test names in place of index numbers, so one row can be picked with a gtest
// filter.
std::string nameOf(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// A full name reads Header/PipelineContract.ReturnsTheDocumentedCode/open_NewFile. A new row in
// the table is picked up here without further registration.
INSTANTIATE_TEST_SUITE_P(Header, PipelineContract, ::testing::ValuesIn(kRows), nameOf);

}  // namespace

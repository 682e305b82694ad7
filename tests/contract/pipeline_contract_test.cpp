// Every result code that corvane.h documents for the pipeline, under the
// condition it states, one row each, through the public header alone.
#include <gtest/gtest.h>

#include <corvane/corvane.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"

namespace {

// A grey I420 picture of any size, pushed whole or as a region.
struct Picture {
    int32_t width, height;
    std::vector<uint8_t> bytes;
    const uint8_t* planes[3];
    int32_t widths[3], heights[3], strides[3];

    Picture(int32_t w, int32_t h)
        : width(w), height(h), bytes(size_t(w) * h * 3 / 2, 128),
          planes{bytes.data(), bytes.data() + w * h, bytes.data() + w * h + (w / 2) * (h / 2)},
          widths{w, w / 2, w / 2}, heights{h, h / 2, h / 2}, strides{w, w / 2, w / 2} {}

    int32_t push(sys_enc_mux_pip_interface* p, int64_t ms, int32_t pixelFormat = 0) const {
        return p->pushVideoFrame(0, 0, width, height, pixelFormat, planes, widths, heights, strides, 0, ms);
    }
};

const std::vector<int16_t> kPcm(4096, 0);  // 2048 stereo frames of silence

int32_t pushPcm(sys_enc_mux_pip_interface* p, int64_t ms) {
    return p->pushAudioSamples(0, 0, kPcm.data(), uint32_t(kPcm.size() * sizeof(int16_t)), ms);
}

// One pipeline in a scratch folder; released (file finished) afterwards.
struct Host {
    testsupport::ScratchDir dir{"contract"};
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    Picture frame{320, 240};
    ~Host() { p->release(); }

    std::string path(const char* name) const { return dir.file(name); }
    int32_t open() { return p->open(path("out.mp4").c_str()); }
    // Open, with a 320x240 box at 30 fps.
    void withVideo() {
        ASSERT_EQ(open(), 0);
        ASSERT_EQ(p->setVideoFormat(320, 240, 30), 0);
    }
    void writingVideo() {
        withVideo();
        ASSERT_EQ(frame.push(p, 0), 0);
    }
    void finished() {
        writingVideo();
        ASSERT_EQ(p->stop(), 0);
    }
};

struct Row {
    const char* name;
    std::function<int32_t(Host&)> call;
    int32_t expected;
};

// open on a thread whose COM apartment is multithreaded: the pipeline's
// single-threaded apartment cannot start there.
int32_t openOnAMultithreadedThread(Host& host) {
    int32_t result = 1;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
        result = p->open(host.path("mta.mp4").c_str());
        p->release();
        CoUninitialize();
    }).join();
    return result;
}

const Row kRows[] = {
    // open
    {"open_NewFile", [](Host& h) { return h.open(); }, 0},
    {"open_SecondWhileOpen", [](Host& h) { h.open(); return h.open(); }, -2},
    {"open_MissingFolder", [](Host& h) { return h.p->open(h.path("missing/out.mp4").c_str()); }, -3},
    {"open_NullPath", [](Host& h) { return h.p->open(nullptr); }, -3},
    {"open_ThroughAFile", [](Host& h) { return h.p->open("/etc/passwd/out.mp4"); }, -3},
    {"open_MultithreadedApartment", openOnAMultithreadedThread, -3},
    {"open_AgainAfterClose", [](Host& h) { h.writingVideo(); h.p->close(); return h.p->open(h.path("b.mp4").c_str()); }, 0},

    // setVideoFormat
    {"setVideoFormat_BeforeOpen", [](Host& h) { return h.p->setVideoFormat(640, 480, 25); }, 0},
    {"setVideoFormat_LargerThanTheBox", [](Host& h) { return h.p->setVideoFormat(1920, 1080, 30); }, 0},
    {"setVideoFormat_WidthZero", [](Host& h) { return h.p->setVideoFormat(0, 480, 25); }, -1},
    {"setVideoFormat_HeightNegative", [](Host& h) { return h.p->setVideoFormat(640, -1, 25); }, -1},
    {"setVideoFormat_WidthZeroWhileWriting", [](Host& h) { h.writingVideo(); return h.p->setVideoFormat(0, 480, 25); }, -1},
    {"setVideoFormat_WhileWriting", [](Host& h) { h.writingVideo(); return h.p->setVideoFormat(640, 480, 25); }, -2},
    {"setVideoFormat_AfterStop", [](Host& h) { h.finished(); return h.p->setVideoFormat(640, 480, 25); }, 0},

    // setAudioFormat
    {"setAudioFormat_Added", [](Host& h) { h.open(); return h.p->setAudioFormat(44100, 1); }, 0},
    {"setAudioFormat_BeforeOpen", [](Host& h) { return h.p->setAudioFormat(48000, 2); }, -1},
    {"setAudioFormat_RateZero", [](Host& h) { h.open(); return h.p->setAudioFormat(0, 2); }, -2},
    {"setAudioFormat_NoChannels", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, 0); }, -2},
    {"setAudioFormat_Twice", [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); return h.p->setAudioFormat(48000, 2); }, -3},
    {"setAudioFormat_WhileWriting", [](Host& h) { h.writingVideo(); return h.p->setAudioFormat(48000, 2); }, -4},
    {"setAudioFormat_RateAacCannotCarry", [](Host& h) { h.open(); return h.p->setAudioFormat(7000, 2); }, -5},
    {"setAudioFormat_NineChannels", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, 9); }, -5},

    // pushVideoFrame
    {"pushVideoFrame_FirstFrame", [](Host& h) { h.withVideo(); return h.frame.push(h.p, 0); }, 0},
    {"pushVideoFrame_ScaledToTheEncodedSize",
     [](Host& h) { h.writingVideo(); return Picture(640, 480).push(h.p, 33); }, 0},
    {"pushVideoFrame_RegionOfALargerPicture",
     [](Host& h) {
         h.withVideo();
         Picture large(400, 300);
         int32_t widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120};
         return h.p->pushVideoFrame(4, 6, 320, 240, 0, large.planes, widths, heights, large.strides, 0, 0);
     },
     0},
    {"pushVideoFrame_BeforeOpen", [](Host& h) { return h.frame.push(h.p, 0); }, -1},
    {"pushVideoFrame_NoVideoFormat", [](Host& h) { h.open(); return h.frame.push(h.p, 0); }, -2},
    {"pushVideoFrame_NullPlanes",
     [](Host& h) {
         h.withVideo();
         const Picture& f = h.frame;
         return h.p->pushVideoFrame(0, 0, 320, 240, 0, nullptr, f.widths, f.heights, f.strides, 0, 0);
     },
     -3},
    {"pushVideoFrame_NullStrides",
     [](Host& h) {
         h.writingVideo();
         const Picture& f = h.frame;
         return h.p->pushVideoFrame(0, 0, 320, 240, 0, f.planes, f.widths, f.heights, nullptr, 0, 33);
     },
     -3},
    {"pushVideoFrame_WidthZero",
     [](Host& h) {
         h.withVideo();
         const Picture& f = h.frame;
         return h.p->pushVideoFrame(0, 0, 0, 240, 0, f.planes, f.widths, f.heights, f.strides, 0, 0);
     },
     -3},
    {"pushVideoFrame_TwoPlaneNeedsScaling", [](Host& h) { h.writingVideo(); return Picture(640, 480).push(h.p, 33, 1); }, -5},
    {"pushVideoFrame_UnknownFormatNeedsScaling",
     [](Host& h) { h.writingVideo(); return Picture(640, 480).push(h.p, 33, 9); }, -6},
    {"pushVideoFrame_TwoPlaneAtTheEncodedSize", [](Host& h) { h.writingVideo(); return h.frame.push(h.p, 33, 1); }, -7},
    {"pushVideoFrame_UnknownFormatAtTheEncodedSize", [](Host& h) { h.writingVideo(); return h.frame.push(h.p, 33, 9); }, -7},
    {"pushVideoFrame_PlanesWiderThanTheEncodedSize",
     [](Host& h) {
         h.writingVideo();
         const Picture& f = h.frame;
         int32_t tooWide[3] = {640, 160, 160};
         return h.p->pushVideoFrame(0, 0, 320, 240, 0, f.planes, tooWide, f.heights, f.strides, 0, 33);
     },
     -7},
    {"pushVideoFrame_AfterStop", [](Host& h) { h.finished(); return h.frame.push(h.p, 100); }, -7},

    // pushAudioSamples
    {"pushAudioSamples_AfterTheFirstFrame",
     [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); h.p->setVideoFormat(320, 240, 30); h.frame.push(h.p, 0);
                   return pushPcm(h.p, 0); }, 0},
    {"pushAudioSamples_AloneBeginsWriting", [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); return pushPcm(h.p, 0); }, 0},
    {"pushAudioSamples_BeforeOpen", [](Host& h) { return pushPcm(h.p, 0); }, -1},
    {"pushAudioSamples_NoAudioStream", [](Host& h) { h.open(); return pushPcm(h.p, 0); }, -2},
    {"pushAudioSamples_VideoConfiguredNoFrameYet",
     [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); h.p->setVideoFormat(320, 240, 30); return pushPcm(h.p, 0); }, -5},
    {"pushAudioSamples_NullDataWithALength",
     [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); pushPcm(h.p, 0); return h.p->pushAudioSamples(0, 0, nullptr, 64, 50); },
     -6},
    {"pushAudioSamples_AfterStop",
     [](Host& h) { h.open(); h.p->setAudioFormat(48000, 2); pushPcm(h.p, 0); h.p->stop(); return pushPcm(h.p, 50); }, -6},

    // stop and close
    {"stop_NothingBegun", [](Host& h) { h.open(); return h.p->stop(); }, 0},
    {"stop_FinishesTheFile", [](Host& h) { h.writingVideo(); return h.p->stop(); }, 0},
    {"stop_Twice", [](Host& h) { h.finished(); return h.p->stop(); }, 0},
    {"close_NothingOpen", [](Host& h) { return h.p->close(); }, 0},
    {"close_WhileWriting", [](Host& h) { h.writingVideo(); return h.p->close(); }, 0},
};

// Printed by name in failure messages.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class PipelineContract : public ::testing::TestWithParam<Row> {};

TEST_P(PipelineContract, ReturnsTheDocumentedCode) {
    Host host;
    EXPECT_EQ(GetParam().call(host), GetParam().expected);
}

std::string nameOf(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Header, PipelineContract, ::testing::ValuesIn(kRows), nameOf);

}  // namespace

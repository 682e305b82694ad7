// The pipeline's bad input the contract and frame-memory tables leave out:
// extreme sizes, negative strides, audio formats no encoder takes and PCM
// blocks that end inside a sample. Each row gets its documented code.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <functional>
#include <memory>

#include "common/test_support.h"
#include "encmux/media_fixtures.h"

namespace {

// Read-only zero pages of any size: a picture as large as a host may claim,
// without the memory behind it (reading them commits nothing).
class ZeroPages {
public:
    explicit ZeroPages(size_t bytes) : size(bytes) {
        void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base = at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
    }
    ~ZeroPages() {
        if (base) ::munmap(base, size);
    }
    const uint8_t* at(size_t offset) const { return base ? base + offset : nullptr; }
    bool ok() const { return base != nullptr; }

private:
    size_t size;
    uint8_t* base = nullptr;
};

// An I420 picture of `width` x `height` on zero pages, planes packed.
int32_t pushZeroPicture(sys_enc_mux_pip_interface* p, int32_t width, int32_t height) {
    size_t luma = size_t(width) * height, chroma = size_t(width / 2) * (height / 2);
    ZeroPages pages(luma + 2 * chroma + 4096);
    if (!pages.ok()) return 1;
    const uint8_t* planes[3] = {pages.at(0), pages.at(luma), pages.at(luma + chroma)};
    const int32_t widths[3] = {width, width / 2, width / 2}, heights[3] = {height, height / 2, height / 2};
    const int32_t strides[3] = {width, width / 2, width / 2};
    return p->pushVideoFrame(0, 0, width, height, 0, planes, widths, heights, strides, 0, 0);
}

struct Host {
    testsupport::ScratchDir dir{"pipeline bad"};
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    ~Host() { p->release(); }
    std::string out() const { return dir.file("out.mp4"); }
    void withVideo() {
        ASSERT_EQ(p->open(out().c_str()), 0);
        ASSERT_EQ(p->setVideoFormat(320, 240, 30), 0);
    }
    void open() { ASSERT_EQ(p->open(out().c_str()), 0); }
};

struct Row {
    const char* name;
    std::function<int32_t(Host&)> call;
    int32_t expected;
};

const Row kRows[] = {
    // setVideoFormat: each side is clamped, whatever its size.
    {"box_40000x40000", [](Host& h) { return h.p->setVideoFormat(40000, 40000, 30); }, 0},
    {"box_INT_MAX", [](Host& h) { return h.p->setVideoFormat(INT_MAX, INT_MAX, 30); }, 0},
    {"box_INT_MIN_wide", [](Host& h) { return h.p->setVideoFormat(INT_MIN, 240, 30); }, -1},
    {"box_rate_FLT_MAX", [](Host& h) { return h.p->setVideoFormat(320, 240, FLT_MAX); }, -1},
    // setAudioFormat: rates and channel counts AAC does not carry.
    {"audio_rate_1", [](Host& h) { h.open(); return h.p->setAudioFormat(1, 2); }, -5},
    {"audio_rate_7350", [](Host& h) { h.open(); return h.p->setAudioFormat(7350, 2); }, -5},
    {"audio_rate_192000", [](Host& h) { h.open(); return h.p->setAudioFormat(192000, 2); }, -5},
    {"audio_rate_INT_MAX", [](Host& h) { h.open(); return h.p->setAudioFormat(INT_MAX, 2); }, -5},
    {"audio_rate_negative", [](Host& h) { h.open(); return h.p->setAudioFormat(-48000, 2); }, -2},
    {"audio_channels_3", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, 3); }, 0},
    {"audio_channels_8", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, 8); }, 0},
    {"audio_channels_INT_MAX", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, INT_MAX); }, -5},
    {"audio_channels_negative", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, -2); }, -2},
    // pushVideoFrame: sizes no encoder takes, from the host's memory.
    {"frame_1x1_first", [](Host& h) { h.withVideo(); return pushZeroPicture(h.p, 1, 1); }, -3},
    {"frame_20000x20000_scaled", [](Host& h) { h.withVideo(); return pushZeroPicture(h.p, 20000, 20000); }, 0},
    {"frame_40000x40000_beyond_the_scaler", [](Host& h) { h.withVideo(); return pushZeroPicture(h.p, 40000, 40000); },
     -6},
    {"frame_INT_MAX_wide", [](Host& h) { h.withVideo(); return pushZeroPicture(h.p, INT_MAX - 1, 2); }, -3},
    {"frame_negative_strides",
     [](Host& h) {
         h.withVideo();
         std::vector<uint8_t> bytes(320 * 240 * 3 / 2, 128);
         // Bottom-up rows, as some capture APIs deliver them.
         const uint8_t* planes[3] = {bytes.data() + 320 * 239, bytes.data() + 320 * 240 + 160 * 119,
                                     bytes.data() + 320 * 240 + 160 * 120 + 160 * 119};
         const int32_t widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120}, strides[3] = {-320, -160, -160};
         return h.p->pushVideoFrame(0, 0, 320, 240, 0, planes, widths, heights, strides, 0, 0);
     },
     -3},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class PipelineBadInput : public ::testing::TestWithParam<Row> {};

TEST_P(PipelineBadInput, ReturnsTheDocumentedCode) {
    Host host;
    EXPECT_EQ(GetParam().call(host), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, PipelineBadInput, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A block that ends inside a sample frame (an odd byte count, or a stereo
// block that stops between its channels) is taken; its partial frame is
// dropped, so the samples after it stay in their channels (each channel
// has a tone of its own) and the sound matches what was pushed.
TEST(PipelineBadInputAudio, BlocksEndingInsideASampleLeaveTheRestAligned) {
    testsupport::ScratchDir dir{"odd pcm"};
    for (uint32_t extra : {1u, 2u, 3u}) {
        SCOPED_TRACE("extra bytes " + std::to_string(extra));
        const std::string out = dir.file("odd" + std::to_string(extra) + ".mp4");
        std::vector<int16_t> tone = makeTone(48000, 2, 2.0, 1000.0);
        sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
        ASSERT_EQ(p->open(out.c_str()), 0);
        ASSERT_EQ(p->setAudioFormat(48000, 2), 0);
        const size_t block = 1024 * 2;  // samples of 1024 frames
        for (size_t at = 0, n = 0; at + block <= tone.size(); at += block, ++n) {
            // Every third block carries a few bytes of the next frame too:
            // they must not shift what follows.
            uint32_t bytes = uint32_t(block * sizeof(int16_t)) + (n % 3 == 1 ? extra : 0);
            ASSERT_EQ(p->pushAudioSamples(0, 0, tone.data() + at, bytes, int64_t(at / 2 * 1000 / 48000)), 0) << n;
        }
        ASSERT_EQ(p->stop(), 0);
        p->release();
        EXPECT_GE(audioSnr(dir.path().string(), out, tone, 48000, 2), 20.0);
    }
}

// The pipeline's bad input the contract and frame-memory tables leave out:
// extreme sizes, negative strides, audio formats no encoder takes and PCM
// blocks that end inside a sample. Each row gets its documented code.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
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
    {"box_INT_MIN_wide", [](Host& h) { return h.p->setVideoFormat(INT_MIN, 240, 30); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    {"box_rate_FLT_MAX", [](Host& h) { return h.p->setVideoFormat(320, 240, FLT_MAX); },
     CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG},
    // setAudioFormat: rates and channel counts AAC does not carry.
    {"audio_rate_1", [](Host& h) { h.open(); return h.p->setAudioFormat(1, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED},
    {"audio_rate_7350", [](Host& h) { h.open(); return h.p->setAudioFormat(7350, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED},
    {"audio_rate_192000", [](Host& h) { h.open(); return h.p->setAudioFormat(192000, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED},
    {"audio_rate_INT_MAX", [](Host& h) { h.open(); return h.p->setAudioFormat(INT_MAX, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED},
    {"audio_rate_negative", [](Host& h) { h.open(); return h.p->setAudioFormat(-48000, 2); },
     CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG},
    {"audio_channels_3", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, 3); }, 0},
    {"audio_channels_8", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, 8); }, 0},
    {"audio_channels_INT_MAX", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, INT_MAX); },
     CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED},
    {"audio_channels_negative", [](Host& h) { h.open(); return h.p->setAudioFormat(48000, -2); },
     CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG},
    // pushVideoFrame: sizes no encoder takes, from the host's memory.
    {"frame_1x1_first", [](Host& h) { h.withVideo(); return pushZeroPicture(h.p, 1, 1); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
    {"frame_20000x20000_scaled", [](Host& h) { h.withVideo(); return pushZeroPicture(h.p, 20000, 20000); }, 0},
    {"frame_40000x40000_beyond_the_scaler", [](Host& h) { h.withVideo(); return pushZeroPicture(h.p, 40000, 40000); },
     CORVANE_PIP_PUSHVIDEO_E_SCALING},
    {"frame_INT_MAX_wide", [](Host& h) { h.withVideo(); return pushZeroPicture(h.p, INT_MAX - 1, 2); },
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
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
     CORVANE_PIP_PUSHVIDEO_E_INVALIDARG},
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

namespace {
// Power of `frequency` in samples [from, from + count) of one channel of
// interleaved stereo (Goertzel).
double tonePower(const std::vector<int16_t>& pcm, size_t from, size_t count, int channel, double frequency) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 48000);
    double previous = 0, beforePrevious = 0;
    for (size_t i = from; i < from + count; ++i) {
        double next = pcm[i * 2 + channel] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = next;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}
}  // namespace

// The host's PCM is one byte stream cut anywhere: a block that ends inside
// a sample frame (between the channels, or inside a sample) is completed by
// the next block's first bytes. 440 Hz on the left and 660 Hz on the right
// must stay there in every half second, and no sample may be lost.
TEST(PipelineBadInputAudio, AByteStreamCutAnywhereRecordsAsIfCutOnFrames) {
    testsupport::ScratchDir dir{"cut pcm"};
    constexpr size_t kFrames = 48000 * 3;
    std::vector<int16_t> tone(kFrames * 2);
    for (size_t i = 0; i < kFrames; ++i) {
        tone[2 * i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * i / 48000.0));
        tone[2 * i + 1] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 660 * i / 48000.0));
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(tone.data());
    const size_t totalBytes = tone.size() * sizeof(int16_t);
    for (uint32_t blockBytes : {4098u, 4097u, 4099u, 4095u}) {
        SCOPED_TRACE("blocks of " + std::to_string(blockBytes) + " bytes");
        const std::string out = dir.file("cut" + std::to_string(blockBytes) + ".mp4");
        sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
        ASSERT_EQ(p->open(out.c_str()), 0);
        ASSERT_EQ(p->setAudioFormat(48000, 2), 0);
        for (size_t at = 0; at < totalBytes; at += blockBytes) {
            auto n = static_cast<uint32_t>(std::min<size_t>(blockBytes, totalBytes - at));
            ASSERT_EQ(p->pushAudioSamples(0, 0, bytes + at, n, int64_t(at / 4 * 1000 / 48000)), 0) << at;
        }
        ASSERT_EQ(p->stop(), 0);
        p->release();

        const std::string decodedPath = dir.file("decoded.pcm");
        ASSERT_EQ(testsupport::run("ffmpeg -v error -y -i " + testsupport::shellQuote(out) +
                                   " -f s16le -ac 2 -ar 48000 " + testsupport::shellQuote(decodedPath))
                      .exitCode,
                  0);
        std::vector<uint8_t> raw = testsupport::readFile(decodedPath);
        std::vector<int16_t> decoded(raw.size() / 2);
        std::memcpy(decoded.data(), raw.data(), decoded.size() * 2);
        const size_t decodedFrames = decoded.size() / 2;
        EXPECT_NEAR(double(decodedFrames), double(kFrames), 1024);
        for (size_t from = 0; from + 24000 <= decodedFrames; from += 24000) {
            SCOPED_TRACE("half second from sample " + std::to_string(from));
            EXPECT_GT(tonePower(decoded, from, 24000, 0, 440), 100 * tonePower(decoded, from, 24000, 0, 660));
            EXPECT_GT(tonePower(decoded, from, 24000, 1, 660), 100 * tonePower(decoded, from, 24000, 1, 440));
        }
    }
}

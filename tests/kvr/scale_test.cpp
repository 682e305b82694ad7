// Scaling judged against ffmpeg's own scaler (default bicubic) on the same
// synthetic pictures, plus the properties callers lean on: no aliasing when
// shrinking, results independent of threads and strides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "common/test_support.h"
#include "kvr_harness.h"

using namespace kvrtest;
using testsupport::shellQuote;

namespace {

struct Geometry {
    const char* name;
    const char* source;  // lavfi source
    int32_t from;
    int32_t to;
    int srcWidth, srcHeight;
    int cropLeft, cropTop, cropWidth, cropHeight;
    int dstWidth, dstHeight;
    double minPsnr;
};

// The first case is the encoder path the integration is judged on; cross-
// format cases also compare ffmpeg's BT.601 conversion and chroma filters,
// which differ a little from ours, hence their lower floors.
const Geometry kGeometries[] = {
    {"1080p to 720p", "testsrc2=size=1920x1080", KVR_FORMAT_I420, KVR_FORMAT_I420, 1920, 1080, 0, 0, 1920, 1080, 1280, 720, 40.0},
    {"cropped 720p window to 360p", "testsrc2=size=1920x1080", KVR_FORMAT_I420, KVR_FORMAT_I420, 1920, 1080, 320, 180, 1280, 720, 640, 360, 40.0},
    {"odd ratio shrink", "mandelbrot=size=640x480", KVR_FORMAT_I420, KVR_FORMAT_I420, 640, 480, 0, 0, 640, 480, 300, 170, 40.0},
    {"enlarge QCIF", "testsrc2=size=176x144", KVR_FORMAT_I420, KVR_FORMAT_I420, 176, 144, 0, 0, 176, 144, 352, 288, 40.0},
    {"BGR thumbnail", "testsrc2=size=1920x1088", KVR_FORMAT_BGR_PLANAR, KVR_FORMAT_BGR_PLANAR, 1920, 1088, 0, 0, 1920, 1088, 320, 192, 40.0},
    {"I420 to BGR", "testsrc2=size=1280x720", KVR_FORMAT_I420, KVR_FORMAT_BGR_PLANAR, 1280, 720, 0, 0, 1280, 720, 640, 360, 30.0},
    {"BGR to I420", "testsrc2=size=640x480", KVR_FORMAT_BGR_PLANAR, KVR_FORMAT_I420, 640, 480, 0, 0, 640, 480, 320, 240, 30.0},
};

std::string ffmpegFilter(const Geometry& g) {
    std::string chain;
    if (g.cropWidth != g.srcWidth || g.cropHeight != g.srcHeight)
        chain = "crop=" + std::to_string(g.cropWidth) + ":" + std::to_string(g.cropHeight) + ":" +
                std::to_string(g.cropLeft) + ":" + std::to_string(g.cropTop) + ",";
    return chain + "scale=" + std::to_string(g.dstWidth) + ":" + std::to_string(g.dstHeight);
}

Picture scaled(kvrIVpp& engine, Picture& src, const Geometry& g, int pad = 0) {
    Picture dst(g.to, g.dstWidth, g.dstHeight, pad, 0x5a);
    VppFrame s = src.frame(), d = dst.frame();
    s.cropLeft = g.cropLeft;
    s.cropTop = g.cropTop;
    s.cropWidth = g.cropWidth;
    s.cropHeight = g.cropHeight;
    EXPECT_EQ(engine.process(KVR_OP_SCALE, &s, &d), KVR_OK);
    return dst;
}

}  // namespace

TEST(KvrScale, MatchesFfmpegScaler) {
    Engine engine = makeEngine();
    ASSERT_TRUE(engine);
    testsupport::ScratchDir dir("kvr-scale");
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(g.name);
        const std::string input = dir.file("in.raw"), ours = dir.file("ours.raw"), theirs = dir.file("theirs.raw");
        ASSERT_TRUE(makeRawFrame(g.source, g.from, input));
        Picture src = Picture::fromRaw(testsupport::readFile(input), g.from, g.srcWidth, g.srcHeight);
        ASSERT_EQ(src.width, g.srcWidth);

        ASSERT_TRUE(testsupport::writeFile(ours, scaled(*engine, src, g).raw()));
        ASSERT_TRUE(ffmpeg(rawInput(g.from, g.srcWidth, g.srcHeight) + " -i " + shellQuote(input) + " -vf " +
                           ffmpegFilter(g) + " -f rawvideo -pix_fmt " + pixFmt(g.to) + " " + shellQuote(theirs)));
        const std::string raw = rawInput(g.to, g.dstWidth, g.dstHeight);
        const double db = testsupport::psnr(ours, theirs, "", "", raw, raw);
        std::printf("[ psnr     ] %-30s %.2f dB\n", g.name, db);
        EXPECT_GE(db, g.minPsnr);
    }
}

// One-pixel stripes and a checkerboard hold all their energy above the
// output's Nyquist limit: a shrink must average them to flat grey, where a
// point-sampling scaler would keep full-contrast moire.
TEST(KvrScale, ShrinkingFineDetailLeavesNoAliasing) {
    Engine engine = makeEngine();
    ASSERT_TRUE(engine);
    for (bool checkerboard : {false, true}) {
        SCOPED_TRACE(checkerboard ? "checkerboard" : "stripes");
        Picture src(KVR_FORMAT_I420, 1920, 1080, 0, 128);
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                src.planes[0][size_t(y) * src.width + x] = ((x + (checkerboard ? y : 0)) % 2) ? 235 : 16;
        const Geometry g{"", "", KVR_FORMAT_I420, KVR_FORMAT_I420, 1920, 1080, 0, 0, 1920, 1080, 1280, 720, 0};
        const Picture dst = scaled(*engine, src, g);
        int lo = 255, hi = 0;
        for (int y = 4; y < dst.height - 4; ++y)  // the edges see only one side of the pattern
            for (int x = 4; x < dst.width - 4; ++x) {
                lo = std::min<int>(lo, dst.planes[0][size_t(y) * dst.width + x]);
                hi = std::max<int>(hi, dst.planes[0][size_t(y) * dst.width + x]);
            }
        std::printf("[ alias    ] %s: output spans %d..%d\n", checkerboard ? "checkerboard" : "stripes", lo, hi);
        EXPECT_LE(hi - lo, 24) << "source swings 16..235";
    }
}

TEST(KvrScale, ResultDoesNotDependOnThreadsOrStrides) {
    testsupport::ScratchDir dir("kvr-scale");
    const std::string input = dir.file("in.raw");
    ASSERT_TRUE(makeRawFrame("testsrc2=size=1920x1080", KVR_FORMAT_I420, input));
    const Picture tight = Picture::fromRaw(testsupport::readFile(input), KVR_FORMAT_I420, 1920, 1080);
    // The same picture with 40 spare bytes after each row.
    Picture padded(KVR_FORMAT_I420, 1920, 1080, 40, 0xee);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < tight.planeHeight(p); ++y)
            std::copy_n(tight.planes[p].begin() + size_t(y) * tight.stride(p), tight.planeWidth(p),
                        padded.planes[p].begin() + size_t(y) * padded.stride(p));

    const Geometry g{"", "", KVR_FORMAT_I420, KVR_FORMAT_I420, 1920, 1080, 2, 2, 1916, 1076, 1280, 720, 0};
    Engine single = makeEngine(1), many = makeEngine(8);
    ASSERT_TRUE(single && many);
    Picture source = tight;
    const Picture reference = scaled(*single, source, g);
    const Picture threaded = scaled(*many, source, g);
    const Picture strided = scaled(*many, padded, g, 24);
    EXPECT_EQ(threaded.raw(), reference.raw());
    EXPECT_EQ(strided.raw(), reference.raw());
    for (int p = 0; p < 3; ++p)  // the bytes past each destination row stay as they were
        for (int y = 0; y < strided.planeHeight(p); ++y)
            for (int x = strided.planeWidth(p); x < strided.stride(p); ++x)
                ASSERT_EQ(strided.planes[p][size_t(y) * strided.stride(p) + x], 0x5a);
}

// An odd picture's last luma row or column has no chroma of its own: a crop
// that starts there takes the last chroma samples, and never the bytes after
// the plane (here a guard of another value).
TEST(KvrScale, CropAtTheEdgeOfAnOddPictureStaysOnItsChroma) {
    struct Case {
        int width, height, left, top, cropWidth, cropHeight;
    };
    const Case cases[] = {{129, 3, 64, 2, 64, 1}, {97, 61, 96, 60, 1, 1}, {3, 3, 2, 0, 1, 3}, {5, 7, 0, 6, 5, 1}};
    Engine engine = makeEngine();
    ASSERT_TRUE(engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Picture source(KVR_FORMAT_I420, c.width, c.height, 0, 120);
        VppFrame s = source.frame();
        // Chroma in the layout the library's callers allocate: half the
        // picture rounded down.
        const int chromaWidth = std::max(1, c.width / 2), chromaHeight = std::max(1, c.height / 2);
        const uint8_t chroma[3] = {0, 60, 200};
        std::vector<uint8_t> guarded[3];
        for (int p = 1; p < 3; ++p) {
            const size_t bytes = size_t(chromaWidth) * chromaHeight;
            guarded[p].assign(bytes + 4096, 0);
            std::fill_n(guarded[p].begin(), bytes, chroma[p]);
            s.planes[p] = guarded[p].data();
            s.strides[p] = chromaWidth;
        }
        s.cropLeft = c.left;
        s.cropTop = c.top;
        s.cropWidth = c.cropWidth;
        s.cropHeight = c.cropHeight;
        Picture destination(KVR_FORMAT_I420, 16, 16);
        VppFrame d = destination.frame();
        ASSERT_EQ(engine->process(KVR_OP_SCALE, &s, &d), KVR_OK);
        for (int p = 1; p < 3; ++p)
            for (uint8_t value : destination.planes[p]) ASSERT_EQ(value, chroma[p]) << "plane " << p;
    }
}

// Packed B, G, R, X pixels scale to the same planes, bit for bit, as the
// planar picture of their first three bytes does: the thumbnail's output
// must not move when it stops splitting the decoded frame first. The fourth
// byte is noise that must not leak; the packed rows are longer than the
// picture.
TEST(KvrScale, PackedPixelsScaleAsTheirPlanesDo) {
    struct Case {
        const char* name;
        int width, height, left, top, cropWidth, cropHeight, dstWidth, dstHeight, threads;
    };
    const Case cases[] = {
        {"2160p into a 320 box", 3840, 2160, 0, 0, 3840, 2160, 320, 180, 8},
        {"aperture window, odd sizes", 337, 251, 3, 5, 331, 239, 101, 77, 1},
        {"enlarged", 64, 48, 0, 0, 64, 48, 150, 97, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t seed = 12345;
        auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
        const int packedStride = c.width * 4 + 12;
        std::vector<uint8_t> packed(size_t(packedStride) * c.height);
        Picture planar(KVR_FORMAT_BGR_PLANAR, c.width, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Smooth enough to be a picture, with noise on every sample.
                for (int k = 0; k < 3; ++k) {
                    const uint8_t value = static_cast<uint8_t>((x * (k + 1) + y * (3 - k)) / 3 + (next() & 15));
                    packed[size_t(y) * packedStride + x * 4 + k] = value;
                    planar.planes[k][size_t(y) * planar.stride(k) + x] = value;
                }
                packed[size_t(y) * packedStride + x * 4 + 3] = next();
            }
        VppFrame fromPlanes = planar.frame(), fromPacked{};
        fromPacked.planes[0] = packed.data();
        fromPacked.strides[0] = packedStride;
        fromPacked.width = c.width;
        fromPacked.height = c.height;
        fromPacked.format = KVR_FORMAT_BGRX_PACKED;
        for (VppFrame* s : {&fromPlanes, &fromPacked}) {
            s->cropLeft = c.left;
            s->cropTop = c.top;
            s->cropWidth = c.cropWidth;
            s->cropHeight = c.cropHeight;
        }
        Engine engine = makeEngine(c.threads);
        ASSERT_TRUE(engine);
        Picture expected(KVR_FORMAT_BGR_PLANAR, c.dstWidth, c.dstHeight), got(KVR_FORMAT_BGR_PLANAR, c.dstWidth, c.dstHeight);
        VppFrame e = expected.frame(), g = got.frame();
        ASSERT_EQ(engine->process(KVR_OP_SCALE, &fromPlanes, &e), KVR_OK);
        ASSERT_EQ(engine->process(KVR_OP_SCALE, &fromPacked, &g), KVR_OK);
        EXPECT_EQ(got.raw(), expected.raw());
    }
}

// Packed pixels are a scale source into planes only; a packed record whose
// rows are shorter than its pixels is refused before anything is read.
TEST(KvrScale, PackedPixelsOutsideTheirOneUseAreRefused) {
    std::vector<uint8_t> packed(64 * 4 * 32, 7);
    VppFrame source{};
    source.planes[0] = packed.data();
    source.strides[0] = 64 * 4;
    source.width = source.cropWidth = 64;
    source.height = source.cropHeight = 32;
    source.format = KVR_FORMAT_BGRX_PACKED;
    Picture i420(KVR_FORMAT_I420, 32, 16), planes(KVR_FORMAT_BGR_PLANAR, 64, 32);
    VppFrame toI420 = i420.frame(), fromPlanes = planes.frame(), toPacked = source;
    Engine engine = makeEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->process(KVR_OP_SCALE, &source, &toI420), KVR_E_UNSUPPORTED);
    EXPECT_EQ(engine->process(KVR_OP_SCALE, &fromPlanes, &toPacked), KVR_E_UNSUPPORTED);
    EXPECT_EQ(engine->process(KVR_OP_ROTATE, &source, &toPacked), KVR_E_UNSUPPORTED);
    VppFrame shortRows = source, toPlanes = planes.frame();
    shortRows.strides[0] = 64 * 3;
    EXPECT_EQ(engine->process(KVR_OP_SCALE, &shortRows, &toPlanes), KVR_E_INVALIDARG);
    EXPECT_EQ(engine->process(KVR_OP_SCALE, &source, &toPlanes), KVR_OK);
}

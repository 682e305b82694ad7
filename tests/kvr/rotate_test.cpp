// Quarter turns compared bit for bit with ffmpeg's transpose and flips.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "kvr_harness.h"

using namespace kvrtest;
using testsupport::shellQuote;

namespace {

struct Turn {
    int32_t setting;  // what the caller sets
    int clockwise;    // the turn it means
};

// Settings count modulo 4, negatives included: -1 is three clockwise turns and 6 is two.
const Turn kTurns[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, 3}, {6, 2}};

// A half turn is made of both flips; no turn uses the filter that passes the picture through, so
// even that case runs the same ffmpeg path.
const char* ffmpegTurn(int clockwise) {
    switch (clockwise) {
    case 1: return "transpose=clock";
    case 2: return "hflip,vflip";
    case 3: return "transpose=cclock";
    default: return "null";
    }
}

struct Shape {
    int32_t format;
    int width;
    int height;
};

// 178x146 gives odd chroma sides (89x73).
const Shape kShapes[] = {
    {KVR_FORMAT_I420, 320, 240}, {KVR_FORMAT_I420, 176, 144}, {KVR_FORMAT_I420, 178, 146},
    {KVR_FORMAT_BGR_PLANAR, 176, 144}, {KVR_FORMAT_BGR_PLANAR, 150, 98},
};

// Compares the top-left corner of `actual` with `expected`; everything else
// in `actual` must still hold `fill`.
void expectCorner(const Picture& actual, const Picture& expected, uint8_t fill) {
    // Walks each row to its stride, not its width, so the padding is checked as well. For an
    // unturned 176x144 picture the destination is 182x148 with a luma stride of 192: columns from
    // 176 and rows from 144 must still hold the fill. A failed ASSERT leaves only this helper, not
    // the test that called it.
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < actual.planeHeight(p); ++y) {
            const uint8_t* row = actual.planes[p].data() + size_t(y) * actual.stride(p);
            for (int x = 0; x < actual.stride(p); ++x) {
                const bool inside = y < expected.planeHeight(p) && x < expected.planeWidth(p);
                const uint8_t want = inside ? expected.planes[p][size_t(y) * expected.stride(p) + x] : fill;
                ASSERT_EQ(row[x], want) << "plane " << p << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace

// Each shape gets one source frame, which both ffmpeg and the engine then turn by each setting, so
// any difference comes from the turn itself.
TEST(KvrRotate, MatchesFfmpegTransposeBitForBit) {
    Engine engine = makeEngine();
    ASSERT_TRUE(engine);
    testsupport::ScratchDir dir("kvr-rotate");
    for (const Shape& shape : kShapes) {
        const std::string input = dir.file("in.raw"), theirs = dir.file("theirs.raw");
        const std::string size = std::to_string(shape.width) + "x" + std::to_string(shape.height);
        ASSERT_TRUE(makeRawFrame("testsrc2=size=" + size, shape.format, input));
        Picture src = Picture::fromRaw(testsupport::readFile(input), shape.format, shape.width, shape.height);
        // fromRaw returns a picture of width 0 when the file is too short, so this catches an
        // incomplete frame before it is used.
        ASSERT_EQ(src.width, shape.width);
        for (const Turn& turn : kTurns) {
            SCOPED_TRACE(pixFmt(shape.format) + " " + size + " turn setting " + std::to_string(turn.setting));
            ASSERT_TRUE(ffmpeg(rawInput(shape.format, shape.width, shape.height) + " -i " + shellQuote(input) +
                               " -vf " + ffmpegTurn(turn.clockwise) + " -f rawvideo " + shellQuote(theirs)));
            // One or three quarter turns swap the sides, so 176x144 becomes 144x176; a half turn
            // keeps them.
            const bool sideways = turn.clockwise % 2;
            const int w = sideways ? shape.height : shape.width, h = sideways ? shape.width : shape.height;
            const Picture expected = Picture::fromRaw(testsupport::readFile(theirs), shape.format, w, h);
            ASSERT_EQ(expected.width, w);

            // A destination larger than needed, with padded rows: only the
            // turned picture's corner may change.
            Picture dst(shape.format, w + 6, h + 4, 10, 0x33);
            VppFrame s = src.frame(), d = dst.frame();
            s.cropLeft = 2;  // crop is ignored by rotation
            s.cropWidth = 4;
            // The engine is reused across turns and shapes, so the setting has to be renewed
            // before each process call.
            ASSERT_EQ(engine->setParameter(KVR_PARAM_ROTATION, &turn.setting), KVR_OK);
            ASSERT_EQ(engine->process(KVR_OP_ROTATE, &s, &d), KVR_OK);
            expectCorner(dst, expected, 0x33);
        }
    }
}

TEST(KvrRotate, LargePictureTurnsTheSameOnManyThreads) {
    Picture src(KVR_FORMAT_I420, 1920, 1080);
    // The last term keeps rows distinct. Without it, luma rows two apart would be identical,
    // because 2 * 1920 * 31 is a multiple of 256, and a row put in the wrong place could go
    // unnoticed. The plane term tells the planes apart.
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < src.planes[p].size(); ++i) src.planes[p][i] = uint8_t(i * 31 + p * 7 + i / 1913);
    // The same work with one thread and with eight; the results must agree byte for byte.
    Engine single = makeEngine(1), many = makeEngine(8);
    ASSERT_TRUE(single && many);
    const int32_t turn = 1;
    Picture a(KVR_FORMAT_I420, 1080, 1920), b(KVR_FORMAT_I420, 1080, 1920);
    VppFrame s = src.frame(), da = a.frame(), db = b.frame();
    ASSERT_EQ(single->setParameter(KVR_PARAM_ROTATION, &turn), KVR_OK);
    ASSERT_EQ(many->setParameter(KVR_PARAM_ROTATION, &turn), KVR_OK);
    ASSERT_EQ(single->process(KVR_OP_ROTATE, &s, &da), KVR_OK);
    ASSERT_EQ(many->process(KVR_OP_ROTATE, &s, &db), KVR_OK);
    // Agreement alone would also hold if both engines turned the wrong way, so fixed positions are
    // checked against the source next.
    EXPECT_EQ(a.raw(), b.raw());
    // Spot checks of the clockwise turn: source (x, y) lands at (h-1-y, x).
    EXPECT_EQ(a.planes[0][size_t(5) * 1080 + (1079 - 3)], src.planes[0][size_t(3) * 1920 + 5]);
    // On the 960x540 chroma plane, source (900, 10) lands in row 900 at column 540 - 1 - 10 = 529
    // of the turned 540x960 plane.
    EXPECT_EQ(a.planes[1][size_t(900) * 540 + (539 - 10)], src.planes[1][size_t(10) * 960 + 900]);
}
